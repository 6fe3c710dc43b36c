// INT 21h file and drive services over the mounted drives: path resolution
// (drive letter, current directory, "." and "..", SUBST), find first/next with
// the search state in the record, file handles, attributes, directories, free
// space, IOCTL, absolute reads, the extended error and the critical-error
// dispatch.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/bios_disk.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_tables.h"
#include "pc/dos/mounted.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pc::dos {
namespace {

constexpr int kHandleCount = 20;     // the process's job file table
constexpr int kFirstFileHandle = 5;  // 0-4: CON, CON, CON, AUX, PRN
constexpr int kMaxRetries = 3;

struct OpenFile {
  std::unique_ptr<File> file;
  int drive0 = -1;
  uint64_t pos = 0;  // 64-bit: a host file may be larger than 4 GiB
  uint8_t mode = 0;
};

struct DosState {
  int default_drive = 2;
  std::array<std::vector<std::string>, 26> cwd;  // current directory components per drive
  std::array<OpenFile, kHandleCount> handles;
  ExtendedError last_error;
  bool ignored = false;  // the handler answered Ignore for the fault being failed
  CriticalHandler critical = nullptr;
  BreakHandler brk = nullptr;
  bool break_check = false;
  std::map<std::pair<int, uint64_t>, uint64_t> big_sizes;  // (drive, cursor) -> true size
  // The directories the last walk down a path passed (walk_dirs): a walk
  // down the same first components starts below them while the drive says
  // nothing changed on the way. Any call that writes forgets it.
  struct WalkMemo {
    Drive* drive = nullptr;
    std::vector<std::string> comps;
    std::vector<DirRef> dirs;  // dirs[i]: the directory comps[0..i] lead to
  } walk_memo;
  // The directories a walk came down through by findfirst_below, from the
  // one it started in: an entry leading back to one of them is refused.
  // Any call that writes forgets them.
  struct Descent {
    Drive* drive = nullptr;
    std::vector<DirId> chain;                   // chain[i + 1] lies in chain[i]
    std::unordered_map<DirId, std::size_t> at;  // where each one is in the chain
  } descent;
  // The host's reason the last search (findfirst, findfirst_below) failed to
  // list its directory, 0 when none.
  int search_errno = 0;
};

DosState& st() {
  static DosState s;
  return s;
}

struct ErrorInfo {
  uint8_t error_class, action, locus;
};

// Class, suggested action and locus DOS gives with each code.
ErrorInfo info_of(Error code) {
  switch (code) {
    case kInvalidFunction:
      return {7, 4, 1};
    case kFileNotFound:
    case kPathNotFound:
      return {8, 3, 2};
    case kTooManyOpenFiles:
      return {1, 4, 1};
    case kAccessDenied:
      return {3, 3, 2};
    case kInvalidHandle:
      return {7, 4, 1};
    case kInsufficientMemory:
      return {1, 4, 5};
    case kInvalidAccessCode:
      return {7, 4, 1};
    case kInvalidData:
      return {9, 4, 1};
    case kInvalidDrive:
      return {8, 3, 2};
    case kCurrentDirectory:
      return {3, 3, 2};
    case kNotSameDevice:
      return {13, 3, 2};
    case kNoMoreFiles:
      return {8, 3, 2};
    case kWriteProtect:
      return {11, 7, 2};
    case kUnknownUnit:
      return {4, 5, 2};
    case kNotReady:
      return {2, 7, 2};
    case kCrcError:
      return {11, 1, 2};
    case kSeekError:
      return {11, 1, 2};
    case kSectorNotFound:
      return {11, 1, 2};
    case kWriteFault:
      return {5, 1, 2};
    case kReadFault:
      return {5, 1, 2};
    case kGeneralFailure:
      return {13, 4, 2};
    case kSharingViolation:
      return {10, 2, 2};
    case kHandleDiskFull:
      return {1, 4, 2};
    case kFileExists:
      return {12, 3, 2};
    case kCannotMake:
      return {1, 4, 2};
    case kFailOnInt24:
      return {13, 4, 1};
    default:
      // Codes in the fault range without a case of their own, such as 22, share this answer.
      if (code >= 19 && code <= 31) return {11, 4, 2};
      return {13, 4, 1};
  }
}

bool is_fault(Error e) {
  return e >= 19 && e <= 31;
}

// Records a failed call for 59h and returns its code.
Error finish(Error e) {
  // Success leaves the recorded error alone, so 59h goes on reporting the last failure.
  if (e == kOk) return e;
  ErrorInfo i = info_of(e);
  ExtendedError& x = st().last_error;
  x.code = e;
  // An ignored fault changes the class only; code, action and locus stay those of the device. The
  // flag is cleared below so that it marks one failure and not the next.
  x.error_class = st().ignored ? info_of(kFailOnInt24).error_class : i.error_class;
  x.action = i.action;
  x.locus = i.locus;
  st().ignored = false;
  return e;
}

// Runs a drive operation; a device fault goes to the critical-error handler,
// which may ask for retries, and then the call fails with the fault's code.
Drive* storage(int drive0);

// The span of one DOS call on a drive (Drive::begin_call / end_call).
class CallScope {
 public:
  explicit CallScope(Drive* d) : d_(d) {
    if (d_) d_->begin_call();
  }
  ~CallScope() {
    if (d_) d_->end_call();
  }
  // A copy would call end_call a second time for a single begin_call.
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Drive* d_;
};

template <class Op>
Error device_call(int drive0, bool writing, Op op) {
  // Ctrl-Break checking on: a pending break is taken before the call changes anything.
  if (st().break_check) pc::keyboard::check_break_at_call();
  CallScope call(storage(drive0));
  for (int attempt = 0;; ++attempt) {
    Error e = op();
    // A call that writes may move what a path leads to: after it, walks
    // start from the root again.
    if (writing) {
      st().walk_memo.drive = nullptr;
      st().descent.drive = nullptr;
    }
    if (!is_fault(e)) return finish(e);
    CriticalError ce;
    ce.drive0 = uint8_t(drive0 < 0 ? 0 : drive0);
    ce.code = uint8_t(e - 19);
    ce.writing = writing || e == kWriteProtect || e == kWriteFault;
    ce.disk = true;
    CriticalAnswer a = st().critical ? st().critical(ce) : CriticalAnswer::kFail;
    if (a == CriticalAnswer::kRetry && attempt < kMaxRetries) continue;
    if (a == CriticalAnswer::kAbort) pc::terminate(2);
    st().ignored = a == CriticalAnswer::kIgnore;
    return finish(e);
  }
}

// ---- paths --------------------------------------------------------------

struct Path {
  int drive0 = -1;   // the drive whose storage serves the path (after SUBST)
  int letter0 = -1;  // the letter the caller named
  std::vector<std::string> comps;
};

// Empty pieces are dropped, so "\DIR\\SUB\" gives DIR and SUB.
std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t k = 0;
  while (k <= path.size()) {
    auto j = path.find('\\', k);
    if (j == std::string::npos) j = path.size();
    if (j > k) out.push_back(path.substr(k, j - k));
    k = j + 1;
  }
  return out;
}

