#include "pc/dos/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

namespace pc::dos {

void dos_stamp(int64_t unix_seconds, uint16_t& time, uint16_t& date) {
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

std::string key_of(const FcbName& n) {
  return std::string(n.data(), n.size());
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
  HostFile(int fd, bool writable, uint64_t* writes)
      : fd_(fd), writable_(writable), writes_(writes) {}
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
};

class HostDrive : public Drive {
 public:
  HostDrive(int root_fd, std::string root, HostDriveOptions options)
      : root_fd_(root_fd), root_(std::move(root)), options_(std::move(options)) {
    dirs_.push_back(Dir{});
    dirs_[0].parent = 0;
    dir_ids_[""] = 0;
    for (auto& [dos, host] : options_.presented) {
      FcbName f;
      if (parse_component(dos, f, false) == NameParse::kOk) presented_.push_back({f, host});
    }
  }
  ~HostDrive() override {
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
    }
    cursor = uint64_t(dir) << 32;
    return kOk;
  }

  Error next_entry(uint64_t& cursor, DirEntry& out) override {
    DirId dir = DirId(cursor >> 32);
    uint32_t index = uint32_t(cursor);
    if (dir >= dirs_.size()) return kNoMoreFiles;
    Dir& d = dirs_[dir];
    if (!d.loaded) {
      if (Error e = load(dir); e != kOk) return e;
    }
    while (index < d.slots.size() && !d.slots[index].present) ++index;
    if (index >= d.slots.size()) {
      cursor = uint64_t(dir) << 32 | index;
      return kNoMoreFiles;
    }
    out = d.slots[index].dos;
    cursor = uint64_t(dir) << 32 | (index + 1);
    return kOk;
  }

  Error lookup(const DirRef& ref, const FcbName& name, DirEntry& out) override {
    DirId dir = ref.id;
    const Slot* s = nullptr;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    out = s->dos;
    return kOk;
  }

  Error open(const DirRef& ref, const FcbName& name, uint8_t mode,
             std::unique_ptr<File>& out) override {
    DirId dir = ref.id;
    const Slot* s = nullptr;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    if (s->dos.attributes & kAttrDirectory) return kAccessDenied;
    bool writing = mode != kOpenRead;
    if (writing && options_.read_only) return kWriteProtect;
    if (writing && (s->dos.attributes & kAttrReadOnly)) return kAccessDenied;
    if (writing && overlaid(dir) && !s->overlay) {
      if (s->presented) return kAccessDenied;
      if (Error e = copy_up(*s); e != kOk) return e;
      if (Error e = find_slot(dir, name, s); e != kOk) return e;
    }
    int flags = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
    int fd = open_at(base_fd(*s), child_path(dir, s->host), flags, 0);
    if (fd < 0 && errno == ENOENT) {
      // Gone behind our back (or moved between overlay and install): look again.
      if (Error e = load(dir); e != kOk) return e;
      if (Error e = find_slot(dir, name, s); e != kOk) return e;
      fd = open_at(base_fd(*s), child_path(dir, s->host), flags, 0);
    }
    if (fd < 0) return from_errno(errno, writing);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kAccessDenied;
    }
    out = std::make_unique<HostFile>(fd, writing, &writes_);
    return kOk;
  }

  Error create(const DirRef& ref, const FcbName& name, uint8_t attributes, bool must_be_new,
               std::unique_ptr<File>& out) override {
    DirId dir = ref.id;
    if (dir >= dirs_.size()) return kPathNotFound;
    if (name[0] == '.') return kAccessDenied;
    if (options_.read_only) return kWriteProtect;
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    const Slot* s = nullptr;
    Error e = find_slot(dir, name, s);
    std::string host;
    if (e == kOk) {
      if (must_be_new) return kFileExists;
      if (s->dos.attributes & (kAttrDirectory | kAttrReadOnly)) return kAccessDenied;
      if (s->presented) return kAccessDenied;
      host = s->host;
    } else if (e == kFileNotFound) {
      host = cp437_to_utf8(fcb_to_dotted(name));
    } else {
      return e;
    }
    int flags = O_RDWR | O_CREAT | (must_be_new ? O_EXCL : O_TRUNC);
    mode_t mode = (attributes & kAttrReadOnly) ? 0444 : 0666;
    int fd = open_at(overlaid(dir) ? overlay_fd_ : root_fd_, child_path(dir, host), flags, mode);
    if (fd < 0) return from_errno(errno, true);
    dirs_[dir].loaded = false;
    out = std::make_unique<HostFile>(fd, true, &writes_);
    return kOk;
  }

