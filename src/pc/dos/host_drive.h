// A DOS drive over a host directory: 8.3 names (host names that do not fit
// get stable NAME~n.EXT aliases), attributes from the host (read-only from the
// write permission, hidden for dot-files), free space from statvfs and a boot
// sector synthesised from the host file system (cluster = the host block
// size, media F8h). Every host access is resolved beneath the mounted
// directory: no DOS path, alias or symbolic link reaches outside it.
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
};

// Opens `root` (which must be a readable directory). On failure returns null
// with the reason in `error`.
std::unique_ptr<Drive> make_host_drive(const std::string& root, const HostDriveOptions& options,
                                       std::string& error);

// DOS packed date and time of a host time stamp (local time, clamped to
// 1980-01-01 .. 2107-12-31).
void dos_stamp(int64_t unix_seconds, uint16_t& time, uint16_t& date);

}  // namespace pc::dos