// Works on the text alone: it neither looks for the directories on the drive nor records an error,
// so callers pass its result to finish().
Error split_path(const char* text, Path& p) {
  if (!text) return kPathNotFound;
  std::string s(text);
  int drive0 = st().default_drive;
  std::size_t at = 0;
  if (s.size() >= 2 && s[1] == ':') {
    char c = dos_upper(s[0]);
    if (c < 'A' || c > 'Z') return kInvalidDrive;
    drive0 = c - 'A';
    at = 2;
  }
  Mounted* m = mounted(drive0);
  if (!m || m->info.role == DriveRole::kJoin) return kInvalidDrive;
  p.letter0 = drive0;
  std::string rest = s.substr(at);
  for (char& c : rest)
    if (c == '/') c = '\\';
  std::vector<std::string> comps;
  // A path without a leading backslash starts in the current directory of the letter it names:
  // "D:FILE" uses the one of D:, whatever the default drive is.
  if (rest.empty() || rest[0] != '\\') comps = st().cwd[std::size_t(drive0)];
  std::size_t i = 0;
  while (i <= rest.size()) {
    auto j = rest.find('\\', i);
    if (j == std::string::npos) j = rest.size();
    std::string c = rest.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (comps.empty()) return kPathNotFound;  // never above the root
      comps.pop_back();
      continue;
    }
    if (c.find_first_not_of('.') == std::string::npos) return kPathNotFound;
    comps.push_back(c);
  }
  // The target path is put in front only after ".." has been worked off, so ".." cannot climb out
  // of the SUBST root. With S: standing for \WORK on C:, "S:\A\..\B" becomes WORK, B on C:.
  if (m->info.role == DriveRole::kSubst) {
    Mounted* t = mounted(m->info.target_drive0);
    if (!t || !t->drive) return kInvalidDrive;
    std::vector<std::string> base = split_components(m->info.target_path);
    comps.insert(comps.begin(), base.begin(), base.end());
    drive0 = m->info.target_drive0;
  }
  p.drive0 = drive0;
  p.comps = std::move(comps);
  return kOk;
}

// Null when the letter is not mounted or has no drive object. A SUBST letter is not followed here;
// callers pass the target.
Drive* storage(int drive0) {
  Mounted* m = mounted(drive0);
  return m ? m->drive.get() : nullptr;
}

// Walks comps[0, n) from the root: each must be a directory. A directory
// entry that leads back to a directory on the path (a damaged volume whose
// subdirectory points at the root or an ancestor) names no place of its own:
// such a path is not found, so a walk of the tree ends instead of looping.
Error walk_dirs(Drive& d, const std::vector<std::string>& comps, std::size_t n, DirRef& out) {
  // Needs n to be at most comps.size(). The directories shared with the previous walk are taken
  // from the memo, the rest are looked up one by one.
  DosState::WalkMemo& memo = st().walk_memo;
  std::size_t start = 0;
  if (memo.drive == &d) {
    // After a walk to A\B\C, a walk to A\B\D finds two components equal and looks up only D. The
    // comparison is of the text as given, so a different spelling just costs a new lookup.
    std::size_t same = std::min(n, memo.comps.size());
    while (start < same && memo.comps[start] == comps[start]) ++start;
    // One question for the whole way down: the drive knows whether any
    // directory on it changed since.
    if (start > 0 && !d.path_unchanged(memo.dirs[start - 1].id)) start = 0;
  }
  memo.drive = &d;
  // Trimmed before the loop, so that a walk failing half way leaves in the memo just the
  // directories it has confirmed.
  memo.comps.resize(start);
  memo.dirs.resize(start);
  DirRef dir = start > 0 ? memo.dirs[start - 1] : DirRef{d.root(), "\\"};
  // The root and the remembered directories belong in this list as well, or an entry leading back
  // to one of them would be followed again.
  std::vector<DirId> above{d.root()};
  for (const DirRef& r : memo.dirs) above.push_back(r.id);
  for (std::size_t i = start; i < n; ++i) {
    FcbName f;
    if (parse_component(comps[i], f, false) != NameParse::kOk) return kPathNotFound;
    DirEntry e;
    Error err = d.lookup(dir, f, e);
    // A directory missing on the way is an error of the path; kFileNotFound is kept for the final
    // name.
    if (err == kFileNotFound || err == kNoMoreFiles) return kPathNotFound;
    if (err != kOk) return err;
    if (!(e.attributes & kAttrDirectory)) return kPathNotFound;
    if (std::find(above.begin(), above.end(), e.dir) != above.end()) return kPathNotFound;
    above.push_back(e.dir);
    // Any depth the volume holds: DOS's 64-character limit guarded only the
    // drives DOS itself wrote, and Linux writes deeper trees.
    if (dir.path.size() > 1) dir.path += '\\';
    // The root's path is already a backslash, so the separator is added only below it: "\", "\A",
    // "\A\B". The name comes from the 11-byte form, upper-cased and cut to 8.3.
    dir.path += fcb_to_dotted(f);
    dir.id = e.dir;
    memo.comps.push_back(comps[i]);
    memo.dirs.push_back(dir);
  }
  out = dir;
  return kOk;
}

