// Exclusive use of an image file or block device before the first write:
// another process that writes the same bytes (a second run, a file-system
// tool, the kernel through a mount or a loop device) would otherwise see its
// changes overwritten by ours, or ours by its.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/disk/block_device.h"

namespace pc::disk {

namespace {

// The loop device (/dev/loopN) whose backing file is the file of `st`, or "".
std::string loop_device_backed_by(const struct stat& st) {
  DIR* d = ::opendir("/sys/block");
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "loop", 4) != 0) continue;
    std::string file = std::string("/sys/block/") + e->d_name + "/loop/backing_file";
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // not bound to a file
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    std::string backing(buf, std::size_t(n));
    while (!backing.empty() && backing.back() == '\n') backing.pop_back();
    struct stat b {};
    if (::stat(backing.c_str(), &b) == 0 && b.st_dev == st.st_dev && b.st_ino == st.st_ino) {
      found = std::string("/dev/") + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Whether `fd`, opened again by name, is the device of `checked`, the
// descriptor already checked: the name may have been given to another device
// node in between.
bool same_device(int fd, const struct stat& checked) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == checked.st_rdev;
}

// Why an O_EXCL open of a block device failed.
std::string exclusive_open_failure(const std::string& path, int err) {
  return err == EBUSY ? path + " is mounted or held by another program"
                      : path + ": " + std::strerror(err);
}

}  // namespace

bool ImageFile::rival(std::string& why) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    why = path_ + ": " + std::strerror(errno);
    return true;
  }
  if (block_device_) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
      why = exclusive_open_failure(path_, errno);
      return true;
    }
    const bool same = same_device(fd, st);
    ::close(fd);
    if (!same) {
      why = path_ + " names another device than the one opened";
      return true;
    }
    return false;
  }
  std::string loop = loop_device_backed_by(st);
  if (!loop.empty()) {
    why = path_ + " backs the loop device " + loop;
    return true;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    why = errno == EWOULDBLOCK ? path_ + " is locked by another program"
                               : path_ + ": " + std::strerror(errno);
    return true;
  }
  return false;
}

bool ImageFile::lock_exclusive(std::string& why) {
  if (locked_) return true;
  if (read_only_) {
    why = path_ + " is read-only";
    return false;
  }
  if (rival(why)) return false;
  if (block_device_) {
    // The claim lives with the descriptor: writes go through the O_EXCL one.
    int fd = ::open(path_.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
      why = exclusive_open_failure(path_, errno);
      return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !same_device(fd, st)) {
      ::close(fd);
      why = path_ + " names another device than the one opened";
      return false;
    }
    ::close(fd_);
    fd_ = fd;
  }
  // An image file keeps the flock rival() took.
  locked_ = true;
  return true;
}

bool ImageFile::in_use(std::string& why) {
  if (locked_) return false;  // ours
  bool taken = rival(why);
  if (!taken && !block_device_) ::flock(fd_, LOCK_UN);
  return taken;
}

}  // namespace pc::disk