  Error remove(const DirRef& ref, const FcbName& name) override {
    DirId dir = ref.id;
    const Slot* s = nullptr;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    if (s->dos.attributes & (kAttrDirectory | kAttrReadOnly)) return kAccessDenied;
    if (options_.read_only) return kWriteProtect;
    if (s->presented) return kAccessDenied;
    if (overlaid(dir) && !s->overlay) return kAccessDenied;  // the install's own file
    int dfd = open_at(base_fd(*s), dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return from_errno(errno, true);
    int r = ::unlinkat(dfd, s->host.c_str(), 0);
    int err = errno;
    ::close(dfd);
    dirs_[dir].loaded = false;
    return r == 0 ? kOk : from_errno(err, true);
  }

  Error rename(const DirRef& from_ref, const FcbName& from, const DirRef& to_ref,
               const FcbName& to) override {
    DirId from_dir = from_ref.id, to_dir = to_ref.id;
    const Slot* s = nullptr;
    if (Error e = find_slot(from_dir, from, s); e != kOk) return e;
    if (options_.read_only) return kWriteProtect;
    if (s->presented || from[0] == '.' || to[0] == '.') return kAccessDenied;
    std::string from_host = s->host;
    bool is_dir = s->dos.attributes & kAttrDirectory;
    const Slot* t = nullptr;
    Error e = find_slot(to_dir, to, t);
    if (e == kOk) return kAccessDenied;  // the new name exists
    if (e != kFileNotFound) return e;
    if (is_dir && from_dir != to_dir) return kAccessDenied;  // DOS renames directories in place
    std::string to_host = cp437_to_utf8(fcb_to_dotted(to));
    if ((overlaid(from_dir) || overlaid(to_dir)) && !(s->overlay && from_dir == to_dir))
      return kAccessDenied;
    int f = open_at(base_fd(*s), dirs_[from_dir].rel, O_DIRECTORY | O_PATH, 0);
    if (f < 0) return from_errno(errno, true);
    int t2 = open_at(base_fd(*s), dirs_[to_dir].rel, O_DIRECTORY | O_PATH, 0);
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
    dirs_[from_dir].loaded = false;
    dirs_[to_dir].loaded = false;
    if (r != 0) return err == EEXIST ? kAccessDenied : from_errno(err, true);
    if (is_dir) {
      // The directory's own number keeps pointing at it under its new name.
      rename_dir_paths(from_dir, from_host, to_host);
    }
    return kOk;
  }

  Error set_attributes(const DirRef& ref, const FcbName& name, uint8_t attributes) override {
    DirId dir = ref.id;
    const Slot* s = nullptr;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    if (s->dos.attributes & kAttrDirectory) return kAccessDenied;
    if (options_.read_only) return kWriteProtect;
    if (s->presented) return kAccessDenied;
    bool want_ro = attributes & kAttrReadOnly;
    bool is_ro = s->dos.attributes & kAttrReadOnly;
    if (want_ro == is_ro) return kOk;  // hidden, system and archive have no host form
    if (overlaid(dir) && !s->overlay) {
      if (Error e = copy_up(*s); e != kOk) return e;
      if (Error e = find_slot(dir, name, s); e != kOk) return e;
    }
    int fd = open_at(base_fd(*s), child_path(dir, s->host), O_PATH, 0);
    if (fd < 0) return from_errno(errno, true);
    struct stat st {};
    int r = ::fstat(fd, &st);
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    mode_t m = st.st_mode & 07777;
    m = want_ro ? (m & ~mode_t(0222)) : (m | S_IWUSR);
    if (r == 0) r = ::chmod(proc.c_str(), m);
    int err = errno;
    ::close(fd);
    dirs_[dir].loaded = false;
    return r == 0 ? kOk : from_errno(err, true);
  }

  Error make_directory(const DirRef& ref, const FcbName& name) override {
    DirId dir = ref.id;
    if (dir >= dirs_.size()) return kPathNotFound;
    if (name[0] == '.') return kAccessDenied;
    if (options_.read_only) return kWriteProtect;
    const Slot* s = nullptr;
    Error e = find_slot(dir, name, s);
    if (e == kOk) return kAccessDenied;
    if (e != kFileNotFound) return e;
    int dfd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return from_errno(errno, true);
    int r = ::mkdirat(dfd, cp437_to_utf8(fcb_to_dotted(name)).c_str(), 0777);
    int err = errno;
    ::close(dfd);
    dirs_[dir].loaded = false;
    return r == 0 ? kOk : (err == EEXIST ? kAccessDenied : from_errno(err, true));
  }

  Error remove_directory(const DirRef& ref, const FcbName& name) override {
    DirId dir = ref.id;
    const Slot* s = nullptr;
    if (Error e = find_slot(dir, name, s); e != kOk) return e == kFileNotFound ? kPathNotFound : e;
    if (!(s->dos.attributes & kAttrDirectory)) return kPathNotFound;
    if (options_.read_only) return kWriteProtect;
    int dfd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
    if (dfd < 0) return from_errno(errno, true);
    int r = ::unlinkat(dfd, s->host.c_str(), AT_REMOVEDIR);
    int err = errno;
    ::close(dfd);
    dirs_[dir].loaded = false;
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
    g.total_sectors = g.total_clusters * g.sectors_per_cluster;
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
  struct Dir {
    std::string rel;  // host path below the root, "" for the root
    DirId parent = 0;
    bool loaded = false;
    std::vector<Slot> slots;  // only grows: a cursor index stays valid
    std::unordered_map<std::string, uint32_t> by_host;
    std::unordered_map<std::string, uint32_t> by_dos;
    std::unordered_map<std::string, FcbName> aliases;  // host name -> alias, kept for the run
    struct timespec mtime {};  // the host directory's own time stamps at the last read
    struct timespec ctime {};
    uint64_t read_at_ns = 0;
    uint64_t writes_at_read = 0;
  };

  static uint64_t now_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
  }

  // A search that starts right after another in the same directory (the
  // files pass and the "*." pass of a tree walk) reuses the listing when the
  // host directory has not changed; otherwise a search reads it afresh.
  bool fresh_enough(DirId dir) {
    Dir& d = dirs_[dir];
    if (!d.loaded || d.writes_at_read != writes_ || now_ns() - d.read_at_ns > 1000000000ull)
      return false;
    int fd = open_beneath(d.rel, O_DIRECTORY | O_PATH, 0);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && st.st_mtim.tv_sec == d.mtime.tv_sec &&
                st.st_mtim.tv_nsec == d.mtime.tv_nsec && st.st_ctim.tv_sec == d.ctime.tv_sec &&
                st.st_ctim.tv_nsec == d.ctime.tv_nsec;
    ::close(fd);
    return same;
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

  // Copies an install file into the overlay before it is changed.
  Error copy_up(const Slot& s) {
    int in = open_at(root_fd_, s.host, O_RDONLY, 0);
    if (in < 0) return from_errno(errno, false);
    int out = open_at(overlay_fd_, s.host, O_WRONLY | O_CREAT | O_EXCL, 0666);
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
    dirs_[0].loaded = false;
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
        dirs_[i].loaded = false;
      }
    }
  }