// The directory and final name of a path that names one entry.
Error resolve_entry(Drive& d, const Path& p, DirRef& dir, FcbName& name) {
  // The root has no entry in any directory, so it cannot be resolved as one.
  if (p.comps.empty()) return kPathNotFound;
  if (Error e = walk_dirs(d, p.comps, p.comps.size() - 1, dir); e != kOk) return e;
  switch (parse_component(p.comps.back(), name, false)) {
    case NameParse::kOk:
      return kOk;
    case NameParse::kWildcard:
      // The same wildcard in an earlier component makes walk_dirs answer kPathNotFound.
      return kFileNotFound;
    default:
      return kPathNotFound;
  }
}

bool admits(uint8_t mask, uint8_t attr) {
  // A long-name slot also carries the volume bit; the test of the low four bits keeps it out of a
  // label search.
  if (mask == kAttrVolume) return (attr & kAttrVolume) && (attr & 0x0F) != 0x0F;
  // An entry is refused for a hidden, system, directory or volume bit that the mask lacks. Mask
  // 10h admits attribute 30h but refuses 12h. Read-only and archive bits play no part.
  return (attr & uint8_t(~mask) & (kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume)) == 0;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The dotted form of an 11-byte name ("NAME.EXT", at most 12 bytes) written
// to `out`, as fcb_to_dotted() gives it, without building a string: a find
// fills one record per entry.
void put_dotted(const FcbName& n, uint8_t* out) {
  int name_end = 8;
  while (name_end > 0 && n[name_end - 1] == ' ') --name_end;
  int ext_end = 11;
  while (ext_end > 8 && n[ext_end - 1] == ' ') --ext_end;
  std::memcpy(out, n.data(), std::size_t(name_end));
  if (ext_end > 8) {
    out[name_end] = '.';
    std::memcpy(out + name_end + 1, n.data() + 8, std::size_t(ext_end - 8));
  }
}

// Record bytes 0-20: drive + 1, the 11-byte pattern, the mask, the cursor.
Error advance(FindRecord& rec) {
  int drive0 = rec.bytes[0] - 1;
  Drive* d = storage(drive0);
  if (!d) return kNoMoreFiles;
  FcbName pattern;
  std::memcpy(pattern.data(), rec.bytes + 1, 11);
  // "*.*" (eleven '?') matches every name: no name is compared.
  const bool every_name =
      std::all_of(pattern.begin(), pattern.end(), [](char c) { return c == '?'; });
  uint8_t mask = rec.bytes[12];
  uint64_t cursor = 0;
  for (int i = 0; i < 8; ++i) cursor |= uint64_t(rec.bytes[13 + i]) << (8 * i);
  DirEntry e;
  Error err;
  while ((err = d->next_entry(cursor, e)) == kOk) {
    if (!admits(mask, e.attributes)) continue;
    if (!every_name && !fcb_matches(pattern, e.name)) continue;
    break;
  }
  for (int i = 0; i < 8; ++i) rec.bytes[13 + i] = uint8_t(cursor >> (8 * i));
  if (err != kOk) return err;
  rec.bytes[0x15] = e.attributes;
  rec.bytes[0x16] = uint8_t(e.time);
  rec.bytes[0x17] = uint8_t(e.time >> 8);
  rec.bytes[0x18] = uint8_t(e.date);
  rec.bytes[0x19] = uint8_t(e.date >> 8);
  uint32_t size32 = e.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(e.size);
  put32(rec.bytes + 0x1A, size32);
  if (e.size >= 0xFFFFFFFFull) {
    auto& big = st().big_sizes;
    if (big.size() > 4096) big.clear();
    big[{drive0, cursor}] = e.size;
  }
  std::memset(rec.bytes + 0x1E, 0, 13);
  put_dotted(e.name, rec.bytes + 0x1E);
  return kOk;
}

// Handles 0 to 4 have no File here and are answered as invalid. The pointer leads into a fixed
// array, so it stays usable while the slot's contents change.
OpenFile* handle_of(uint16_t h) {
  if (h < kFirstFileHandle || h >= kHandleCount) return nullptr;
  OpenFile& f = st().handles[h];
  return f.file ? &f : nullptr;
}

// Gives out the lowest free handle. The function owns the file from here on: with the table full
// it closes it and leaves out untouched.
Error store_handle(std::unique_ptr<File> file, int drive0, uint8_t mode, uint16_t& out) {
  for (int h = kFirstFileHandle; h < kHandleCount; ++h) {
    OpenFile& f = st().handles[std::size_t(h)];
    if (!f.file) {
      f.file = std::move(file);
      f.drive0 = drive0;
      f.pos = 0;
      f.mode = mode;
      out = uint16_t(h);
      return kOk;
    }
  }
  file->close();
  return kTooManyOpenFiles;
}

HandleResult create_common(const char* path, uint8_t attributes, bool must_be_new) {
  HandleResult r;
  Path p;
  if (Error e = split_path(path, p); e != kOk) {
    r.error = finish(e);
    return r;
  }
  std::unique_ptr<File> file;
  Error e = device_call(p.drive0, true, [&]() -> Error {
    Drive* d = storage(p.drive0);
    DirRef dir;
    FcbName name;
    // At this point kFileNotFound can only mean a wildcard in the new name, which a create call
    // reports as a bad path.
    if (Error e2 = resolve_entry(*d, p, dir, name); e2 != kOk)
      return e2 == kFileNotFound ? kPathNotFound : e2;
    // 27h lets read-only, hidden, system and archive through; the volume and directory bits cannot
    // be set by creating a file.
    return d->create(dir, name, uint8_t(attributes & 0x27), must_be_new, file);
  });
  if (e == kOk) e = finish(store_handle(std::move(file), p.drive0, kOpenReadWrite, r.handle));
  r.error = e;
  return r;
}

// Shared frame of the calls that name a single entry. The path is split once, but its directory is
// looked up inside the device call, so a retry repeats the lookup and a disk fault there reaches
// the handler.
template <class Op>
Error on_entry(const char* path, bool writing, Op op) {
  Path p;
  if (Error e = split_path(path, p); e != kOk) return finish(e);
  return device_call(p.drive0, writing, [&]() -> Error {
    Drive* d = storage(p.drive0);
    DirRef dir;
    FcbName name;
    if (Error e2 = resolve_entry(*d, p, dir, name); e2 != kOk) return e2;
    return op(*d, dir, name, p);
  });
}

// Takes the critical-error code, the error less 19. Not ready is 2 and gives 80h, which
// absolute_read combines into AX = 8002h. Codes without a case, general failure (12) among them,
// give 20h.
uint8_t bios_status_of(uint8_t code) {
  switch (code) {
    case 0:
      return 0x03;
    case 2:
      return 0x80;
    case 4:
      return 0x10;
    case 6:
      return 0x40;
    case 8:
      return 0x04;
    case 11:
      return 0x02;
    default:
      return 0x20;
  }
}

}  // namespace

