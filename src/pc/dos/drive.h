// One DOS drive's storage: the interface every drive kind implements (a host
// directory, a FAT volume, an empty floppy drive). The DOS services resolve
// paths component by component over it: a directory is a DirId the drive
// defines (a FAT volume's first cluster, a host drive's own directory number),
// root() is the start, lookup() finds one 11-byte name in a directory, and
// begin_dir()/next_entry() walk a directory in its own order with a 64-bit
// cursor that holds the whole position (so a find record can carry it).
//
// Device faults come back as the DOS errors 19-31 (critical-error code + 19);
// the DOS layer turns them into the critical-error call. Everything else is a
// plain DOS error code (kFileNotFound, kAccessDenied, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/dos_names.h"

namespace pc::dos {

using DirId = uint32_t;

// A directory as the DOS layer resolved it: the drive's own number for it
// and its canonical DOS path on the drive ("\\" for the root, "\\DIR\\SUB").
struct DirRef {
  DirId id = 0;
  std::string path = "\\";
};

struct DirEntry {
  FcbName name{};  // the 11-byte form, blank padded
  uint8_t attributes = 0;
  uint16_t time = 0;  // DOS packed
  uint16_t date = 0;
  uint64_t size = 0;  // the true size (a host file may pass 4 GiB)
  DirId dir = 0;      // for a directory: the DirId to enter it
};

// What the allocation services (36h, 1Ch) and the tables report.
struct DriveGeometry {
  uint16_t bytes_per_sector = 512;
  uint32_t sectors_per_cluster = 1;
  uint64_t total_clusters = 0;
  uint64_t free_clusters = 0;
  uint8_t media = 0xF8;
  uint8_t fats = 2;
  uint64_t total_sectors = 0;
};

class File {
 public:
  virtual ~File() = default;
  [[nodiscard]] virtual Error read(uint64_t pos, std::span<uint8_t> out, uint32_t& done) = 0;
  [[nodiscard]] virtual Error write(uint64_t pos, std::span<const uint8_t> in, uint32_t& done) = 0;
  [[nodiscard]] virtual Error truncate(uint64_t size) = 0;
  virtual uint64_t size() const = 0;
  virtual void get_time(uint16_t& time, uint16_t& date) const = 0;
  [[nodiscard]] virtual Error set_time(uint16_t time, uint16_t date) = 0;  // kept at close
  [[nodiscard]] virtual Error close() = 0;
};

class Drive {
 public:
  virtual ~Drive() = default;

  virtual DirId root() const = 0;
  // Positions `cursor` before the first entry of `dir` (a find first: a host
  // drive reads the directory afresh here).
  [[nodiscard]] virtual Error begin_dir(const DirRef& dir, uint64_t& cursor) = 0;
  // The entry at `cursor` and the cursor after it; kNoMoreFiles at the end.
  [[nodiscard]] virtual Error next_entry(uint64_t& cursor, DirEntry& out) = 0;
  [[nodiscard]] virtual Error lookup(const DirRef& dir, const FcbName& name, DirEntry& out) = 0;

  [[nodiscard]] virtual Error open(const DirRef& dir, const FcbName& name, uint8_t mode,
                     std::unique_ptr<File>& out) = 0;
  // Creates (or, unless must_be_new, truncates) a file.
  [[nodiscard]] virtual Error create(const DirRef& dir, const FcbName& name, uint8_t attributes, bool must_be_new,
                       std::unique_ptr<File>& out) = 0;
  [[nodiscard]] virtual Error remove(const DirRef& dir, const FcbName& name) = 0;
  [[nodiscard]] virtual Error rename(const DirRef& from_dir, const FcbName& from, const DirRef& to_dir,
                       const FcbName& to) = 0;
  [[nodiscard]] virtual Error set_attributes(const DirRef& dir, const FcbName& name, uint8_t attributes) = 0;
  [[nodiscard]] virtual Error make_directory(const DirRef& dir, const FcbName& name) = 0;
  [[nodiscard]] virtual Error remove_directory(const DirRef& dir, const FcbName& name) = 0;