  Error find_slot(DirId dir, const FcbName& name, const Slot*& out) {
    if (dir >= dirs_.size()) return kPathNotFound;
    bool fresh = false;
    if (!dirs_[dir].loaded) {
      if (Error e = load(dir); e != kOk) return e;
      fresh = true;
    }
    for (;;) {
      Dir& d = dirs_[dir];
      auto it = d.by_dos.find(key_of(name));
      if (it != d.by_dos.end() && d.slots[it->second].present) {
        out = &d.slots[it->second];
        return kOk;
      }
      if (fresh) return kFileNotFound;
      // Not seen yet: the host directory may have changed behind us.
      if (Error e = load(dir); e != kOk) return e;
      fresh = true;
    }
  }

  struct Candidate {
    std::string host;
    struct stat st {};
    bool presented = false;
    bool overlay = false;
    FcbName fixed{};
  };

  // The overlay's own files: upper-case 8.3 names, hiding the install's.
  void read_overlay(std::vector<Candidate>& found) {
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
      if (::fstatat(overlay_fd_, n.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(c.st.st_mode))
        continue;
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

  bool writable_by_us(const struct stat& st) const {
    if (st.st_uid == uid_) return st.st_mode & S_IWUSR;
    if (st.st_gid == gid_) return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
  }

  // Reads the host directory into its slots: existing slots keep their place
  // and their names, new host entries are appended with fresh names.
  Error load(DirId dir) {
    Dir* d = &dirs_[dir];
    int dfd = open_beneath(d->rel, O_DIRECTORY | O_RDONLY, 0);
    if (dfd < 0)
      return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : from_errno(errno, false);
    struct stat self {};
    ::fstat(dfd, &self);
    DIR* dp = ::fdopendir(dfd);
    if (!dp) {
      ::close(dfd);
      return kReadFault;
    }
    std::vector<Candidate> found;
    while (struct dirent* de = ::readdir(dp)) {
      std::string n = de->d_name;
      if (n == "." || n == "..") continue;
      Candidate c;
      c.host = n;
      if (::fstatat(dfd, n.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(c.st.st_mode)) {
        // A link is shown only when it names a regular file beneath the root.
        int fd = open_beneath(child_path(dir, n), O_PATH, 0);
        if (fd < 0) continue;
        bool ok = ::fstat(fd, &c.st) == 0 && S_ISREG(c.st.st_mode);
        ::close(fd);
        if (!ok) continue;
      } else if (!S_ISREG(c.st.st_mode) && !S_ISDIR(c.st.st_mode)) {
        continue;
      }
      if (dir == 0 && options_.program_drive) {
        bool shown = false;
        for (auto& [fcb, host] : presented_) {
          if (host == n) {
            c.presented = true;
            c.fixed = fcb;
            shown = true;
          }
        }
        FcbName f;
        if (!shown && host_name_fits(n, f) && cp437_to_utf8(fcb_to_dotted(f)) == n &&
            !S_ISDIR(c.st.st_mode))
          shown = true;
        if (!shown) continue;
      }
      found.push_back(std::move(c));
    }
    ::closedir(dp);
    if (overlaid(dir)) read_overlay(found);
    d = &dirs_[dir];
    std::sort(found.begin(), found.end(),
              [](const Candidate& a, const Candidate& b) { return a.host < b.host; });

    // Names: presented first, then exact upper-case 8.3 names, then names that
    // fit once upper-cased, then aliases (the ones given before first).
    std::unordered_set<std::string> taken;
    std::vector<FcbName> names(found.size());
    std::vector<bool> named(found.size(), false);
    auto give = [&](std::size_t i, const FcbName& f) {
      if (taken.count(key_of(f))) return false;
      taken.insert(key_of(f));
      names[i] = f;
      named[i] = true;
      return true;
    };
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i].presented) give(i, found[i].fixed);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < found.size(); ++i) {
        FcbName f;
        if (named[i] || !host_name_fits(found[i].host, f)) continue;
        bool exact = cp437_to_utf8(fcb_to_dotted(f)) == found[i].host;
        if ((pass == 0) == exact) give(i, f);
      }
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (named[i]) continue;
      auto a = d->aliases.find(found[i].host);
      if (a != d->aliases.end()) give(i, a->second);
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (named[i]) continue;
      std::string base, ext;
      alias_basis(found[i].host, base, ext);
      for (unsigned n = 1; n < 1000000 && !named[i]; ++n) give(i, alias_name(base, ext, n));
      d->aliases[found[i].host] = names[i];
    }