void reset_dos_state(int default_drive0) {
  DosState& s = st();
  for (auto& h : s.handles) {
    if (h.file) h.file->close();
    h = OpenFile{};
  }
  for (auto& c : s.cwd) c.clear();
  s.default_drive = default_drive0;
  s.last_error = ExtendedError{};
  s.ignored = false;
  s.critical = nullptr;
  s.brk = nullptr;
  s.break_check = false;
  s.big_sizes.clear();
  s.walk_memo = {};
  s.descent = {};
}

// ---- drives -------------------------------------------------------------

int get_default_drive() {
  return st().default_drive;
}

// A letter that is not mounted, or is joined, leaves the default as it was; the count is returned
// either way, so a caller checks with get_default_drive().
int set_default_drive(int drive0) {
  Mounted* m = mounted(drive0);
  if (m && m->info.role != DriveRole::kJoin) st().default_drive = drive0;
  int last = 0;
  for (int i = 0; i < 26; ++i)
    if (mounted(i)) last = i + 1;
  // The count follows the highest mounted letter and is at least 5: with C: as the last drive it
  // is 5, with F: it is 6.
  return std::max(last, 5);
}

namespace {

int drive_of(int drive1) {
  return drive1 == 0 ? st().default_drive : drive1 - 1;
}

// Errors are already recorded when this returns, so callers must not pass them to finish() again.
// A SUBST letter reports the figures of its target drive.
Error geometry_of(int drive0, DriveGeometry& g) {
  Mounted* m = mounted(drive0);
  if (!m || m->info.role == DriveRole::kJoin) return finish(kInvalidDrive);
  int target = m->info.role == DriveRole::kSubst ? m->info.target_drive0 : drive0;
  Drive* d = storage(target);
  if (!d) return finish(kInvalidDrive);
  return device_call(target, false, [&] { return d->geometry(g); });
}

// Scales a cluster count that does not fit 16 bits by doubling the cluster.
void scale(uint64_t& spc, uint64_t& total, uint64_t& avail, uint64_t max_spc) {
  // 200,000 clusters of 8 sectors become 100,000 of 16 and then 50,000 of 32. Both counts are
  // halved together, rounding down, so they stay in the same unit. When the cluster limit stops
  // the loop first, the counts are clamped below.
  while ((total > 0xFFFF || avail > 0xFFFF) && spc * 2 <= max_spc) {
    spc *= 2;
    total /= 2;
    avail /= 2;
  }
  total = std::min<uint64_t>(total, 0xFFFF);
  avail = std::min<uint64_t>(avail, 0xFFFF);
}

}  // namespace

DiskFree get_disk_free(int drive1) {
  DiskFree r;
  DriveGeometry g;
  // On failure the record goes back with its defaults, whose FFFFh marks an invalid drive.
  if (geometry_of(drive_of(drive1), g) != kOk) return r;
  uint64_t spc = g.sectors_per_cluster, total = g.total_clusters, avail = g.free_clusters;
  // 8000h is the largest power of two that fits the 16-bit field.
  scale(spc, total, avail, 0x8000);
  r.sectors_per_cluster = uint16_t(spc);
  r.avail_clusters = uint16_t(avail);
  r.bytes_per_sector = g.bytes_per_sector;
  r.total_clusters = uint16_t(total);
  return r;
}

ExtDiskFree get_ext_disk_free(int drive1) {
  ExtDiskFree r;
  DriveGeometry g;
  r.error = geometry_of(drive_of(drive1), g);
  if (r.error != kOk) return r;
  r.sectors_per_cluster = g.sectors_per_cluster;
  r.bytes_per_sector = g.bytes_per_sector;
  r.avail_clusters = g.free_clusters;
  r.total_clusters = g.total_clusters;
  return r;
}

