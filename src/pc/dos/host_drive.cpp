#include "pc/dos/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "pc/dos/host_scan.h"
#include "pc/dos/host_write.h"

namespace pc::dos {

namespace {
void dos_stamp_of(int64_t unix_seconds, uint16_t& time, uint16_t& date);
}

void dos_stamp(int64_t unix_seconds, uint16_t& time, uint16_t& date) {
  // Files of one tree are mostly stamped within a few seconds: the last
  // answer is kept (per thread) for the next entry of the same second.
  thread_local int64_t last = INT64_MIN;
  thread_local uint16_t last_time = 0, last_date = 0;
  if (unix_seconds == last) {
    time = last_time;
    date = last_date;
    return;
  }
  dos_stamp_of(unix_seconds, time, date);
  last = unix_seconds;
  last_time = time;
  last_date = date;
}

namespace {
void dos_stamp_of(int64_t unix_seconds, uint16_t& time, uint16_t& date) {
  time_t t = time_t(unix_seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm) || tm.tm_year + 1900 < 1980) {
    time = 0;
    date = uint16_t(1 << 5 | 1);
    return;
  }
  if (tm.tm_year + 1900 > 2107) {
    time = uint16_t(23 << 11 | 59 << 5 | 29);
    date = uint16_t(127 << 9 | 12 << 5 | 31);
    return;
  }
  time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  date = uint16_t((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}
}  // namespace

namespace {

Error from_errno(int e, bool writing) {
  switch (e) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case ENAMETOOLONG:
      return kPathNotFound;
    case EEXIST:
      return kFileExists;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EROFS:
      return kWriteProtect;
    case EIO:
      return writing ? kWriteFault : kReadFault;
    case ENOSPC:
    case EDQUOT:
      return kHandleDiskFull;
    default:
      return kAccessDenied;
  }
}

int64_t mktime_dos(uint16_t time, uint16_t date) {
  struct tm tm {};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return int64_t(mktime(&tm));
}

class HostFile : public File {
 public:
  // stamp_refused: what a new date and time stamp gets instead of being kept
  // (write-protect on a read-only mount, access denied for a presented file).
  HostFile(int fd, bool writable, uint64_t* writes, Error stamp_refused = kOk)
      : fd_(fd), writable_(writable), writes_(writes), stamp_refused_(stamp_refused) {}
  ~HostFile() override {
    if (fd_ >= 0) close();
  }

  Error read(uint64_t pos, std::span<uint8_t> out, uint32_t& done) override {
    done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(pos + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return from_errno(errno, false);
      }
      if (n == 0) break;
      done += uint32_t(n);
    }
    return kOk;
  }
  Error write(uint64_t pos, std::span<const uint8_t> in, uint32_t& done) override {
    done = 0;
    if (!writable_) return kAccessDenied;
    ++*writes_;
    while (done < in.size()) {
      ssize_t n = ::pwrite(fd_, in.data() + done, in.size() - done, off_t(pos + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT)
          return kOk;  // a short count, as DOS reports a full disk
        return from_errno(errno, true);
      }
      done += uint32_t(n);
    }
    return kOk;
  }
  Error truncate(uint64_t size) override {
    if (!writable_) return kAccessDenied;
    ++*writes_;
    if (::ftruncate(fd_, off_t(size)) != 0) return from_errno(errno, true);
    return kOk;
  }
  uint64_t size() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return uint64_t(st.st_size);
  }
  void get_time(uint16_t& time, uint16_t& date) const override {
    if (time_set_) {
      time = time_;
      date = date_;
      return;
    }
    struct stat st {};
    ::fstat(fd_, &st);
    dos_stamp(st.st_mtim.tv_sec, time, date);
  }
  Error set_time(uint16_t time, uint16_t date) override {
    if (stamp_refused_ != kOk) return stamp_refused_;
    time_ = time;
    date_ = date;
    time_set_ = true;
    return kOk;
  }
  Error close() override {
    Error e = kOk;
    if (writable_ || time_set_) ++*writes_;
    if (time_set_) {
      struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(mktime_dos(time_, date_)), 0}};
      if (::futimens(fd_, ts) != 0 && writable_) e = from_errno(errno, true);
    }
    if (::close(fd_) != 0 && e == kOk && errno == EIO) e = kWriteFault;
    fd_ = -1;
    return e;
  }

 private:
  int fd_ = -1;
  bool writable_ = false;
  uint64_t* writes_ = nullptr;  // the drive's count of writes, which ends reuse of listings
  bool time_set_ = false;
  uint16_t time_ = 0, date_ = 0;
  Error stamp_refused_ = kOk;
};

class HostDrive : public Drive {
 public:
  HostDrive(int root_fd, std::string root, HostDriveOptions options)
      : root_fd_(root_fd), root_(std::move(root)), options_(std::move(options)) {
    whole_limit_ = std::max<std::size_t>(options_.whole_listing, 1);
    dirs_.push_back(Dir{});
    dirs_[0].parent = 0;
    dir_ids_[""] = 0;
    for (auto& [dos, host] : options_.presented) {
      FcbName f;
      if (parse_component(dos, f, false) == NameParse::kOk) presented_.push_back({f, host});
    }
  }
  ~HostDrive() override {
    pool_.reset();  // the workers use the root
    for (auto& d : dirs_) close_stream(d);
    ::close(root_fd_);
    if (overlay_fd_ >= 0) ::close(overlay_fd_);
  }
  void set_overlay(int fd) { overlay_fd_ = fd; }

  DirId root() const override { return 0; }

  Error begin_dir(const DirRef& ref, uint64_t& cursor) override {
    DirId dir = ref.id;
    if (dir >= dirs_.size()) return kPathNotFound;
    if (!fresh_enough(dir)) {
      if (Error e = load(dir); e != kOk) return e;
    } else {
      // Listed again from the listing there is: what was read ahead goes.
      std::vector<std::string> names;
      std::vector<HostStat> stats;
      std::vector<char> ok;
      struct stat none {};
      take_ahead(dir, none, names, stats, ok);
    }
    cursor = uint64_t(dir) << 32;
    return kOk;
  }

  Error next_entry(uint64_t& cursor, DirEntry& out) override {
    DirId dir = DirId(cursor >> 32);
    uint32_t index = uint32_t(cursor);
    if (dir >= dirs_.size()) return kNoMoreFiles;
    if (!dirs_[dir].loaded) {
      if (Error e = reread(dir); e != kOk) return e;
    }
    if (!dirs_[dir].whole) return next_streamed(dir, index, cursor, out);
    Dir& d = dirs_[dir];
    while (index < d.slots.size() && !d.slots[index].present) ++index;
    if (index >= d.slots.size()) {
      cursor = uint64_t(dir) << 32 | index;
      return kNoMoreFiles;
    }
    out = d.slots[index].dos;
    cursor = uint64_t(dir) << 32 | (index + 1);
    return kOk;
  }

