/*
 * Supplies the two fixed texts of the command line, the option summary and the version line. Both
 * functions take no input, keep no state and return a pointer to a string literal, so they can be
 * called in any order and at any time, even before a drive is mounted. Nothing here parses an
 * option or sets an exit status. Editing the text therefore changes no behaviour, and a changed
 * option, default or status must be reworded here by hand.
 */
#include "host/usage.h"

namespace host {

// The literal has static storage, so the pointer stays valid for the whole run, and a caller must
// neither free it nor write through it. Nothing is substituted into the text: $XDG_STATE_HOME and
// the letter L: come out as written, not as the values of the current run.
const char* usage_text() {
  // A raw literal keeps line breaks, blanks and quotes as typed, so the columns here are the
  // columns on the terminal, and a backslash would be shown instead of starting an escape. The
  // text begins right after the opening parenthesis because a line break there would give an empty
  // first line. The literal ends at the first closing parenthesis directly followed by a double
  // quote: putting drexa(1) in double quotes would cut the text off after the 1, unless the
  // literal gets a delimiter, as in R"x(...)x".
  return R"(Usage: drexa [HOST OPTIONS] [PATH ...] [PROGRAM ARGUMENTS]

A full-screen FAT disk analyser: cluster slack under seven cluster sizes,
a per-directory slack report, boot sector, partition table and drive map.

PATHs (host directories, FAT images, whole-disk images, block devices) are
mounted as DOS drives in DOS order: floppy-sized images at A: and B:, the rest
from C: on, the FAT partitions of a disk image in DOS order. Without a PATH,
C: is the current directory. A: is an empty floppy drive unless an image fills
it. The program drive follows at the next free letter; the work files the
program makes there go to a private directory of the run under
$XDG_STATE_HOME/drexa (default ~/.local/state/drexa), and DREXA.INI comes
from $XDG_CONFIG_HOME/drexa (default ~/.config/drexa) when it is there, else
from beside the program. See drexa(1).

Host options:
  --mount L:=PATH[,ro]  mount PATH at drive L: (",ro": write-protected); a disk
                        image's partitions take L: and the letters after it,
                        DISK.img#N only its partition N
  --read-only, -r       mount every PATH and --mount write-protected (as ,ro);
                        Analyze then writes nothing to the drive (-r: the
                        command-line modes only)
  --one-file-system, -x
                        host walks stay on the PATH's file system, as du -x
                        does: other mounts below it are listed as empty
                        directories (named on standard error) (-x: the
                        command-line modes only)
  --machine FILE        describe the rest of the simulated PC (see machine.md in
                        PREFIX/share/doc/drexa, docs/ in the source tree)
  --list-drives         print the drive table and exit: letter, kind (floppy,
                        fixed, host), BIOS drive or --, size in bytes, label
                        (blanks as _, - for none), file system, backing path
  --table [--json]      print the cluster-size slack table of a drive and exit
  --report [--all]      write DRREPORT.TXT into the root of a drive and exit
  --advise [--size SIZE] [--json]
                        which FAT type and cluster size leave the most room
                        for the drive's files on a fresh volume of SIZE bytes
                        (K, M, G, T: powers of 1024; default: the drive's own
                        size), and the mkfs.fat command that makes it; writes
                        nothing
  --dirs [--all] [--json]
                        print the directory report to standard output instead
                        of writing DRREPORT.TXT; writes nothing
  --drive L:            the drive for --table, --report, --advise and --dirs
                        (default: the first mounted)
  --script FILE         run headless from a script ("-" = standard input)
  --help, --version     this text, the version
  --                    everything after is a PATH (command-line modes) or
                        goes to the program

In the command-line modes (--table, --report, --advise, --dirs, --list-drives)
every other word is a PATH, and a PATH that does not exist ends the run with
status 2. Program arguments are the program's control arguments (+X, -X, /B)
of the interactive mode; -? shows them.

Headless scripts (--script): one command per line, on an 80x25 page (or the
mode's size) and a virtual clock, so the program's pauses cost no real time.
  key NAME ...          queue keys: a single character, or enter esc tab bksp
                        home end left right up down pgup pgdn f1..f10
                        s-f1..s-f10 alt+a..alt+z ctrl+c
  type TEXT             queue the characters of TEXT
  click COL ROW         left press and release at a cell (rclick: right button)
  expect TEXT           wait until TEXT stands on one row of the screen; after
                        60 s of virtual time without it, write the screen to
                        standard error and end with status 3
  dump FILE             write the screen as UTF-8 text, one line per row
  attrs FILE            write the attribute bytes, two hex digits per cell
  # ...                 a comment
A queued key is delivered only when the program waits for input and the
screen has been still for 50 ms of virtual time. When the script has run out
and the program waits again, the run ends with status 0. When the program ends
first, the rest of the script runs against the final screen, and the program's
own status becomes the process status.

Exit status: 0 normal end; 1 a partial --table or --advise (places that
could not be read, named on standard error; "complete": false in the JSON), or
no directories for --report or --dirs; 2 bad host arguments, a PATH that does
not exist, a drive that cannot be mounted, no place for the work files, a
failed command-line mode (one line on standard error), or a fatal program
error; 3 a script expectation failed; see drexa(1) for the program's own
statuses.
)";
}

// Like the usage text, the result is a literal the caller does not own, and it brings its own line
// end, so it can be written out as it stands.
const char* version_text() {
  // An ordinary literal, so here \n is an escape: 11 visible characters and one newline. The zero
  // in 01.36 is plain text that no number formatting would keep.
  return "drexa 01.36\n";
}

}  // namespace host