AllocInfo get_alloc_info(int drive1) {
  AllocInfo r;
  DriveGeometry g;
  if (geometry_of(drive_of(drive1), g) != kOk) return r;
  uint64_t spc = g.sectors_per_cluster, total = g.total_clusters, avail = 0;
  // The field is one byte here, so doubling stops at 80h and cannot run into FFh, the mark of an
  // invalid drive. The free count is 0, so only the total decides the scaling.
  scale(spc, total, avail, 0x80);
  r.sectors_per_cluster = uint8_t(spc);
  r.bytes_per_sector = g.bytes_per_sector;
  r.total_clusters = uint16_t(total);
  r.media = g.media;
  return r;
}

// ---- find -----------------------------------------------------------------

Error findfirst(const char* pattern_path, uint8_t attr_mask, FindRecord& rec) {
  std::memset(rec.bytes, 0, sizeof rec.bytes);
  Path p;
  st().search_errno = 0;
  if (Error e = split_path(pattern_path, p); e != kOk) return finish(e);
  return device_call(p.drive0, false, [&]() -> Error {
    Drive* d = storage(p.drive0);
    if (p.comps.empty()) return kPathNotFound;
    DirRef dir;
    if (Error e = walk_dirs(*d, p.comps, p.comps.size() - 1, dir); e != kOk) return e;
    FcbName pattern;
    if (parse_component(p.comps.back(), pattern, true) != NameParse::kOk) return kPathNotFound;
    uint64_t cursor = 0;
    if (Error e = d->begin_dir(dir, cursor); e != kOk) {
      st().search_errno = d->search_errno();
      return e;
    }
    rec.bytes[0] = uint8_t(p.drive0 + 1);
    std::memcpy(rec.bytes + 1, pattern.data(), 11);
    rec.bytes[12] = attr_mask;
    for (int i = 0; i < 8; ++i) rec.bytes[13 + i] = uint8_t(cursor >> (8 * i));
    Error e = advance(rec);
    return e == kFileNotFound ? kNoMoreFiles : e;
  });
}

Error findnext(FindRecord& rec) {
  int drive0 = rec.bytes[0] - 1;
  // The record is the caller's memory, so its drive byte is checked before use. A zeroed record
  // gives drive -1.
  if (drive0 < 0 || drive0 > 25 || !storage(drive0)) return finish(kNoMoreFiles);
  return device_call(drive0, false, [&] { return advance(rec); });
}

namespace {

// The descent of a walk from `parent` into `dir`: false when `dir` is one of
// the directories the walk came down through to `parent` (or `parent`
// itself). A parent the descent does not hold starts it afresh.
bool descend(Drive& d, DirId parent, DirId dir) {
  DosState::Descent& w = st().descent;
  auto it = w.drive == &d ? w.at.find(parent) : w.at.end();
  if (it == w.at.end()) {
    w.drive = &d;
    w.chain.assign(1, parent);
    w.at.clear();
    w.at.emplace(parent, 0);
  } else {
    // Back up to the parent: what lay below it is left behind.
    for (std::size_t i = it->second + 1; i < w.chain.size(); ++i) w.at.erase(w.chain[i]);
    w.chain.resize(it->second + 1);
  }
  if (w.at.contains(dir)) return false;
  w.at.emplace(dir, w.chain.size());
  w.chain.push_back(dir);
  return true;
}

}  // namespace

Error findfirst_below(const FindRecord& found, const char* pattern, uint8_t attr_mask,
                      FindRecord& rec) {
  const FindRecord from = found;  // rec may be found itself
  st().search_errno = 0;
  std::memset(rec.bytes, 0, sizeof rec.bytes);
  const int drive0 = from.bytes[0] - 1;
  if (drive0 < 0 || drive0 > 25 || !storage(drive0)) return finish(kInvalidDrive);
  if (!(from.attribute() & kAttrDirectory)) return finish(kPathNotFound);
  FcbName name;
  if (!pattern || std::strpbrk(pattern, "\\/:") ||
      parse_component(pattern, name, true) != NameParse::kOk)
    return finish(kPathNotFound);
  return device_call(drive0, false, [&]() -> Error {
    Drive* d = storage(drive0);
    uint64_t cursor = 0;
    for (int i = 0; i < 8; ++i) cursor |= uint64_t(from.bytes[13 + i]) << (8 * i);
    DirId parent = 0, dir = 0;
    if (Error e = d->entry_directory(cursor, parent, dir); e != kOk) return e;
    if (!descend(*d, parent, dir)) return kPathNotFound;
    // The drive lists a directory by its number; its path is not asked for.
    DirRef ref{dir, std::string()};
    uint64_t at = 0;
    if (Error e = d->begin_dir(ref, at); e != kOk) {
      st().search_errno = d->search_errno();
      return e;
    }
    rec.bytes[0] = uint8_t(drive0 + 1);
    std::memcpy(rec.bytes + 1, name.data(), 11);
    rec.bytes[12] = attr_mask;
    for (int i = 0; i < 8; ++i) rec.bytes[13 + i] = uint8_t(at >> (8 * i));
    Error e = advance(rec);
    return e == kFileNotFound ? kNoMoreFiles : e;
  });
}

uint64_t find_true_size(const FindRecord& rec) {
  uint32_t s = rec.size();
  // Any smaller value is exact; only the cap is ambiguous and needs the map.
  if (s != 0xFFFFFFFFu) return s;
  uint64_t cursor = 0;
  for (int i = 0; i < 8; ++i) cursor |= uint64_t(rec.bytes[13 + i]) << (8 * i);
  auto it = st().big_sizes.find({rec.bytes[0] - 1, cursor});
  // A record the map no longer knows falls back to its size field, FFFFFFFFh.
  return it == st().big_sizes.end() ? s : it->second;
}

bool find_short_only(const FindRecord& rec) {
  int drive0 = rec.bytes[0] - 1;
  Drive* d = drive0 >= 0 && drive0 <= 25 ? storage(drive0) : nullptr;
  uint64_t cursor = 0;
  for (int i = 0; i < 8; ++i) cursor |= uint64_t(rec.bytes[13 + i]) << (8 * i);
  return d && d->found_short_only(cursor);
}

