// The host command line: long options for the machine, the front end and the
// command-line modes, the PATHs to mount, and the program's own arguments.
//
//   drexa [HOST OPTIONS] [PATH ...] [PROGRAM ARGUMENTS]
//
// In the command-line modes (--table, --report, --advise, --dirs, --list-drives)
// every word that is not a host option is a PATH, also after "--"; -r and -x are the short
// forms of --read-only and --one-file-system; a "+" word is refused. In the
// interactive mode a word is a PATH when it names something on the host (or
// looks like a host path: it holds a "/" after its first character or a
// "."); "-", "+" and "/" words and the rest are the program's, and every word
// after "--" too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Mount {
  char letter = 0;  // 0: the next letter in DOS order
  std::string path;
  bool read_only = false;
};

struct Options {
  std::vector<Mount> mounts;              // PATH arguments and --mount, in command-line order
  std::vector<std::string> program_args;  // what the program sees as argv[1..]
  std::string machine_file;               // --machine FILE
  std::string script_file;                // --script FILE ("-" = standard input)
  int drive0 = -1;                        // --drive L: (0 = A:); -1: the first drive mounted
  bool list_drives = false;
  bool table = false;
  bool json = false;
  bool report = false;
  bool report_all = false;             // --all, for --report and --dirs
  bool advise = false;                 // --advise: the format advice
  uint64_t size_bytes = 0;             // --size SIZE for --advise; 0: the drive's own
  bool dirs = false;                   // --dirs: the directory ranking to standard output
  bool read_only = false;  // --read-only (-r in the command-line modes): every PATH and --mount ,ro
  bool one_file_system =
      false;  // --one-file-system (-x): host walks stay on the PATH's file system
  bool help = false;
  bool version = false;
};

// Splits argv. Returns false with a one-line message on a bad host option.
bool parse_options(int argc, char** argv, Options& options, std::string& error);

}  // namespace host
