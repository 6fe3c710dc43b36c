// Host files a directory drive may write: only regular files of one link,
// named directly in a directory the drive opened beneath its root. A name
// that holds a symbolic or hard link, a device, a FIFO or a socket is never
// opened for writing; a DOS create replaces whatever stands under the name
// (the old entry is unlinked, never opened) with a fresh file, so the target
// of a link is never changed. No open waits on a FIFO.
//
//   HostFileId id;
//   int fd = create_fresh(dir_fd, "REPORT.TXT", 0666, false, id);  // unlink, then O_EXCL
//   ...
//   int again = open_for_writing(dir_fd, "REPORT.TXT", O_RDWR, &id, id);  // still that file
//   int in = settle_regular(::openat(dir_fd, "DATA.BIN", O_RDONLY | O_NONBLOCK));
//
// Each returns a descriptor (blocking, close-on-exec) or -1 with errno set;
// EACCES stands for "not a file this drive may write".
#pragma once

#include <sys/types.h>

namespace pc::dos {

// Which host file a descriptor reached.
struct HostFileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const HostFileId& o) const { return dev == o.dev && ino == o.ino; }
};

// A new regular file `name` in `dir_fd`, opened read/write. Unless
// `must_be_new`, an existing non-directory entry of that name is unlinked
// first (a directory stays and the call fails with EISDIR). The file is made
// with O_CREAT|O_EXCL|O_NOFOLLOW, so an entry that appears meanwhile is
// never opened.
int create_fresh(int dir_fd, const char* name, mode_t mode, bool must_be_new, HostFileId& id);

// Opens an existing file for writing (`access` O_WRONLY or O_RDWR) when the
// name holds a regular file of one link (checked before and after the open,
// device and inode compared) and, when `expect` is given, still that file.
int open_for_writing(int dir_fd, const char* name, int access, const HostFileId* expect,
                     HostFileId& id);

// Takes a descriptor opened with O_NONBLOCK: keeps it (blocking again) when
// it is a regular file, else closes it and fails with EACCES. -1 passes
// through.
int settle_regular(int fd);

}  // namespace pc::dos