bool find_long_name(const FindRecord& rec, std::string& out) {
  int drive0 = rec.bytes[0] - 1;
  Drive* d = drive0 >= 0 && drive0 <= 25 ? storage(drive0) : nullptr;
  uint64_t cursor = 0;
  for (int i = 0; i < 8; ++i) cursor |= uint64_t(rec.bytes[13 + i]) << (8 * i);
  if (d && d->found_long_name(cursor, out)) return true;
  out = rec.name();
  return false;
}

// ---- handles --------------------------------------------------------------

HandleResult create(const char* path, uint8_t attributes) {
  return create_common(path, attributes, false);
}
HandleResult create_new(const char* path, uint8_t attributes) {
  return create_common(path, attributes, true);
}

HandleResult open(const char* path, uint8_t mode) {
  HandleResult r;
  // Only the low three bits select the access, so mode 42h opens for reading and writing like 2.
  uint8_t access = mode & 7;
  if (access > kOpenReadWrite) {
    r.error = finish(kInvalidAccessCode);
    return r;
  }
  std::unique_ptr<File> file;
  int drive0 = -1;
  // An open for writing counts as a writing call, which also makes the next path walk start from
  // the root.
  Error e = on_entry(path, access != kOpenRead,
                     [&](Drive& d, const DirRef& dir, const FcbName& name, const Path& p) {
                       drive0 = p.drive0;
                       return d.open(dir, name, access, file);
                     });
  if (e == kOk) e = finish(store_handle(std::move(file), drive0, access, r.handle));
  r.error = e;
  return r;
}

Error close(uint16_t handle) {
  OpenFile* f = handle_of(handle);
  if (!f) return finish(kInvalidHandle);
  // The handle is given up once the call has begun (a break is taken before).
  std::unique_ptr<File> file;
  return device_call(f->drive0, true, [&] {
    // The first attempt moves the file out and frees the slot; a retry finds it here and closes
    // the same file. The handle is therefore gone even when closing fails in the end.
    if (!file) {
      file = std::move(f->file);
      *f = OpenFile{};
    }
    return file->close();
  });
}

CountResult read(uint16_t handle, std::span<uint8_t> out) {
  CountResult r;
  OpenFile* f = handle_of(handle);
  if (!f) {
    r.error = finish(kInvalidHandle);
    return r;
  }
  if (f->mode == kOpenWrite) {
    r.error = finish(kAccessDenied);
    return r;
  }
  uint32_t done = 0;
  // The position moves only after success, so a retry reads again from the same place and a failed
  // call reports a count of 0.
  r.error = device_call(f->drive0, false, [&] { return f->file->read(f->pos, out, done); });
  if (r.error == kOk) {
    f->pos += done;
    r.count = done;
  }
  return r;
}

CountResult write(uint16_t handle, std::span<const uint8_t> in) {
  CountResult r;
  OpenFile* f = handle_of(handle);
  if (!f) {
    r.error = finish(kInvalidHandle);
    return r;
  }
  if (f->mode == kOpenRead) {
    r.error = finish(kAccessDenied);
    return r;
  }
  uint32_t done = 0;
  r.error = device_call(f->drive0, true, [&]() -> Error {
    // An empty write makes the current position the file's length. done stays 0, so the position
    // does not move.
    if (in.empty()) return f->file->truncate(f->pos);
    return f->file->write(f->pos, in, done);
  });
  if (r.error == kOk) {
    f->pos += done;
    r.count = done;
  }
  return r;
}

Error remove(const char* path) {
  return on_entry(path, true, [](Drive& d, const DirRef& dir, const FcbName& name, const Path&) {
    return d.remove(dir, name);
  });
}

SeekResult seek(uint16_t handle, int64_t offset, uint8_t origin) {
  SeekResult r;
  OpenFile* f = handle_of(handle);
  if (!f) {
    r.error = finish(kInvalidHandle);
    return r;
  }
  uint64_t base = 0;
  if (origin == kSeekCur) {
    base = f->pos;
  } else if (origin == kSeekEnd) {
    base = f->file->size();
  } else if (origin != kSeekSet) {
    r.error = finish(kInvalidFunction);
    return r;
  }
  // Positions stay within what a signed 64-bit offset reaches; below 0 is
  // the seek error DOS gives.
  constexpr uint64_t kMaxPosition = uint64_t(INT64_MAX);
  if (base > kMaxPosition || (offset < 0 && uint64_t(-(offset + 1)) + 1 > base) ||
      (offset > 0 && uint64_t(offset) > kMaxPosition - base)) {
    r.error = finish(kSeekError);
    return r;
  }
  f->pos = offset < 0 ? base - (uint64_t(-(offset + 1)) + 1) : base + uint64_t(offset);
  r.position = f->pos;
  return r;
}

CountResult get_attributes(const char* path) {
  CountResult r;
  DirEntry entry;
  r.error =
      on_entry(path, false, [&](Drive& d, const DirRef& dir, const FcbName& name, const Path&) {
        return d.lookup(dir, name, entry);
      });
  if (r.error == kOk) r.count = entry.attributes;
  return r;
}

Error set_attributes(const char* path, uint8_t attributes) {
  return on_entry(path, true, [&](Drive& d, const DirRef& dir, const FcbName& name, const Path&) {
    return d.set_attributes(dir, name, attributes);
  });
}

