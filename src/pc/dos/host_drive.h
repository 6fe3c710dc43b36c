// A DOS drive over a host directory: 8.3 names (host names that do not fit
// get stable NAME~n.EXT aliases), attributes from the host (read-only from the
// write permission, hidden for dot-files), free space from statvfs and a boot
// sector synthesised from the host file system (cluster = the host block
// size, media F8h). Every host access is resolved beneath the mounted
// directory: no DOS path, alias or symbolic link reaches outside it.
//
// Listings. A directory of up to `whole_listing` entries is read whole and
// shown in host-name order; while a tree walk lists it, worker threads (a
// few; none on one core) already read (getdents and fstatat, each directory
// opened in its parent's, beneath the root) the subdirectories it will enter
// next and theirs in turn, and build their finished listings (names, aliases,
// DOS entries), within fixed limits (4,096 directories, 65,536 entries held);
// a directory the limits left is queued when the walk reaches its parent. A
// listing read ahead is taken only while no write went through the drive
// since, it is under a second old, and the directory is the one read with the
// same time stamps. Once a whole listing's search has ended and later ended
// searches hold more than `ended_listings` entries, it keeps only its
// subdirectories (what a walk's lookups need); anything else asked of it reads
// the directory again. A larger directory is streamed in the host's own
// order, `whole_listing` entries at a time: one pass over its names (no
// status) first gives the DOS names, then each window is read and its status
// taken in parallel. Only the entries whose DOS name is not their host name
// as it stands (lower case, long names) are kept between windows, so memory
// stays flat for directories of 8.3 names whatever their size. What stays
// with the file count is the aliases given (a long name and its alias for the
// run) and the record of each directory seen.
//
// Freshness. A listing the drive holds answers a lookup only while the host
// directory is the same one (device and inode) with the same time stamps,
// checked with one status call; a directory changed within the stamps'
// coarse step of its read is read again. So a file removed, moved or added
// from outside shows at the next lookup.
//
// Writes (host_write.h). A create unlinks whatever stands under the name and
// makes a fresh file with O_EXCL|O_NOFOLLOW; an open for writing takes only a
// regular file of one link, and a file the drive made only while it is still
// that file; a rename never replaces a host entry; attributes change only on
// a regular file of one link. Links, devices, FIFOs and sockets are never
// written through.
//
// Aliases. The names pass sees every name of the directory before any entry
// is returned, so an alias never depends on entries not yet read; an alias,
// once given, stays with its host file for the run (a later sibling takes the
// next free number). Whole and streamed listings give the same names, except
// that a streamed one counts a host name as taken by any host entry of that
// exact name (even one DOS does not show, such as a pipe).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/dos/drive.h"

namespace pc::dos {

struct HostDriveOptions {
  bool read_only = false;
  // The program drive: these DOS names stand for these host files (read-only),
  // and besides them only host names that already are upper-case 8.3 DOS
  // names are shown (the program's own INI and work files).
  bool program_drive = false;
  std::vector<std::pair<std::string, std::string>> presented;  // DOS name, host name
  // A program drive over a read-only install directory: a writable host
  // directory laid over its root. Files there hide the install's files of the
  // same name; new and changed files go there (a changed install file is
  // copied up first); only its own files can be deleted or renamed.
  std::string overlay;
  // Directories of up to this many entries are held whole (in host-name
  // order); larger ones are streamed in the host's own order, this many
  // entries at a time, keeping only the entries whose DOS name differs from
  // their host name.
  std::size_t whole_listing = 4096;
  // Whole listings whose search ended are held, up to this many entries in
  // all, for another search of the same directory; older ones keep only
  // their subdirectories (for the lookups of a walk that enters them) and
  // are read again when anything else is asked of them.
  std::size_t ended_listings = 16384;
  // The walk stays on the file system of the root (--one-file-system): a
  // directory on another is listed as empty and named once (take_skipped_mounts).
  // Directories on the kernel's pseudo file systems are listed as empty always.
  bool one_file_system = false;
};

// Opens `root` (which must be a readable directory). On failure returns null
// with the reason in `error`.
std::unique_ptr<Drive> make_host_drive(const std::string& root, const HostDriveOptions& options,
                                       std::string& error);

// DOS packed date and time of a host time stamp (local time, clamped to
// 1980-01-01 .. 2107-12-31).
void dos_stamp(int64_t unix_seconds, uint16_t& time, uint16_t& date);

}  // namespace pc::dos