    for (auto& s : d->slots) s.present = false;
    d->by_dos.clear();
    auto add_slot = [&](const std::string& host) -> Slot& {
      auto it = d->by_host.find(host);
      if (it != d->by_host.end()) return d->slots[it->second];
      d->by_host[host] = uint32_t(d->slots.size());
      d->slots.push_back(Slot{});
      d->slots.back().host = host;
      return d->slots.back();
    };
    if (dir != 0) {
      // "." and ".." lead every subdirectory, as on a FAT volume.
      for (const char* dots : {"/.", "/.."}) {
        Slot& s = add_slot(dots);
        s.present = true;
        s.dos = DirEntry{};
        s.dos.name.fill(' ');
        for (std::size_t k = 1; dots[k]; ++k) s.dos.name[k - 1] = '.';
        s.dos.attributes = kAttrDirectory;
        dos_stamp(self.st_mtim.tv_sec, s.dos.time, s.dos.date);
        s.dos.dir = dots[2] ? d->parent : dir;
      }
    }
    std::vector<std::pair<std::size_t, DirId>> subdirs;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (!named[i]) continue;
      if (S_ISDIR(found[i].st.st_mode)) subdirs.push_back({i, 0});
    }
    for (auto& [i, id] : subdirs) id = intern_dir(dir, found[i].host);
    d = &dirs_[dir];  // interning may have moved the table
    std::size_t sub = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (!named[i]) continue;
      const Candidate& c = found[i];
      Slot& s = add_slot(c.host);
      s.present = true;
      s.presented = c.presented;
      s.overlay = c.overlay;
      DirEntry& e = s.dos;
      e = DirEntry{};
      e.name = names[i];
      dos_stamp(c.st.st_mtim.tv_sec, e.time, e.date);
      if (S_ISDIR(c.st.st_mode)) {
        e.attributes = kAttrDirectory;
        e.dir = subdirs[sub++].second;
      } else {
        e.attributes = kAttrArchive;
        e.size = uint64_t(c.st.st_size);
        if (!writable_by_us(c.st) || c.presented) e.attributes |= kAttrReadOnly;
      }
      if (!c.host.empty() && c.host[0] == '.') e.attributes |= kAttrHidden;
    }
    for (uint32_t k = 0; k < d->slots.size(); ++k)
      if (d->slots[k].present) d->by_dos[key_of(d->slots[k].dos.name)] = k;
    d->loaded = true;
    d->mtime = self.st_mtim;
    d->ctime = self.st_ctim;
    d->read_at_ns = now_ns();
    d->writes_at_read = writes_;
    return kOk;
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
    b[13] = uint8_t(std::min<uint32_t>(g.sectors_per_cluster, 128));
    put16(14, 1);
    b[16] = 2;
    put16(17, 512);
    uint64_t total = g.total_sectors;
    if (total < 65536) {
      put16(19, uint32_t(total));
    } else {
      put32(32, uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFull)));
    }
    b[21] = 0xF8;
    uint64_t fat_sectors = ((g.total_clusters + 2) * 4 + 511) / 512;
    put16(22, uint32_t(std::min<uint64_t>(fat_sectors, 0xFFFF)));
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
  bool use_openat2_ = true;
  uint64_t writes_ = 0;
  int overlay_fd_ = -1;
  uint32_t serial_ = 0;
  uid_t uid_ = ::geteuid();
  gid_t gid_ = ::getegid();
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