Error rename(const char* from, const char* to) {
  Path a, b;
  if (Error e = split_path(from, a); e != kOk) return finish(e);
  if (Error e = split_path(to, b); e != kOk) return finish(e);
  // Compared after SUBST is resolved, so a rename between a SUBST letter and its target drive is
  // allowed.
  if (a.drive0 != b.drive0) return finish(kNotSameDevice);
  return device_call(a.drive0, true, [&]() -> Error {
    Drive* d = storage(a.drive0);
    DirRef da, db;
    FcbName na, nb;
    if (Error e = resolve_entry(*d, a, da, na); e != kOk) return e;
    // A wildcard in the new name is refused as access denied, while one in the old name stays
    // kFileNotFound.
    if (Error e = resolve_entry(*d, b, db, nb); e != kOk)
      return e == kFileNotFound ? kAccessDenied : e;
    return d->rename(da, na, db, nb);
  });
}

Error make_directory(const char* path) {
  return on_entry(path, true, [](Drive& d, const DirRef& dir, const FcbName& name, const Path&) {
    return d.make_directory(dir, name);
  });
}

Error remove_directory(const char* path) {
  Path p;
  if (Error e = split_path(path, p); e != kOk) return finish(e);
  if (p.comps.empty()) return finish(kAccessDenied);
  // The current directory of any drive cannot go.
  for (int i = 0; i < 26; ++i) {
    Path cur;
    // A path of the letter and "." resolves to that letter's current directory with any SUBST
    // target in front, which makes it comparable with p.
    std::string letter = std::string(1, char('A' + i)) + ":.";
    if (!mounted(i) || split_path(letter.c_str(), cur) != kOk) continue;
    // A current directory with fewer components than the target cannot lie in it.
    if (cur.drive0 != p.drive0 || cur.comps.size() < p.comps.size()) continue;
    bool inside = true;
    // Only the target's own components are compared, so a current directory further down counts
    // too: C:\A cannot go while C: is in C:\A\B. The 11-byte form makes case and overlong names
    // irrelevant.
    for (std::size_t k = 0; k < p.comps.size() && inside; ++k) {
      FcbName x, y;
      parse_component(cur.comps[k], x, false);
      parse_component(p.comps[k], y, false);
      inside = x == y;
    }
    if (inside) return finish(kCurrentDirectory);
  }
  return on_entry(path, true, [](Drive& d, const DirRef& dir, const FcbName& name, const Path&) {
    return d.remove_directory(dir, name);
  });
}

Error change_directory(const char* path) {
  Path p;
  if (Error e = split_path(path, p); e != kOk) return finish(e);
  Mounted* m = mounted(p.letter0);
  Error e = device_call(p.drive0, false, [&]() -> Error {
    DirRef dir;
    // All components are walked, the last one included, since here it must be a directory as well.
    // A failure leaves the current directory as it was.
    return walk_dirs(*storage(p.drive0), p.comps, p.comps.size(), dir);
  });
  if (e != kOk) return e;
  // Stored in the caller's letter's terms (a SUBST drive keeps its own root).
  std::vector<std::string> comps;
  for (auto& c : p.comps) {
    // Stored in upper case and cut to 8.3, so current_directory returns the DOS form and not the
    // caller's spelling.
    FcbName f;
    parse_component(c, f, false);
    comps.push_back(fcb_to_dotted(f));
  }
  if (m && m->info.role == DriveRole::kSubst) {
    // Takes off the components split_path put in front. For S: standing for \WORK, the path WORK,
    // A is stored as A.
    std::size_t base = split_components(m->info.target_path).size();
    comps.erase(comps.begin(), comps.begin() + std::ptrdiff_t(std::min(base, comps.size())));
  }
  st().cwd[std::size_t(p.letter0)] = comps;
  std::string cds = std::string(1, char('A' + p.letter0)) + ":\\";
  for (std::size_t i = 0; i < comps.size(); ++i) cds += (i ? "\\" : "") + comps[i];
  // Passed on together with the change above, so the drive table and cwd name the same directory.
  update_cds_path(p.letter0, cds);
  return kOk;
}

std::string current_directory(int drive0) {
  std::string s;
  // A number outside A: to Z: gives the same empty string as the root.
  if (drive0 < 0 || drive0 > 25) return s;
  for (std::size_t i = 0; i < st().cwd[std::size_t(drive0)].size(); ++i)
    s += (i ? "\\" : "") + st().cwd[std::size_t(drive0)][i];
  return s;
}

Error host_path(const char* path, std::string& out) {
  out.clear();
  Path p;
  if (Error e = split_path(path, p); e != kOk) return finish(e);
  return device_call(p.drive0, false, [&]() -> Error {
    Drive* d = storage(p.drive0);
    if (!d) return kInvalidDrive;
    DirRef dir{d->root(), "\\"};
    FcbName name;
    // For a drive's root the name stays all blank, which tells the drive that the directory itself
    // is meant.
    name.fill(' ');
    if (!p.comps.empty()) {
      if (Error e = resolve_entry(*d, p, dir, name); e != kOk) return e;
    }
    return d->host_path(dir, name, out);
  });
}

bool take_unreadable(int drive0, std::vector<UnreadablePlace>& out) {
  if (drive0 < 0 || drive0 > 25) return false;
  Drive* d = storage(drive0);
  return d && d->take_unreadable(out);
}

VolumeLeft volume_left(int drive0) {
  if (drive0 < 0 || drive0 > 25) return VolumeLeft::kWritten;
  Drive* d = storage(drive0);
  return d ? d->volume_left() : VolumeLeft::kWritten;
}

int search_host_errno() {
  return st().search_errno;
}

bool take_skipped_mounts(int drive0, std::vector<std::string>& out) {
  if (drive0 < 0 || drive0 > 25) return false;
  Drive* d = storage(drive0);
  return d && d->take_skipped_mounts(out);
}

FileTime get_file_time(uint16_t handle) {
  FileTime t;
  OpenFile* f = handle_of(handle);
  if (!f) {
    t.error = finish(kInvalidHandle);
    return t;
  }
  f->file->get_time(t.time, t.date);
  return t;
}

