// Open files of a host directory drive, and opens of paths beneath its root.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "pc/dos/host_drive_class.h"

namespace pc::dos {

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

namespace {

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
  HostFile(int fd, bool writable, std::function<void()> changed, Error stamp_refused = kOk)
      : fd_(fd), writable_(writable), changed_(std::move(changed)), stamp_refused_(stamp_refused) {}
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
    Changed after{changed_};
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
    Changed after{changed_};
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
    std::function<void()> none;
    Changed after{writable_ || time_set_ ? changed_ : none};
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
  // Tells the drive, once the file has changed, which listings that ends.
  std::function<void()> changed_;
  struct Changed {
    const std::function<void()>& f;
    ~Changed() {
      if (f) f();
    }
  };
  bool time_set_ = false;
  uint16_t time_ = 0, date_ = 0;
  Error stamp_refused_ = kOk;
};

}  // namespace

std::unique_ptr<File> make_host_file(int fd, bool writable, std::function<void()> changed,
                                     Error stamp_refused) {
  return std::make_unique<HostFile>(fd, writable, std::move(changed), stamp_refused);
}

// Opens a path below the root; symbolic links are followed only while they
// stay beneath it.
int HostDrive::open_beneath(const std::string& rel, int flags, mode_t mode) {
  return open_at(root_fd_, rel, flags, mode);
}

// Opens the host file of a slot. Reading follows a link that stays beneath
// the root; writing takes only the regular file of one link the name holds
// (and, for a file this run made, only that very file). No open waits on a
// FIFO.
int HostDrive::open_file(DirId dir, const Slot& s, int access) {
  if (access == O_RDONLY)
    return settle_regular(open_at(base_fd(s), child_path(dir, s.host), O_RDONLY | O_NONBLOCK, 0));
  int dfd = open_dir_of(s, dir);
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
Error HostDrive::copy_up(const Slot& s) {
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

int HostDrive::open_at(int base, const std::string& rel, int flags, mode_t mode) {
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

}  // namespace pc::dos