  // Geometry with the free count of this moment.
  [[nodiscard]] virtual Error geometry(DriveGeometry& out) = 0;
  // Logical sectors of the volume (INT 25h); out holds count × bytes per sector.
  [[nodiscard]] virtual Error read_sectors(uint64_t sector, uint32_t count, std::span<uint8_t> out) = 0;
  // The volume label (11 bytes, blank padded) or "" when the volume has none.
  virtual std::string label() = 0;
  // One DOS call begins and ends (nested calls count once): a drive may
  // take what changed outside it once per call instead of at every step of
  // the call (a host drive reads its change events once). Every change made
  // before the call began is seen by the call.
  virtual void begin_call() {}
  virtual void end_call() {}
  // Makes the drive ready for its first write of the run (a FAT volume: its
  // device locked and its file system checked). kOk, or kWriteProtect with
  // a one-line reason in `why` ("has file-system errors (...)"); the drive
  // then refuses every write for the rest of the run.
  [[nodiscard]] virtual Error prepare_write(std::string& why) {
    why.clear();
    return kOk;
  }
  // The host file or directory behind an entry, for handing it to an outside
  // program: `name` in `dir`, or `dir` itself when `name` is all blanks. The
  // path is the one the drive itself resolved (never outside its directory).
  // Drives without host files behind their entries (a FAT volume, an empty
  // drive) return kAccessDenied. An entry gone since a search showed it
  // fails, with where it was in `out` when the drive still knows.
  [[nodiscard]] virtual Error host_path(const DirRef& dir, const FcbName& name, std::string& out) {
    (void)dir;
    (void)name;
    out.clear();
    return kAccessDenied;
  }
  // How the writes of this run left the volume (pc::dos::volume_left).
  virtual VolumeLeft volume_left() const { return VolumeLeft::kWritten; }
  // The host's reason (errno) why the last begin_dir that failed could not
  // list its directory; 0 when it gave none or the drive has no host.
  virtual int search_errno() const { return 0; }
  // The places its searches could not read since the last call (see
  // pc::dos::take_unreadable), appended to `out`; false when none.
  virtual bool take_unreadable(std::vector<UnreadablePlace>& out) {
    (void)out;
    return false;
  }
  // The host directories of other file systems that its listings showed as
  // empty because the walk stays on one (--one-file-system), each once, since
  // the last call; appended to `out`; false when none.
  virtual bool take_skipped_mounts(std::vector<std::string>& out) {
    (void)out;
    return false;
  }
  // The directory that the entry given last before `cursor` stands for (the
  // cursor as next_entry left it after that entry), and the directory that
  // entry lies in: a walk enters a subdirectory from its parent's listing
  // this way. kPathNotFound when that entry is no directory (any more);
  // kInvalidFunction when the drive enters directories by name only.
  virtual Error entry_directory(uint64_t cursor, DirId& parent, DirId& dir) {
    (void)cursor;
    parent = dir = 0;
    return kInvalidFunction;
  }
  // The name the entry a search gave last goes by outside DOS, for an entry
  // whose cursor (the position after it) is `cursor`: a host drive's host
  // name, a FAT volume's long name, or its short name with the case its
  // case bits give; UTF-8 bytes as the host or the volume has them. False
  // when the drive does not know it (another entry was read since).
  virtual bool found_long_name(uint64_t cursor, std::string& out) {
    (void)cursor;
    out.clear();
    return false;
  }
  // Whether that entry's name is its short entry alone (no long-name
  // slots): it takes one directory entry as it stands.
  virtual bool found_short_only(uint64_t cursor) {
    (void)cursor;
    return false;
  }
  // Whether every directory on the way from the root to `dir` and `dir`
  // itself are known unchanged since they were last read, so that a walk
  // down the same names leads to `dir` again without asking each one. A
  // drive that cannot tell without reading them says false.
  virtual bool path_unchanged(DirId dir) {
    (void)dir;
    return false;
  }
  // The process ends once this drive is gone: what it holds only in memory
  // may be left to the process's end instead of being freed piece by piece
  // (everything it must write or close, it still does as it goes).
  virtual void process_ending() {}
};

// The empty floppy drive: every access fails "not ready".
// The floppy drive without a diskette: every access fails "not ready"; its
// sector reads go to BIOS drive `bios` first, as DOS would try the drive.
std::unique_ptr<Drive> make_empty_drive(int bios);

}  // namespace pc::dos