Error set_file_time(uint16_t handle, uint16_t time, uint16_t date) {
  OpenFile* f = handle_of(handle);
  if (!f) return finish(kInvalidHandle);
  return device_call(f->drive0, true, [&] { return f->file->set_time(time, date); });
}

// ---- date, time, version, errors --------------------------------------------

Date get_date() {
  // One clock reading supplies all fields, so they belong to the same moment.
  auto w = pc::clock::wall();
  Date d;
  d.year = uint16_t(w.year);
  d.month = uint8_t(w.month);
  d.day = uint8_t(w.day);
  d.weekday = uint8_t(w.weekday);
  return d;
}

Time get_time() {
  auto w = pc::clock::wall();
  Time t;
  t.hour = uint8_t(w.hour);
  t.minute = uint8_t(w.minute);
  t.second = uint8_t(w.second);
  t.hundredths = uint8_t(w.hundredths);
  return t;
}

Version get_version() {
  Version v;
  v.major = pc::machine().dos_major;
  v.minor = pc::machine().dos_minor;
  return v;
}

ExtendedError get_extended_error() {
  // Reading the error does not clear it; it stays until another call fails or the state is reset.
  return st().last_error;
}

bool get_break_check() {
  return st().break_check;
}
void set_break_check(bool on) {
  st().break_check = on;
}

// ---- IOCTL ------------------------------------------------------------------

IoctlResult ioctl_removable(int drive1) {
  IoctlResult r;
  int drive0 = drive_of(drive1);
  Mounted* m = mounted(drive0);
  if (!m || m->info.role == DriveRole::kJoin) {
    r.error = finish(kInvalidDrive);
    return r;
  }
  if (m->info.role == DriveRole::kNetwork) {
    r.error = finish(kInvalidFunction);  // the redirector does not answer it
    return r;
  }
  // Whether the medium is removable is a property of the target drive. The network test above sees
  // only the caller's letter.
  if (m->info.role == DriveRole::kSubst) m = mounted(m->info.target_drive0);
  if (!m) {
    r.error = finish(kInvalidDrive);
    return r;
  }
  r.carry = false;
  r.error = kOk;
  r.value = m->info.removable ? 0 : 1;
  return r;
}

IoctlResult ioctl_remote(int drive1) {
  IoctlResult r;
  int drive0 = drive_of(drive1);
  // A joined letter is accepted here, unlike in ioctl_removable, and answers 0.
  Mounted* m = mounted(drive0);
  if (!m) {
    r.error = finish(kInvalidDrive);
    return r;
  }
  r.carry = false;
  r.error = kOk;
  switch (m->info.role) {
    case DriveRole::kNetwork:
    case DriveRole::kCdrom:
      r.value = 0x1000;
      break;
    case DriveRole::kSubst:
      // The local value with bit 15 added. Bit 12 is clear in both, so neither counts as remote.
      r.value = 0x8842;
      break;
    case DriveRole::kJoin:
      r.value = 0x0000;
      break;
    case DriveRole::kLocal:
      r.value = 0x0842;
      break;
  }
  return r;
}

// ---- INT 25h ----------------------------------------------------------------

DiskResult absolute_read(int drive0, uint32_t sector, uint16_t count, std::span<uint8_t> out,
                         bool packet_form) {
  // Goes to the drive directly and not through device_call: a fault reaches no critical-error
  // handler, is not retried and does not change what 59h reports. The caller learns of it from
  // carry and AX alone.
  DiskResult r;
  Mounted* m = mounted(drive0);
  // drive0 itself need not survive; from here on m is the drive that holds the sectors.
  if (m && m->info.role == DriveRole::kSubst) m = mounted(drive0 = m->info.target_drive0);
  if (!m || !m->drive || m->info.role == DriveRole::kNetwork || m->info.role == DriveRole::kCdrom) {
    r.ax = 0x0101;  // unknown unit
    return r;
  }
  DriveGeometry g;
  Error e = m->drive->geometry(g);
  if (e == kOk && !packet_form && g.total_sectors > 0xFFFF) {
    r.ax = 0x0207;  // the classic form cannot address this volume
    return r;
  }
  // A count of 0 succeeds without touching the disk, but only on a drive whose geometry can be
  // read.
  if (e == kOk && count == 0) {
    r.carry = false;
    r.ax = 0;
    return r;
  }
  if (e == kOk) {
    // The read goes through a buffer of full sectors, because the caller's may be smaller than
    // count sectors of this drive.
    std::vector<uint8_t> buf(std::size_t(count) * g.bytes_per_sector);
    e = m->drive->read_sectors(sector, count, buf);
    if (e == kOk) {
      // Never past the caller's buffer: a larger sector is cut to fit.
      std::memcpy(out.data(), buf.data(), std::min(out.size(), buf.size()));
      r.carry = false;
      r.ax = 0;
      return r;
    }
  } else if (m->info.empty) {
    m->drive->read_sectors(sector, count, out);  // lets the BIOS see the attempt
  }
  // An error outside the fault range has no device code and is reported as general failure, AX =
  // 200Ch.
  uint8_t code = is_fault(e) ? uint8_t(e - 19) : 12;
  r.ax = uint16_t(bios_status_of(code) << 8 | code);
  return r;
}

// ---- INT 2Fh ----------------------------------------------------------------

bool share_installed() {
  return pc::machine().share;
}

uint8_t smartdrv_status(int) {
  return 0;
}

// ---- handlers -----------------------------------------------------------------

CriticalHandler set_critical_handler(CriticalHandler handler) {
  // The old handler is returned so that a program can put it back. Null brings back the default,
  // under which every fault fails the call.
  CriticalHandler old = st().critical;
  st().critical = handler;
  return old;
}

BreakHandler set_break_handler(BreakHandler handler) {
  BreakHandler old = st().brk;
  st().brk = handler;
  return old;
}

}  // namespace pc::dos