  Error host_path(const DirRef& ref, const FcbName& name, std::string& out) override {
    DirId dir = ref.id;
    out.clear();
    if (dir >= dirs_.size()) return kPathNotFound;
    int fd = -1;
    if (name[0] == ' ') {
      fd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    } else {
      Slot s;
      if (Error e = find_slot(dir, name, s); e != kOk) return e;
      fd = open_at(base_fd(s), child_path(dir, s.host), O_PATH, 0);
    }
    if (fd < 0) return from_errno(errno, false);
    // The kernel's name of what was opened: symbolic links already resolved
    // beneath the root, so the path says no more than the drive allowed.
    char buf[4096];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf - 1);
    int err = errno;
    ::close(fd);
    if (n <= 0) return from_errno(err, false);
    out.assign(buf, std::size_t(n));
    return kOk;
  }

  Error lookup(const DirRef& ref, const FcbName& name, DirEntry& out) override {
    DirId dir = ref.id;
    Slot s;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    out = s.dos;
    return kOk;
  }

  Error open(const DirRef& ref, const FcbName& name, uint8_t mode,
             std::unique_ptr<File>& out) override {
    DirId dir = ref.id;
    Slot s;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    if (s.dos.attributes & kAttrDirectory) return kAccessDenied;
    bool writing = mode != kOpenRead;
    if (writing && options_.read_only) return kWriteProtect;
    if (writing && (s.dos.attributes & kAttrReadOnly)) return kAccessDenied;
    if (writing && overlaid(dir) && !s.overlay) {
      if (s.presented) return kAccessDenied;
      if (Error e = copy_up(s); e != kOk) return e;
      if (Error e = find_slot(dir, name, s); e != kOk) return e;
    }
    int access = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
    int fd = open_file(dir, s, access);
    if (fd < 0 && errno == ENOENT) {
      // Gone behind our back (or moved between overlay and install): look again.
      if (Error e = load(dir); e != kOk) return e;
      if (Error e = find_slot(dir, name, s); e != kOk) return e;
      fd = open_file(dir, s, access);
    }
    if (fd < 0) return from_errno(errno, writing);
    Error stamp_refused = options_.read_only ? kWriteProtect : s.presented ? kAccessDenied : kOk;
    out = std::make_unique<HostFile>(fd, writing, &writes_, stamp_refused);
    return kOk;
  }

  Error create(const DirRef& ref, const FcbName& name, uint8_t attributes, bool must_be_new,
               std::unique_ptr<File>& out) override {
    DirId dir = ref.id;
    if (dir >= dirs_.size()) return kPathNotFound;
    if (name[0] == '.') return kAccessDenied;
    if (options_.read_only) return kWriteProtect;
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    Slot s;
    Error e = find_slot(dir, name, s);
    std::string host;
    if (e == kOk) {
      if (must_be_new) return kFileExists;
      if (s.dos.attributes & (kAttrDirectory | kAttrReadOnly)) return kAccessDenied;
      if (s.presented) return kAccessDenied;
      host = s.host;
    } else if (e == kFileNotFound) {
      host = cp437_to_utf8(fcb_to_dotted(name));
    } else {
      return e;
    }
    // The name is made afresh: whatever stood under it (a file, a link, a
    // device) is unlinked, never opened, so nothing it leads to changes.
    mode_t mode = (attributes & kAttrReadOnly) ? 0444 : 0666;
    bool in_overlay = overlaid(dir);
    int dfd = open_at(in_overlay ? overlay_fd_ : root_fd_, dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return from_errno(errno, true);
    HostFileId id;
    int fd = create_fresh(dfd, host.c_str(), mode, must_be_new, id);
    int err = errno;
    ::close(dfd);
    changed(dir);
    if (fd < 0) return from_errno(err, true);
    made_[MadeKey{dir, in_overlay, host}] = id;
    out = std::make_unique<HostFile>(fd, true, &writes_);
    return kOk;
  }

  Error remove(const DirRef& ref, const FcbName& name) override {
    DirId dir = ref.id;
    Slot s;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    if (s.dos.attributes & (kAttrDirectory | kAttrReadOnly)) return kAccessDenied;
    if (options_.read_only) return kWriteProtect;
    if (s.presented) return kAccessDenied;
    if (overlaid(dir) && !s.overlay) return kAccessDenied;  // the install's own file
    int dfd = open_at(base_fd(s), dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return from_errno(errno, true);
    // The entry itself goes (a link, not what it names).
    int r = ::unlinkat(dfd, s.host.c_str(), 0);
    int err = errno;
    ::close(dfd);
    changed(dir);
    if (r != 0) return from_errno(err, true);
    made_.erase(MadeKey{dir, s.overlay, s.host});
    return kOk;
  }

  Error rename(const DirRef& from_ref, const FcbName& from, const DirRef& to_ref,
               const FcbName& to) override {
    DirId from_dir = from_ref.id, to_dir = to_ref.id;
    Slot s;
    if (Error e = find_slot(from_dir, from, s); e != kOk) return e;
    if (options_.read_only) return kWriteProtect;
    if (s.presented || from[0] == '.' || to[0] == '.') return kAccessDenied;
    std::string from_host = s.host;
    bool is_dir = s.dos.attributes & kAttrDirectory;
    Slot t;
    Error e = find_slot(to_dir, to, t);
    if (e == kOk) return kAccessDenied;  // the new name exists
    if (e != kFileNotFound) return e;
    if (is_dir && from_dir != to_dir) return kAccessDenied;  // DOS renames directories in place
    std::string to_host = cp437_to_utf8(fcb_to_dotted(to));
    if ((overlaid(from_dir) || overlaid(to_dir)) && !(s.overlay && from_dir == to_dir))
      return kAccessDenied;
    int f = open_at(base_fd(s), dirs_[from_dir].rel, O_DIRECTORY | O_PATH, 0);
    if (f < 0) return from_errno(errno, true);
    int t2 = open_at(base_fd(s), dirs_[to_dir].rel, O_DIRECTORY | O_PATH, 0);
    if (t2 < 0) {
      ::close(f);
      return from_errno(errno, true);
    }
    // RENAME_NOREPLACE: never replace a host file DOS could not see.
    int r = int(::syscall(SYS_renameat2, f, from_host.c_str(), t2, to_host.c_str(), 1u));
    int err = errno;
    if (r != 0 && (err == ENOSYS || err == EINVAL)) {
      struct stat st {};
      if (::fstatat(t2, to_host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        err = EEXIST;
      } else {
        r = ::renameat(f, from_host.c_str(), t2, to_host.c_str());
        err = errno;
      }
    }
    ::close(f);
    ::close(t2);
    changed(from_dir);
    changed(to_dir);
    if (r != 0) return err == EEXIST ? kAccessDenied : from_errno(err, true);
    if (auto m = made_.find(MadeKey{from_dir, s.overlay, from_host}); m != made_.end()) {
      HostFileId id = m->second;
      made_.erase(m);
      made_[MadeKey{to_dir, s.overlay, to_host}] = id;
    }
    if (is_dir) {
      // The directory's own number keeps pointing at it under its new name.
      rename_dir_paths(from_dir, from_host, to_host);
    }
    return kOk;
  }

  Error set_attributes(const DirRef& ref, const FcbName& name, uint8_t attributes) override {
    DirId dir = ref.id;
    Slot s;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    if (s.dos.attributes & kAttrDirectory) return kAccessDenied;
    if (options_.read_only) return kWriteProtect;
    if (s.presented) return kAccessDenied;
    bool want_ro = attributes & kAttrReadOnly;
    bool is_ro = s.dos.attributes & kAttrReadOnly;
    if (want_ro == is_ro) return kOk;  // hidden, system and archive have no host form
    if (overlaid(dir) && !s.overlay) {
      if (Error e = copy_up(s); e != kOk) return e;
      if (Error e = find_slot(dir, name, s); e != kOk) return e;
    }
    // The mode of the entry itself: a link or a file of several links (whose
    // other names may lie outside the drive) is not changed.
    int dfd = open_at(base_fd(s), dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return from_errno(errno, true);
    int fd = ::openat(dfd, s.host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ::close(dfd);
    if (fd < 0) return from_errno(err, true);
    struct stat st {};
    int r = ::fstat(fd, &st);
    if (r == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
      ::close(fd);
      return kAccessDenied;
    }
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    mode_t m = st.st_mode & 07777;
    m = want_ro ? (m & ~mode_t(0222)) : (m | S_IWUSR);
    if (r == 0) r = ::chmod(proc.c_str(), m);
    err = errno;
    ::close(fd);
    changed(dir);
    return r == 0 ? kOk : from_errno(err, true);
  }

  Error make_directory(const DirRef& ref, const FcbName& name) override {
    DirId dir = ref.id;
    if (dir >= dirs_.size()) return kPathNotFound;
    if (name[0] == '.') return kAccessDenied;
    if (options_.read_only) return kWriteProtect;
    Slot s;
    Error e = find_slot(dir, name, s);
    if (e == kOk) return kAccessDenied;
    if (e != kFileNotFound) return e;
    int dfd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return from_errno(errno, true);
    int r = ::mkdirat(dfd, cp437_to_utf8(fcb_to_dotted(name)).c_str(), 0777);
    int err = errno;
    ::close(dfd);
    changed(dir);
    return r == 0 ? kOk : (err == EEXIST ? kAccessDenied : from_errno(err, true));
  }

  Error remove_directory(const DirRef& ref, const FcbName& name) override {
    DirId dir = ref.id;
    Slot s;
    if (Error e = find_slot(dir, name, s); e != kOk) return e == kFileNotFound ? kPathNotFound : e;
    if (!(s.dos.attributes & kAttrDirectory)) return kPathNotFound;
    if (options_.read_only) return kWriteProtect;
    int dfd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return from_errno(errno, true);
    int r = ::unlinkat(dfd, s.host.c_str(), AT_REMOVEDIR);
    int err = errno;
    ::close(dfd);
    changed(dir);
    if (r == 0) return kOk;
    return err == EROFS ? kWriteProtect : err == EIO ? kWriteFault : kAccessDenied;
  }

  Error geometry(DriveGeometry& g) override {
    struct statvfs vfs {};
    // Writes land in the overlay when there is one: its free space counts.
    if (::fstatvfs(overlay_fd_ >= 0 ? overlay_fd_ : root_fd_, &vfs) != 0) return kReadFault;
    // f_blocks and f_bavail count fragments of f_frsize bytes: one cluster each.
    uint64_t frag = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    uint64_t block = std::max<uint64_t>(frag, 512);
    g.bytes_per_sector = 512;
    g.sectors_per_cluster = uint32_t(block / 512);
    g.total_clusters = vfs.f_blocks * frag / block;
    g.free_clusters = vfs.f_bavail * frag / block;
    g.media = 0xF8;
    g.fats = 2;
    g.total_sectors = std::min<uint64_t>(
        kSystemSectors + 2 * fat_sectors(g) + g.total_clusters * boot_cluster_sectors(g),
        0xFFFFFFFFull);
    serial_ = uint32_t(vfs.f_fsid);
    return kOk;
  }

  Error read_sectors(uint64_t sector, uint32_t count, std::span<uint8_t> out) override {
    DriveGeometry g;
    if (Error e = geometry(g); e != kOk) return e;
    if (sector + count > g.total_sectors || out.size() < uint64_t(count) * 512)
      return kSectorNotFound;
    std::fill(out.begin(), out.begin() + std::ptrdiff_t(count) * 512, uint8_t(0));
    if (sector == 0 && count > 0) boot_sector(g, out.first(512));
    return kOk;
  }

  std::string label() override { return {}; }

 private:
  struct Slot {
    std::string host;
    DirEntry dos;
    bool present = false;
    bool presented = false;
    bool overlay = false;  // the file lives in the overlay directory
  };
  // An entry whose DOS name is not its host name as it stands; its host name
  // lies in a pool of names (no string of its own per entry).
  struct Named {
    uint32_t at = 0;
    uint32_t len = 0;
    FcbName name{};
    bool named = false;
  };
  struct NamePool {
    std::string bytes;
    std::vector<Named> items;  // by host name
    void add(std::string_view host) {
      items.push_back(Named{uint32_t(bytes.size()), uint32_t(host.size()), {}, false});
      bytes.append(host);
    }
    std::string_view host(const Named& o) const { return {bytes.data() + o.at, o.len}; }
    void sort() {
      std::sort(items.begin(), items.end(),
                [&](const Named& a, const Named& b) { return host(a) < host(b); });
    }
    const Named* find(std::string_view h) const {
      auto it = std::lower_bound(items.begin(), items.end(), h,
                                 [&](const Named& o, std::string_view v) { return host(o) < v; });
      return it != items.end() && host(*it) == h ? &*it : nullptr;
    }
  };
  // A directory read ahead by a worker thread: its entries and status.
  // A directory descriptor the read-ahead tasks of its subdirectories share.
  struct SharedFd {
    int fd = -1;
    std::atomic<int>* count = nullptr;
    ~SharedFd() {
      if (fd >= 0) ::close(fd);
      if (count) --*count;
    }
  };
  struct Ahead {
    enum State { kQueued, kRunning, kDone } state = kQueued;
    std::shared_ptr<SharedFd> parent;  // opened beneath the root; the name is one entry in it
    std::string name;
    uint64_t writes = 0;  // the drive's count of writes when queued
    std::string rel;
    bool failed = false;
    bool big = false;   // more entries than a whole listing holds
    bool racy = false;  // its stamps cannot tell a change just after the read
    struct stat self {};
    std::vector<std::string> names;
    std::vector<HostStat> stats;
    std::vector<char> ok;
    uint64_t read_at_ns = 0;
    std::size_t counted = 0;  // entries counted against the read-ahead limit
  };
  struct Dir {
    std::string rel;  // host path below the root, "" for the root
    DirId parent = 0;
    bool loaded = false;
    // A whole listing holds every entry in slots (which only grow: a cursor
    // index stays valid) in host-name order. A directory of more entries is
    // streamed: slots is a window of the host's own order starting at raw
    // entry win_base, read from `reader`, and only the entries whose DOS name
    // differs from their host name are kept (`odd`).
    bool whole = true;
    std::vector<Slot> slots;
    std::vector<uint32_t> by_name;  // whole: present slots in DOS-name order
    NamePool odd;                   // streamed
    std::vector<uint32_t> odd_by_name;
    uint32_t win_base = 0;
    int fd = -1;
    std::unique_ptr<DirReader> reader;
    uint32_t fd_next = 0;                              // the raw entry the reader returns next
    std::vector<std::pair<uint32_t, uint64_t>> marks;  // raw entry -> offset
    int64_t self_mtime = 0;
    std::unordered_map<std::string, FcbName> aliases;  // host name -> alias, kept for the run
    // The host directory at the last read: which one it was and its own time
    // stamps (the overlay's too, for an overlaid root).
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    struct timespec overlay_mtime {};
    struct timespec overlay_ctime {};
    bool racy = false;  // changed too shortly before the read to trust its stamps
    uint64_t read_at_ns = 0;
    uint64_t writes_at_read = 0;
  };

  // Directories of up to this many entries are listed whole; a streamed
  // directory reads this many entries a window.
  // The directories read ahead and not taken yet, at most.
  static constexpr std::size_t kAheadDirs = 4096;
  // The entries held in directories read ahead, at most.
  static constexpr std::size_t kAheadEntries = 65536;
  // Below this many entries the status is read on the caller's thread.
  static constexpr std::size_t kParallelStat = 256;

  static uint64_t now_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
  }

  // A search that starts right after another in the same directory (the
  // files pass and the "*." pass of a tree walk) reuses the listing when the
  // host directory has not changed; otherwise a search reads it afresh.
  bool fresh_enough(DirId dir) {
    const Dir& d = dirs_[dir];
    if (!d.loaded || now_ns() - d.read_at_ns > 1000000000ull) return false;
    return unchanged(dir);
  }

  std::string child_path(DirId dir, const std::string& host) const {
    const std::string& rel = dirs_[dir].rel;
    return rel.empty() ? host : rel + "/" + host;
  }

  // Opens a path below the root; symbolic links are followed only while they
  // stay beneath it.
  int open_beneath(const std::string& rel, int flags, mode_t mode) {
    return open_at(root_fd_, rel, flags, mode);
  }

  bool overlaid(DirId dir) const { return overlay_fd_ >= 0 && dir == 0; }
  int base_fd(const Slot& s) const { return s.overlay ? overlay_fd_ : root_fd_; }

  // Opens the host file of a slot. Reading follows a link that stays beneath
  // the root; writing takes only the regular file of one link the name holds
  // (and, for a file this run made, only that very file). No open waits on a
  // FIFO.
  int open_file(DirId dir, const Slot& s, int access) {
    if (access == O_RDONLY)
      return settle_regular(open_at(base_fd(s), child_path(dir, s.host), O_RDONLY | O_NONBLOCK, 0));
    int dfd = open_at(base_fd(s), dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return -1;
    auto made = made_.find(MadeKey{dir, s.overlay, s.host});
    HostFileId id;
    int fd = open_for_writing(dfd, s.host.c_str(), access,
                              made != made_.end() ? &made->second : nullptr, id);
    int err = errno;
    ::close(dfd);
    errno = err;
    return fd;
  }

  // Copies an install file into the overlay before it is changed.
  Error copy_up(const Slot& s) {
    int in = settle_regular(open_at(root_fd_, s.host, O_RDONLY | O_NONBLOCK, 0));
    if (in < 0) return from_errno(errno, false);
    int out = open_at(overlay_fd_, s.host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (out < 0) {
      int err = errno;
      ::close(in);
      return from_errno(err, true);
    }
    char buf[65536];
    Error e = kOk;
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        e = kReadFault;
        break;
      }
      if (n == 0) break;
      if (::write(out, buf, std::size_t(n)) != n) {
        e = kWriteFault;
        break;
      }
    }
    ::close(in);
    ::close(out);
    if (e != kOk) ::unlinkat(overlay_fd_, s.host.c_str(), 0);
    changed(0);
    return e;
  }

  int open_at(int base, const std::string& rel, int flags, mode_t mode) {
    std::string path = rel.empty() ? std::string(".") : rel;
    if (use_openat2_) {
      struct open_how how {};
      how.flags = uint64_t(flags | O_CLOEXEC);
      how.mode = (flags & O_CREAT) ? mode : 0;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
      if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return int(fd);
      if (errno == ENOSYS) use_openat2_ = false;
      if (errno == EPERM && !(flags & O_CREAT)) {
        // A seccomp filter may refuse the call itself; fall back.
        use_openat2_ = false;
      } else if (errno == EPERM) {
        return -1;
      }
    }
    // Component by component, refusing every symbolic link.
    int cur = ::dup(base);
    if (cur < 0) return -1;
    std::size_t start = 0;
    while (true) {
      auto slash = path.find('/', start);
      std::string comp =
          path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (comp == "..") {
        ::close(cur);
        errno = EACCES;
        return -1;
      }
      if (slash == std::string::npos) {
        int fd = ::openat(cur, comp.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        int err = errno;
        ::close(cur);
        errno = err == ELOOP ? EACCES : err;
        return fd;
      }
      int next = ::openat(cur, comp.c_str(), O_DIRECTORY | O_NOFOLLOW | O_PATH | O_CLOEXEC);
      int err = errno;
      ::close(cur);
      if (next < 0) {
        errno = err == ELOOP ? EACCES : err;
        return -1;
      }
      cur = next;
      start = slash + 1;
    }
  }

  DirId intern_dir(DirId parent, const std::string& host) {
    std::string rel = child_path(parent, host);
    auto it = dir_ids_.find(rel);
    if (it != dir_ids_.end()) return it->second;
    DirId id = DirId(dirs_.size());
    Dir d;
    d.rel = rel;
    d.parent = parent;
    dirs_.push_back(std::move(d));
    dir_ids_[rel] = id;
    return id;
  }

  void rename_dir_paths(DirId parent, const std::string& from_host, const std::string& to_host) {
    std::string old_rel = child_path(parent, from_host);
    std::string new_rel = child_path(parent, to_host);
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      std::string& r = dirs_[i].rel;
      if (r == old_rel || r.rfind(old_rel + "/", 0) == 0) {
        dir_ids_.erase(r);
        r = new_rel + r.substr(old_rel.size());
        dir_ids_[r] = DirId(i);
        changed(i);
      }
    }
  }

  // A write through DOS: every listing read before it is read afresh.
  void changed(DirId dir) {
    ++writes_;
    if (dir < dirs_.size()) dirs_[dir].loaded = false;
  }

  // Reads a directory again after a change. A streamed search goes on where
  // it is (entries removed behind it do not move it): only the names are
  // given again.
  Error reread(DirId dir) {
    if (dirs_[dir].whole || dirs_[dir].fd < 0) return load(dir);
    return rename_streamed(dir);
  }

  Error find_slot(DirId dir, const FcbName& name, Slot& out) {
    if (dir >= dirs_.size()) return kPathNotFound;
    // A whole listing answers only while the host directory is unchanged
    // since it was read (a file removed or moved from outside is gone at
    // once); a streamed one asks the host for the name itself.
    bool fresh = false;
    if (!dirs_[dir].loaded || (dirs_[dir].whole && !unchanged(dir))) {
      if (Error e = reread(dir); e != kOk) return e;
      fresh = true;
    }
    for (;;) {
      Dir& d = dirs_[dir];
      if (d.whole) {
        auto it =
            std::lower_bound(d.by_name.begin(), d.by_name.end(), name,
                             [&](uint32_t k, const FcbName& n) { return d.slots[k].dos.name < n; });
        if (it == d.by_name.end() || !(d.slots[*it].dos.name == name)) return kFileNotFound;
        out = d.slots[*it];
        return kOk;
      }
      bool found = false;
      if (Error e = find_streamed(dir, name, out, found); e != kOk) return e;
      if (found) return kOk;
      // The host answered for the exact name: only an alias of an entry
      // added since the names were given can still be missing.
      if (fresh || unchanged(dir)) return kFileNotFound;
      if (Error e = reread(dir); e != kOk) return e;
      fresh = true;
    }
  }

  struct Candidate {
    std::string host;
    HostStat st;
    bool presented = false;
    bool overlay = false;
    FcbName fixed{};
  };

  // The overlay's own files: upper-case 8.3 names, hiding the install's.
  void read_overlay(std::vector<Candidate>& found) {
    ::fstat(overlay_fd_, &overlay_seen_);  // before the read: a change during it shows later
    int fd = ::dup(overlay_fd_);
    DIR* dp = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dp) {
      if (fd >= 0) ::close(fd);
      return;
    }
    ::rewinddir(dp);
    while (struct dirent* de = ::readdir(dp)) {
      std::string n = de->d_name;
      FcbName f;
      if (!host_name_fits(n, f) || cp437_to_utf8(fcb_to_dotted(f)) != n) continue;
      Candidate c;
      c.host = n;
      if (!stat_at(overlay_fd_, n.c_str(), c.st) || !S_ISREG(c.st.mode)) continue;
      c.overlay = true;
      bool replaced = false;
      for (auto& old : found) {
        if (old.host == n && !old.presented) {
          old = c;
          replaced = true;
        }
      }
      bool presented_name = false;
      for (auto& [pf, host] : presented_) presented_name |= pf == f;
      if (!replaced && !presented_name) found.push_back(c);
    }
    ::closedir(dp);
  }

  bool writable_by_us(const HostStat& st) const {
    if (st.uid == uid_) return st.mode & S_IWUSR;
    if (st.gid == gid_) return st.mode & S_IWGRP;
    return st.mode & S_IWOTH;
  }

  // Whether a host name is an 8.3 DOS name as it stands (in upper case), with
  // its 11-byte form.
  static bool exact_name(std::string_view host, FcbName& f) {
    bool ascii = true, lower = false;
    for (char c : host) {
      ascii &= uint8_t(c) < 0x80;
      lower |= c >= 'a' && c <= 'z';
    }
    if (ascii && (host.size() > 12 || lower)) return false;
    if (!host_name_fits(host, f)) return false;
    return ascii || cp437_to_utf8(fcb_to_dotted(f)) == host;
  }

  // Gives DOS names to the entries whose host name is not one as it stands
  // (`odd`, in host-name order): names that fit once upper-cased first, then
  // the aliases given before, then new aliases. `taken(f)` says whether an
  // entry holds the name f as its own host name. The aliases given are kept
  // for the run, so an alias depends only on the entries seen when it was
  // first given.
  template <class Taken>
  static void name_odd(NamePool& pool, std::unordered_map<std::string, FcbName>& aliases,
                       Taken taken) {
    std::vector<Named>& odd = pool.items;
    // Names that fit once upper-cased: the first in host-name order of those
    // that fit the same way takes it (a stable sort keeps that order).
    std::vector<std::pair<FcbName, uint32_t>> fit;
    for (uint32_t k = 0; k < odd.size(); ++k) {
      FcbName f;
      if (host_name_fits(pool.host(odd[k]), f)) fit.push_back({f, k});
    }
    std::stable_sort(fit.begin(), fit.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FcbName> upper;  // given here, in order
    for (std::size_t i = 0; i < fit.size(); ++i) {
      if (i > 0 && fit[i].first == fit[i - 1].first) continue;
      if (taken(fit[i].first)) continue;
      odd[fit[i].second].name = fit[i].first;
      odd[fit[i].second].named = true;
      upper.push_back(fit[i].first);
    }
    fit = {};
    std::set<FcbName> given;  // in the passes below
    auto give = [&](Named& o, const FcbName& f) {
      if (given.count(f) || std::binary_search(upper.begin(), upper.end(), f) || taken(f))
        return false;
      given.insert(f);
      o.name = f;
      o.named = true;
      return true;
    };
    for (auto& o : odd) {
      if (o.named) continue;
      auto a = aliases.find(std::string(pool.host(o)));
      if (a != aliases.end()) give(o, a->second);
    }
    // Every number below a basis's next one is given or taken already.
    std::map<std::pair<std::string, std::string>, unsigned> next;
    for (auto& o : odd) {
      if (o.named) continue;
      std::string base, ext;
      alias_basis(pool.host(o), base, ext);
      unsigned& n = next.try_emplace({base, ext}, 1u).first->second;
      for (; n < 1000000 && !o.named; ++n) give(o, alias_name(base, ext, n));
      aliases[std::string(pool.host(o))] = o.name;
    }
  }

  // A host entry DOS shows: a directory, a regular file, or a symbolic link
  // to a regular file beneath the root (then with the file's status).
  bool shown(DirId dir, const std::string& host, HostStat& st) {
    if (S_ISLNK(st.mode)) {
      int fd = open_beneath(child_path(dir, host), O_PATH, 0);
      if (fd < 0) return false;
      struct stat s {};
      bool ok = ::fstat(fd, &s) == 0 && S_ISREG(s.st_mode);
      ::close(fd);
      if (ok) st = host_stat_of(s);
      return ok;
    }
    return S_ISREG(st.mode) || S_ISDIR(st.mode);
  }

  void fill_entry(DirEntry& e, const FcbName& name, const HostStat& st, const std::string& host,
                  bool presented, DirId sub) const {
    e = DirEntry{};
    e.name = name;
    dos_stamp(st.mtime, e.time, e.date);
    if (S_ISDIR(st.mode)) {
      e.attributes = kAttrDirectory;
      e.dir = sub;
    } else {
      e.attributes = kAttrArchive;
      e.size = st.size;
      if (!writable_by_us(st) || presented) e.attributes |= kAttrReadOnly;
    }
    if (!host.empty() && host[0] == '.') e.attributes |= kAttrHidden;
  }

  // "." (k = 0) or ".." (k = 1) of a subdirectory.
  DirEntry dot_entry(DirId dir, int k, int64_t mtime) const {
    DirEntry e;
    e.name.fill(' ');
    e.name[0] = '.';
    if (k) e.name[1] = '.';
    e.attributes = kAttrDirectory;
    dos_stamp(mtime, e.time, e.date);
    e.dir = k ? dirs_[dir].parent : dir;
    return e;
  }

  // The status of every name of directory `dir`, on the worker threads too
  // when there are many; symbolic links are resolved as shown() takes them.
  void stat_all(DirId dir, int dfd, const std::vector<std::string>& names,
                std::vector<HostStat>& stats, std::vector<char>& ok) {
    stats.assign(names.size(), HostStat{});
    ok.assign(names.size(), 0);
    const std::string& rel = dirs_[dir].rel;
    bool links = use_openat2_;
    auto one = [&](std::size_t i) {
      ok[i] = stat_at(dfd, names[i].c_str(), stats[i]);
      if (ok[i] && links && S_ISLNK(stats[i].mode)) resolve_link(rel, names[i], stats[i]);
    };
    if (names.size() < kParallelStat || !pool_) {
      for (std::size_t i = 0; i < names.size(); ++i) one(i);
      return;
    }
    constexpr std::size_t kBlock = 64;
    pool_->parallel_for((names.size() + kBlock - 1) / kBlock, [&](std::size_t b) {
      std::size_t end = std::min(names.size(), (b + 1) * kBlock);
      for (std::size_t i = b * kBlock; i < end; ++i) one(i);
    });
  }

  static bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  // Whether a directory whose status was just taken may have changed since
  // without its time stamps moving: a host stamps a change with a clock of
  // coarse steps (a tick, or whole seconds where it keeps no nanoseconds),
  // so a change within one step of the last one can carry the same stamp.
  static bool racy(const struct stat& st) {
    constexpr int64_t kFineStepNs = 20000000;      // covers a clock tick
    constexpr int64_t kCoarseStepNs = 2000000000;  // stamps of whole (even) seconds
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int64_t age = (int64_t(now.tv_sec) - int64_t(st.st_ctim.tv_sec)) * 1000000000 +
                  (int64_t(now.tv_nsec) - int64_t(st.st_ctim.tv_nsec));
    bool coarse = st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0;
    int64_t step = coarse ? kCoarseStepNs : kFineStepNs;
    return age < step && age > -step;
  }

  // Whether the host directory is the one of the last read, with the same
  // time stamps (a file added, removed or renamed in it moves them): one
  // status call, no open.
  bool unchanged(DirId dir) {
    Dir& d = dirs_[dir];
    if (d.writes_at_read != writes_ || d.racy) return false;
    struct stat st {};
    const char* path = d.rel.empty() ? "." : d.rel.c_str();
    if (::fstatat(root_fd_, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (st.st_dev != d.dev || st.st_ino != d.ino || !same_time(st.st_mtim, d.mtime) ||
        !same_time(st.st_ctim, d.ctime))
      return false;
    if (overlaid(dir)) {
      struct stat o {};
      if (::fstat(overlay_fd_, &o) != 0 || !same_time(o.st_mtim, d.overlay_mtime) ||
          !same_time(o.st_ctim, d.overlay_ctime))
        return false;
    }
    return true;
  }

  void stamp_read(Dir& d, const struct stat& self) {
    d.loaded = true;
    d.dev = self.st_dev;
    d.ino = self.st_ino;
    d.mtime = self.st_mtim;
    d.ctime = self.st_ctim;
    d.racy = racy(self);
    if (overlay_fd_ >= 0 && &d == &dirs_[0]) {
      d.overlay_mtime = overlay_seen_.st_mtim;
      d.overlay_ctime = overlay_seen_.st_ctim;
      d.racy |= racy(overlay_seen_);
    }
    d.self_mtime = self.st_mtim.tv_sec;
    d.read_at_ns = now_ns();
    d.writes_at_read = writes_;
  }

  void close_stream(Dir& d) {
    d.reader.reset();
    if (d.fd >= 0) ::close(d.fd);
    d.fd = -1;
  }

  // Reads the host directory: a whole listing, or the names of a streamed one.
  Error load(DirId dir) {
    int dfd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_RDONLY, 0);
    if (dfd < 0)
      return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : from_errno(errno, false);
    struct stat self {};
    ::fstat(dfd, &self);
    bool special = dir == 0 && (options_.program_drive || overlaid(0));
    std::vector<std::string> names;
    std::vector<HostStat> stats;
    std::vector<char> ok;
    if (!take_ahead(dir, self, names, stats, ok)) {
      auto reader = std::make_unique<DirReader>(dfd);
      const char* n = nullptr;
      while (reader->next(n)) {
        names.emplace_back(n);
        if (names.size() > whole_limit_ && !special) {
          names = {};
          start_stream(dir, dfd, std::move(reader), self);
          return kOk;
        }
      }
      stat_all(dir, dfd, names, stats, ok);
    }
    build_whole(dir, self, names, stats, ok);
    read_ahead_below(dir, dfd);
    ::close(dfd);
    return kOk;
  }

  // A whole listing: existing slots keep their place and their names, new
  // host entries are appended with fresh names.
  void build_whole(DirId dir, const struct stat& self, std::vector<std::string>& names,
                   std::vector<HostStat>& stats, std::vector<char>& ok) {
    std::vector<Candidate> found;
    found.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!ok[i]) continue;
      Candidate c;
      c.host = std::move(names[i]);
      c.st = stats[i];
      if (!shown(dir, c.host, c.st)) continue;
      if (dir == 0 && options_.program_drive) {
        bool show = false;
        for (auto& [fcb, host] : presented_) {
          if (host == c.host) {
            c.presented = true;
            c.fixed = fcb;
            show = true;
          }
        }
        FcbName f;
        if (!show && !S_ISDIR(c.st.mode) && exact_name(c.host, f)) show = true;
        if (!show) continue;
      }
      found.push_back(std::move(c));
    }
    if (overlaid(dir)) read_overlay(found);
    auto by_host = [](const Candidate& a, const Candidate& b) { return a.host < b.host; };
    if (!std::is_sorted(found.begin(), found.end(), by_host))
      std::sort(found.begin(), found.end(), by_host);

    // Names: presented first, then exact upper-case 8.3 names, then the rest.
    std::vector<FcbName> dos(found.size());
    std::vector<char> named(found.size(), 0);
    std::vector<FcbName> own;  // the names held as they stand
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (!found[i].presented) continue;
      dos[i] = found[i].fixed;
      named[i] = 1;
      own.push_back(found[i].fixed);
    }
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    std::size_t fixed_count = own.size();
    NamePool odd;
    std::vector<std::size_t> odd_of;  // found[] of each odd item, in order
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (named[i]) continue;
      FcbName f;
      if (exact_name(found[i].host, f) &&
          !std::binary_search(own.begin(), own.begin() + std::ptrdiff_t(fixed_count), f)) {
        dos[i] = f;
        named[i] = 1;
        own.push_back(f);
      } else {
        odd.add(found[i].host);
        odd_of.push_back(i);
      }
    }
    std::sort(own.begin(), own.end());
    Dir* d = &dirs_[dir];
    name_odd(odd, d->aliases,
             [&](const FcbName& f) { return std::binary_search(own.begin(), own.end(), f); });
    for (std::size_t k = 0; k < odd.items.size(); ++k) {
      if (!odd.items[k].named) continue;
      dos[odd_of[k]] = odd.items[k].name;
      named[odd_of[k]] = 1;
    }

    if (!d->whole) {
      close_stream(*d);
      d->slots.clear();
      d->odd = NamePool{};
      d->odd_by_name.clear();
      d->marks.clear();
      d->whole = true;
    }
    // The slots there are, by host name.
    std::vector<uint32_t> old(d->slots.size());
    for (uint32_t k = 0; k < old.size(); ++k) old[k] = k;
    std::sort(old.begin(), old.end(),
              [&](uint32_t a, uint32_t b) { return d->slots[a].host < d->slots[b].host; });
    for (auto& s : d->slots) s.present = false;
    auto add_slot = [&](const std::string& host) -> Slot& {
      auto it =
          std::lower_bound(old.begin(), old.end(), host,
                           [&](uint32_t k, const std::string& h) { return d->slots[k].host < h; });
      if (it != old.end() && d->slots[*it].host == host) return d->slots[*it];
      d->slots.push_back(Slot{});
      d->slots.back().host = host;
      return d->slots.back();
    };
    if (dir != 0) {
      // "." and ".." lead every subdirectory, as on a FAT volume.
      for (int k = 0; k < 2; ++k) {
        Slot& s = add_slot(k ? "/.." : "/.");
        s.present = true;
        s.dos = dot_entry(dir, k, self.st_mtim.tv_sec);
      }
    }
    std::vector<DirId> subdirs;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (named[i] && S_ISDIR(found[i].st.mode)) subdirs.push_back(intern_dir(dir, found[i].host));
    d = &dirs_[dir];  // interning may have moved the table
    std::size_t sub = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (!named[i]) continue;
      const Candidate& c = found[i];
      Slot& s = add_slot(c.host);
      s.present = true;
      s.presented = c.presented;
      s.overlay = c.overlay;
      fill_entry(s.dos, dos[i], c.st, c.host, c.presented, S_ISDIR(c.st.mode) ? subdirs[sub++] : 0);
    }
    d->by_name.clear();
    for (uint32_t k = 0; k < d->slots.size(); ++k)
      if (d->slots[k].present) d->by_name.push_back(k);
    std::sort(d->by_name.begin(), d->by_name.end(),
              [&](uint32_t a, uint32_t b) { return d->slots[a].dos.name < d->slots[b].dos.name; });
    stamp_read(*d, self);
  }

  // ---- streamed directories ----

  // The names pass of a streamed directory: reads every host name once (no
  // status), keeps the entries whose DOS name is not their host name and
  // gives them names, and notes where each window of the listing starts.
  void name_pass(DirId dir, int dfd, DirReader& reader) {
    reader.seek(0);
    NamePool odd;
    std::vector<std::pair<uint32_t, uint64_t>> marks;
    // The names held as they stand, as bits of a fixed filter: a clear bit
    // says the host has no entry of that name without asking it.
    constexpr std::size_t kFilterBits = 1u << 20;
    std::vector<uint64_t> filter(kFilterBits / 64, 0);
    auto bit = [](const FcbName& f) {
      uint64_t h = 1469598103934665603ull;
      for (char c : f) h = (h ^ uint8_t(c)) * 1099511628211ull;
      return std::size_t(h % kFilterBits);
    };
    uint32_t count = 0;
    const char* n = nullptr;
    for (;;) {
      uint64_t at = reader.offset();
      if (!reader.next(n)) break;
      if (count % whole_limit_ == 0) marks.push_back({count, at});
      ++count;
      FcbName f;
      if (exact_name(n, f)) {
        std::size_t b = bit(f);
        filter[b / 64] |= uint64_t(1) << (b % 64);
      } else {
        odd.add(n);
      }
    }
    odd.sort();
    Dir& d = dirs_[dir];
    // Whether the host holds an entry of that name as it stands.
    name_odd(odd, d.aliases, [&](const FcbName& f) {
      std::size_t b = bit(f);
      if (!(filter[b / 64] >> (b % 64) & 1)) return false;
      HostStat st;
      return stat_at(dfd, cp437_to_utf8(fcb_to_dotted(f)).c_str(), st);
    });
    d.odd = std::move(odd);
    d.odd.bytes.shrink_to_fit();
    d.odd.items.shrink_to_fit();
    d.odd_by_name.clear();
    for (uint32_t k = 0; k < d.odd.items.size(); ++k)
      if (d.odd.items[k].named) d.odd_by_name.push_back(k);
    std::sort(d.odd_by_name.begin(), d.odd_by_name.end(),
              [&](uint32_t a, uint32_t b) { return d.odd.items[a].name < d.odd.items[b].name; });
    if (marks.empty()) marks.push_back({0, 0});
    d.marks = std::move(marks);
  }

  void start_stream(DirId dir, int dfd, std::unique_ptr<DirReader> reader,
                    const struct stat& self) {
    Dir& d = dirs_[dir];
    close_stream(d);
    d.whole = false;
    d.slots.clear();
    d.slots.shrink_to_fit();
    d.by_name.clear();
    d.by_name.shrink_to_fit();
    name_pass(dir, dfd, *reader);
    d.fd = dfd;
    d.reader = std::move(reader);
    d.fd_next = ~0u;  // not at a known entry: the first window seeks
    d.win_base = 0;
    stamp_read(d, self);
  }

  // Gives a streamed directory's names again (the aliases given before stay)
  // without moving its stream.
  Error rename_streamed(DirId dir) {
    Dir& d = dirs_[dir];
    int dfd = open_beneath(d.rel, O_DIRECTORY | O_RDONLY, 0);
    if (dfd < 0)
      return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : from_errno(errno, false);
    struct stat self {};
    ::fstat(dfd, &self);
    auto again = std::make_unique<DirReader>(dfd);
    auto marks = std::move(d.marks);
    name_pass(dir, dfd, *again);
    dirs_[dir].marks = std::move(marks);  // the offsets of this stream
    ::close(dfd);
    stamp_read(dirs_[dir], self);
    return kOk;
  }

  const Named* odd_by_host(const Dir& d, const std::string& host) const {
    const Named* o = d.odd.find(host);
    return o && o->named ? o : nullptr;
  }

  // Makes the window hold raw entry r (or end before it at the end).
  Error window(DirId dir, uint32_t r) {
    Dir* d = &dirs_[dir];
    if (r >= d->win_base && r - d->win_base < d->slots.size()) return kOk;
    if (d->fd < 0 || d->fd_next == ~0u || r < d->fd_next) {
      if (d->fd < 0) {
        int dfd = open_beneath(d->rel, O_DIRECTORY | O_RDONLY, 0);
        if (dfd < 0) return errno == ENOENT ? kPathNotFound : from_errno(errno, false);
        d->fd = dfd;
        d->reader = std::make_unique<DirReader>(dfd);
      }
      auto m = std::upper_bound(
          d->marks.begin(), d->marks.end(), r,
          [](uint32_t v, const std::pair<uint32_t, uint64_t>& p) { return v < p.first; });
      if (m != d->marks.begin()) --m;
      if (!d->reader->seek(m->second)) return kReadFault;
      d->fd_next = m->first;
    }
    for (;;) {
      bool end = read_window(dir);
      d = &dirs_[dir];
      if (r - d->win_base < d->slots.size() && r >= d->win_base) return kOk;
      if (end) {
        close_stream(*d);
        d->slots.clear();
        d->win_base = d->fd_next;
        d->fd_next = ~0u;
        return kOk;
      }
    }
  }

  // Reads the next window of a streamed directory; true at the end.
  bool read_window(DirId dir) {
    Dir* d = &dirs_[dir];
    std::vector<std::string> names;
    names.reserve(whole_limit_);
    uint32_t base = d->fd_next;
    bool end = false;
    const char* n = nullptr;
    while (names.size() < whole_limit_) {
      uint64_t at = d->reader->offset();
      if (!d->reader->next(n)) {
        end = true;
        break;
      }
      uint32_t idx = d->fd_next++;
      if (idx % whole_limit_ == 0 && (d->marks.empty() || d->marks.back().first < idx))
        d->marks.push_back({idx, at});
      names.emplace_back(n);
    }
    std::vector<HostStat> stats;
    std::vector<char> ok;
    stat_all(dir, d->fd, names, stats, ok);
    std::vector<FcbName> dos(names.size());
    std::vector<char> named(names.size(), 0);
    bool renamed = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!ok[i]) continue;
      if (exact_name(names[i], dos[i])) {
        named[i] = 1;
        continue;
      }
      const Named* o = odd_by_host(*d, names[i]);
      if (!o && !renamed) {
        // Added since the names were given: give them again.
        renamed = true;
        rename_streamed(dir);
        d = &dirs_[dir];
        o = odd_by_host(*d, names[i]);
      }
      if (o) {
        dos[i] = o->name;
        named[i] = 1;
      }
    }
    std::vector<DirId> subs(names.size(), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!named[i] || !shown(dir, names[i], stats[i])) {
        named[i] = 0;
        continue;
      }
      if (S_ISDIR(stats[i].mode)) subs[i] = intern_dir(dir, names[i]);
    }
    d = &dirs_[dir];
    d->win_base = base;
    d->slots.assign(names.size(), Slot{});
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!named[i]) continue;
      Slot& s = d->slots[i];
      s.present = true;
      fill_entry(s.dos, dos[i], stats[i], names[i], false, subs[i]);
      s.host = std::move(names[i]);
    }
    return end;
  }

  Error next_streamed(DirId dir, uint32_t index, uint64_t& cursor, DirEntry& out) {
    uint32_t dots = dir != 0 ? 2 : 0;
    if (index < dots) {
      out = dot_entry(dir, int(index), dirs_[dir].self_mtime);
      cursor = uint64_t(dir) << 32 | (index + 1);
      return kOk;
    }
    for (;;) {
      uint32_t r = index - dots;
      if (Error e = window(dir, r); e != kOk) return e;
      Dir& d = dirs_[dir];
      if (r < d.win_base || r - d.win_base >= d.slots.size()) {
        cursor = uint64_t(dir) << 32 | index;
        return kNoMoreFiles;
      }
      const Slot& s = d.slots[r - d.win_base];
      ++index;
      if (s.present) {
        out = s.dos;
        cursor = uint64_t(dir) << 32 | index;
        return kOk;
      }
    }
  }

  // One name of a streamed directory, asked of the host directly.
  Error find_streamed(DirId dir, const FcbName& name, Slot& out, bool& found) {
    found = false;
    Dir& d = dirs_[dir];
    if (dir != 0 && name[0] == '.') {
      FcbName dot, dotdot;
      dot.fill(' ');
      dot[0] = '.';
      dotdot = dot;
      dotdot[1] = '.';
      if (name == dot || name == dotdot) {
        out = Slot{};
        out.host = name == dot ? "/." : "/..";
        out.present = true;
        out.dos = dot_entry(dir, name == dot ? 0 : 1, d.self_mtime);
        found = true;
        return kOk;
      }
    }
    std::string host;
    auto it =
        std::lower_bound(d.odd_by_name.begin(), d.odd_by_name.end(), name,
                         [&](uint32_t k, const FcbName& n) { return d.odd.items[k].name < n; });
    if (it != d.odd_by_name.end() && d.odd.items[*it].name == name) {
      host = d.odd.host(d.odd.items[*it]);
    } else {
      host = cp437_to_utf8(fcb_to_dotted(name));
      FcbName f;
      if (!exact_name(host, f) || f != name) return kOk;
    }
    int dfd = open_beneath(d.rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return errno == ENOENT ? kPathNotFound : from_errno(errno, false);
    HostStat st;
    bool ok = stat_at(dfd, host.c_str(), st);
    ::close(dfd);
    if (!ok || !shown(dir, host, st)) return kOk;
    DirId sub = S_ISDIR(st.mode) ? intern_dir(dir, host) : 0;
    out = Slot{};
    out.host = host;
    out.present = true;
    fill_entry(out.dos, name, st, host, false, sub);
    found = true;
    return kOk;
  }

  // ---- reading ahead ----

  // Queues the subdirectories of a whole listing to be read by the worker
  // threads, in the order a depth-first walk enters them.
  void read_ahead_below(DirId dir, int dfd) {
    if (!pool_ || !use_openat2_) return;
    std::vector<std::function<void()>> tasks;
    // The subdirectories are opened in the directory itself (one lookup
    // each, not a walk from the root), while few descriptors are held so.
    std::shared_ptr<SharedFd> parent;
    std::unique_lock<std::mutex> lock(pool_->mutex());
    for (const Slot& s : dirs_[dir].slots) {
      if (!s.present || !(s.dos.attributes & kAttrDirectory) || s.dos.name[0] == '.') continue;
      Dir& sd = dirs_[s.dos.dir];
      if (ahead_by_rel_.size() >= kAheadDirs || ahead_by_rel_.count(sd.rel)) continue;
      auto a = std::make_shared<Ahead>();
      a->writes = writes_;
      a->rel = sd.rel;
      if (!parent && shared_fds_ < 256) {
        parent = std::make_shared<SharedFd>();
        parent->fd = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
        parent->count = &shared_fds_;
        ++shared_fds_;
      }
      if (parent && parent->fd >= 0) {
        a->parent = parent;
        a->name = s.host;
      }
      ahead_by_rel_[sd.rel] = a;
      tasks.push_back([this, pool = pool_.get(), a] { run_ahead(*pool, *a); });
    }
    lock.unlock();
    pool_->push_front(std::move(tasks));
  }

  // A symbolic link read ahead, as shown() takes it: the status of the
  // regular file it names beneath the root, or no status DOS shows.
  void resolve_link(const std::string& rel, const std::string& name, HostStat& st) const {
    struct open_how how {};
    how.flags = uint64_t(O_PATH | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string path = rel.empty() ? name : rel + "/" + name;
    long fd = ::syscall(SYS_openat2, root_fd_, path.c_str(), &how, sizeof how);
    struct stat target {};
    bool ok = fd >= 0 && ::fstat(int(fd), &target) == 0 && S_ISREG(target.st_mode);
    if (fd >= 0) ::close(int(fd));
    if (ok)
      st = host_stat_of(target);
    else
      st.mode = 0;
  }

  // On a worker thread.
  void run_ahead(ReadAhead& pool, Ahead& a) {
    {
      std::lock_guard<std::mutex> lock(pool.mutex());
      if (a.state != Ahead::kQueued) return;
      a.state = Ahead::kRunning;
    }
    std::vector<std::function<void()>> below;
    struct open_how how {};
    how.flags = uint64_t(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    if (a.parent) {
      fd = ::syscall(SYS_openat2, a.parent->fd, a.name.c_str(), &how, sizeof how);
      a.parent.reset();
    } else {
      const char* path = a.rel.empty() ? "." : a.rel.c_str();
      fd = ::syscall(SYS_openat2, root_fd_, path, &how, sizeof how);
    }
    if (fd < 0) {
      a.failed = true;
    } else {
      ::fstat(int(fd), &a.self);
      auto reader = std::make_unique<DirReader>(int(fd));
      const char* n = nullptr;
      while (reader->next(n)) {
        a.names.emplace_back(n);
        if (a.names.size() > whole_limit_) {
          a.big = true;
          break;
        }
      }
      std::size_t count = a.names.size();
      if (a.big || ahead_entries_.fetch_add(count) + count > kAheadEntries) {
        if (!a.big) ahead_entries_.fetch_sub(count);
        a.failed = true;
        a.names = {};
      } else {
        a.counted = count;
        std::sort(a.names.begin(), a.names.end());  // the order the listing shows
        a.stats.assign(count, HostStat{});
        a.ok.assign(count, 0);
        for (std::size_t i = 0; i < count; ++i) {
          a.ok[i] = stat_at(int(fd), a.names[i].c_str(), a.stats[i]);
          if (a.ok[i] && S_ISLNK(a.stats[i].mode)) resolve_link(a.rel, a.names[i], a.stats[i]);
        }
        below = ahead_of_children(pool, a, int(fd));
      }
      ::close(int(fd));
      a.read_at_ns = now_ns();
      a.racy = racy(a.self);
    }
    {
      std::lock_guard<std::mutex> lock(pool.mutex());
      a.state = Ahead::kDone;
    }
    pool.push_front(std::move(below));
  }

  // On a worker thread: the subdirectories of a directory just read ahead are
  // queued in their turn (the walk enters them next), while the limits allow.
  std::vector<std::function<void()>> ahead_of_children(ReadAhead& pool, const Ahead& a, int fd) {
    std::vector<std::function<void()>> tasks;
    std::shared_ptr<SharedFd> parent;
    std::lock_guard<std::mutex> lock(pool.mutex());
    for (std::size_t i = 0; i < a.names.size(); ++i) {
      if (!a.ok[i] || !S_ISDIR(a.stats[i].mode)) continue;
      if (ahead_by_rel_.size() >= kAheadDirs || ahead_entries_ > kAheadEntries / 2) break;
      std::string rel = a.rel.empty() ? a.names[i] : a.rel + "/" + a.names[i];
      if (ahead_by_rel_.count(rel)) continue;
      auto c = std::make_shared<Ahead>();
      c->writes = a.writes;
      c->rel = rel;
      if (!parent && shared_fds_ < 256) {
        parent = std::make_shared<SharedFd>();
        parent->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        parent->count = &shared_fds_;
        ++shared_fds_;
      }
      if (parent && parent->fd >= 0) {
        c->parent = parent;
        c->name = a.names[i];
      }
      ahead_by_rel_[rel] = c;
      tasks.push_back([this, p = &pool, c] { run_ahead(*p, *c); });
    }
    return tasks;
  }

  // The listing a worker read ahead, when it is still the directory's.
  bool take_ahead(DirId dir, const struct stat& self, std::vector<std::string>& names,
                  std::vector<HostStat>& stats, std::vector<char>& ok) {
    if (!pool_) return false;
    std::shared_ptr<Ahead> a;
    {
      std::unique_lock<std::mutex> lock(pool_->mutex());
      auto it = ahead_by_rel_.find(dirs_[dir].rel);
      if (it == ahead_by_rel_.end()) return false;
      a = std::move(it->second);
      ahead_by_rel_.erase(it);
      if (a->state == Ahead::kQueued) {
        a->state = Ahead::kDone;  // not started: read here instead
        a->failed = true;
      }
      pool_->wait_until(lock, [&] { return a->state == Ahead::kDone; });
    }
    ahead_entries_.fetch_sub(a->counted);
    if (a->failed || a->racy || a->writes != writes_ || now_ns() - a->read_at_ns > 1000000000ull ||
        a->self.st_dev != self.st_dev || a->self.st_ino != self.st_ino ||
        a->self.st_mtim.tv_sec != self.st_mtim.tv_sec ||
        a->self.st_mtim.tv_nsec != self.st_mtim.tv_nsec ||
        a->self.st_ctim.tv_sec != self.st_ctim.tv_sec ||
        a->self.st_ctim.tv_nsec != self.st_ctim.tv_nsec)
      return false;
    names = std::move(a->names);
    stats = std::move(a->stats);
    ok = std::move(a->ok);
    return true;
  }

  // The volume the boot sector describes: the reserved sector and the root
  // region, two FATs of 4-byte entries, then exactly the clusters the
  // free-space call reports, so that the boot sector's own arithmetic (data
  // start, then whole clusters to the end) gives that same count.
  static constexpr uint64_t kRootEntries = 512;
  static constexpr uint64_t kSystemSectors = 1 + kRootEntries * 32 / 512;
  static uint64_t fat_sectors(const DriveGeometry& g) {
    return std::min<uint64_t>(((g.total_clusters + 2) * 4 + 511) / 512, 0xFFFF);
  }
  static uint32_t boot_cluster_sectors(const DriveGeometry& g) {
    return std::min<uint32_t>(g.sectors_per_cluster, 128);
  }

  void boot_sector(const DriveGeometry& g, std::span<uint8_t> b) {
    auto put16 = [&](std::size_t o, uint32_t v) {
      b[o] = uint8_t(v);
      b[o + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t o, uint32_t v) {
      put16(o, v & 0xFFFF);
      put16(o + 2, v >> 16);
    };
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(&b[3], "HOSTDIR ", 8);
    put16(11, g.bytes_per_sector);
    b[13] = uint8_t(boot_cluster_sectors(g));
    put16(14, 1);
    b[16] = 2;
    put16(17, uint32_t(kRootEntries));
    uint64_t total = g.total_sectors;
    if (total < 65536) {
      put16(19, uint32_t(total));
    } else {
      put32(32, uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFull)));
    }
    b[21] = 0xF8;
    put16(22, uint32_t(fat_sectors(g)));
    put16(24, 63);
    put16(26, 255);
    put32(28, 0);
    b[36] = 0x80;
    b[38] = 0x29;
    put32(39, serial_);
    std::memcpy(&b[43], "NO NAME    ", 11);
    std::memcpy(&b[54], "HOST    ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
  }

  int root_fd_ = -1;
  std::string root_;
  HostDriveOptions options_;
  std::vector<std::pair<FcbName, std::string>> presented_;
  std::vector<Dir> dirs_;
  std::unordered_map<std::string, DirId> dir_ids_;
  // The files this run made, by directory and host name: a later open for
  // writing takes only the same file (device and inode).
  struct MadeKey {
    DirId dir = 0;
    bool overlay = false;
    std::string host;
    bool operator<(const MadeKey& o) const {
      return std::tie(dir, overlay, host) < std::tie(o.dir, o.overlay, o.host);
    }
  };
  std::map<MadeKey, HostFileId> made_;
  bool use_openat2_ = true;
  uint64_t writes_ = 0;
  int overlay_fd_ = -1;
  struct stat overlay_seen_ {};  // the overlay directory when last read
  uint32_t serial_ = 0;
  uid_t uid_ = ::geteuid();
  gid_t gid_ = ::getegid();
  // Directories of up to this many entries are listed whole; a streamed
  // directory reads this many entries a window.
  std::size_t whole_limit_ = 4096;
  // The directories read ahead and not taken yet, by host path (under the
  // pool's mutex).
  std::unordered_map<std::string, std::shared_ptr<Ahead>> ahead_by_rel_;
  std::atomic<std::size_t> ahead_entries_{0};
  std::atomic<int> shared_fds_{0};  // descriptors held for read-ahead tasks
  std::unique_ptr<ReadAhead> pool_ = std::make_unique<ReadAhead>();
};

}  // namespace

std::unique_ptr<Drive> make_host_drive(const std::string& root, const HostDriveOptions& options,
                                       std::string& error) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  DIR* probe = ::fdopendir(::dup(fd));
  if (!probe) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  errno = 0;
  ::readdir(probe);
  int err = errno;
  ::closedir(probe);
  if (err != 0) {
    error = std::strerror(err);
    ::close(fd);
    return nullptr;
  }
  auto drive = std::make_unique<HostDrive>(fd, root, options);
  if (options.program_drive && !options.overlay.empty()) {
    int ofd = ::open(options.overlay.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ofd < 0) {
      error = options.overlay + ": " + std::strerror(errno);
      return nullptr;
    }
    drive->set_overlay(ofd);
  }
  return drive;
}

}  // namespace pc::dos
