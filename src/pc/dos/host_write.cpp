/*
 * Opens host files for writing and hands out a descriptor only once fstat on it shows a regular
 * file. create_fresh and open_for_writing also require a link count of 1, and report the device
 * and inode pair, which a later open_for_writing can take as `expect`. Failures return -1 with
 * errno set.
 */
#include "pc/dos/host_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pc::dos {

namespace {

// A create that keeps finding an entry under the name (another process
// making it again each time) gives up after this many rounds.
constexpr int kCreateRounds = 4;

bool one_regular_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// errno is set after the close, which could overwrite it.
int refuse(int fd, int err) {
  if (fd >= 0) ::close(fd);
  errno = err;
  return -1;
}

// The opens here pass O_NONBLOCK so that a FIFO under the name cannot hang them; this clears it
// again.
bool make_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int create_fresh(int dir_fd, const char* name, mode_t mode, bool must_be_new, HostFileId& id) {
  for (int round = 0; round < kCreateRounds; ++round) {
    // The old entry goes by its name: a link goes, its target stays as it is.
    if (!must_be_new && ::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return -1;
    int fd = ::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      mode);
    if (fd < 0) {
      // Something took the name after the unlink: the next round removes that too.
      if (errno == EEXIST && !must_be_new) continue;
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !one_regular_file(st) || !make_blocking(fd))
      return refuse(fd, EACCES);
    id = HostFileId{st.st_dev, st.st_ino};
    return fd;
  }
  errno = EACCES;
  return -1;
}

int open_for_writing(int dir_fd, const char* name, int access, const HostFileId* expect,
                     HostFileId& id) {
  struct stat before {};
  if (::fstatat(dir_fd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  HostFileId seen{before.st_dev, before.st_ino};
  if (!one_regular_file(before) || (expect && !(seen == *expect))) return refuse(-1, EACCES);
  int fd = ::openat(dir_fd, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(-1, errno == ELOOP || errno == ENXIO ? EACCES : errno);
  struct stat after {};
  // An entry swapped between the two status calls shows another inode here and is refused.
  if (::fstat(fd, &after) != 0 || !one_regular_file(after) ||
      !(HostFileId{after.st_dev, after.st_ino} == seen) || !make_blocking(fd))
    return refuse(fd, EACCES);
  id = seen;
  return fd;
}

// Takes ownership of fd: a refused one is closed, a negative one passes through with errno
// untouched.
int settle_regular(int fd) {
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !make_blocking(fd))
    return refuse(fd, EACCES);
  return fd;
}

}  // namespace pc::dos
