// The cheap freshness check of a host directory drive. A tree walk asks the
// listings of every directory above the one it enters again for each
// directory it enters; proving each of them current by its time stamps costs
// a status call that walks the whole path from the root. So a directory
// whose listing its stamps have proved current once is watched (inotify):
// while no event came for it nor for any directory above it since that
// proof, the path still leads to the same directory and its entries are the
// ones listed, and the listing stands without a status call. An event is
// queued before the host call that changed the directory returns, so one
// read of the queue sees every change made so far. (A file system mounted
// over a directory on the path raises no event: the listing below stands
// until something in it or above it changes.) A directory read ahead is
// watched before its read: while no event came for that watch, its listing
// stands when the walk takes it.
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "pc/dos/host_drive_class.h"

namespace pc::dos {

namespace {
// What changes a listing or the path to it: entries added, removed or
// renamed, status changed (of an entry or of the directory), the directory
// itself moved or removed. A file's bytes written leave the listing as the
// stamps leave it.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Up to this many watches the group is closed here at the process's end.
constexpr std::size_t kQuickClose = 256;

// Closing a group of thousands of watches waits while the kernel frees
// them: 10 to 30 ms for 5,000. At the process's end nothing waits for that.
// A child process sharing this one's memory (so that making it copies no
// page table and this process's writes after it copy no page) holds the
// last reference and closes the group, having closed its copies of every
// other descriptor first (so that a pipe this process writes to ends with
// this process); this one goes on to exit. The child runs on a stack of its
// own, calls nothing but the kernel and ends when its function returns.
__attribute__((no_sanitize("address", "undefined"))) int close_apart(void* arg) {
  // No handler of this process runs here.
  uint64_t all = ~uint64_t(0);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
  int fd = int(reinterpret_cast<intptr_t>(arg));
  if (fd > 0) ::syscall(SYS_close_range, 0u, unsigned(fd - 1), 0u);
  ::syscall(SYS_close_range, unsigned(fd + 1), ~0u, 0u);
  ::syscall(SYS_close, fd);
  return 0;
}

void close_group_apart(int fd) {
#if defined(__SANITIZE_THREAD__)
  // The thread checker takes every clone for a fork: no memory shared.
  ::close(fd);
  return;
#endif
  constexpr std::size_t kStack = 64 * 1024;
  // The stack stays mapped: the child may run on after this process's end
  // (the memory goes with the last of the two).
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack != MAP_FAILED &&
      ::clone(close_apart, static_cast<char*>(stack) + kStack, CLONE_VM | SIGCHLD,
              reinterpret_cast<void*>(intptr_t(fd))) > 0) {
    ::close(fd);  // the child holds the group now
    return;
  }
  if (stack != MAP_FAILED) ::munmap(stack, kStack);
  ::close(fd);
}
}  // namespace

void HostDrive::start_watching() {
  notify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

void HostDrive::stop_watching() {
  // The watches go with the group.
  if (notify_fd_ >= 0 && ending_ && watches_ > kQuickClose)
    close_group_apart(notify_fd_);
  else if (notify_fd_ >= 0)
    ::close(notify_fd_);
  notify_fd_ = -1;
  watched_.clear();
  for (Dir& d : dirs_) d.wd = -1;
}

// Takes the queued events: each marks its directory changed now. (Asking
// how many bytes wait costs less than a read that finds none.)
void HostDrive::take_events() {
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    int queued = 0;
    if (::ioctl(notify_fd_, FIONREAD, &queued) == 0 && queued == 0) return;
    ssize_t n = ::read(notify_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // none queued (EAGAIN)
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += ssize_t(sizeof *ev + ev->len);
      uint64_t seq = ++notify_seq_;
      if (ev->mask & IN_Q_OVERFLOW) {
        events_lost_ = seq;  // any directory may have changed
        ++overflows_;
        continue;
      }
      auto it = watched_.find(ev->wd);
      if (it == watched_.end()) {
        // A listing read ahead, not taken yet, changed. (A watch let go of
        // ends so; one the kernel removed had an event of its own before.)
        if (!(ev->mask & IN_IGNORED)) stray_[ev->wd] = seq;
        continue;
      }
      Dir& d = dirs_[it->second];
      d.touched = seq;
      if (ev->mask & IN_IGNORED) {  // the watch is gone (directory removed, unmounted)
        d.wd = -1;
        watched_.erase(it);
        --watches_;
      }
    }
  }
}

// What the watches say of the listing of `dir`, proved current by its
// stamps at d.verified: kCurrent while it and every directory above it were
// watched since before that proof with no event since; kChanged after an
// event for the directory itself (an entry's status changed leaves its
// stamps as they were); kUnknown otherwise (the stamps decide). The
// overlaid root also shows the overlay's files, which no watch covers.
HostDrive::Watched HostDrive::watched(DirId dir) {
  if (notify_fd_ < 0 || watched_.empty() || overlaid(dir)) return Watched::kUnknown;
  const Dir& d = dirs_[dir];
  if (d.wd < 0 || d.verified == 0) return Watched::kUnknown;
  if (calls_ == 0 || !events_taken_) {
    take_events();
    events_taken_ = calls_ > 0;
  }
  uint64_t v = d.verified;
  if (v <= events_lost_ || d.wd < 0) return Watched::kUnknown;
  if (d.touched >= v) return Watched::kChanged;
  for (DirId k = dir;; k = dirs_[k].parent) {
    const Dir& a = dirs_[k];
    if (a.wd < 0 || a.watched_at >= v || a.touched >= v) return Watched::kUnknown;
    if (k == 0) return Watched::kCurrent;
  }
}

// A path walked down to `dir` before leads there again while the watches
// say that neither it nor any directory above it changed, and nothing was
// written through the drive since it was read.
bool HostDrive::path_unchanged(DirId dir) {
  if (dir >= dirs_.size() || !dirs_[dir].loaded || dirs_[dir].writes_at_read != writes_.load())
    return false;
  return watched(dir) == Watched::kCurrent;
}

// The status of the host directory of `dir` now, its path resolved from the
// root as a status call resolves it; a directory not watched yet is watched
// first (the watch then covers every change after this status).
bool HostDrive::stat_watched(DirId dir, struct stat& st) {
  Dir& d = dirs_[dir];
  const char* path = d.rel.empty() ? "." : d.rel.c_str();
  if (notify_fd_ < 0 || d.wd >= 0 || d.unwatchable || watch_full_)
    return ::fstatat(root_fd_, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
  int fd = ::openat(root_fd_, path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The directory just opened is the one watched and the one whose status
  // is taken, whatever happens to the path meanwhile.
  int wd = watches_ < max_watches_ ? add_watch(fd) : -1;
  if (wd < 0) {
    if (watches_ >= max_watches_ || watch_full_)
      watch_full_ = true;
    else
      d.unwatchable = true;
  } else if (auto it = watched_.find(wd); it != watched_.end() && it->second != dir) {
    d.unwatchable = true;  // the same directory reached by another path: not this one's
  } else {
    ++watches_;
    d.wd = wd;
    d.watched_at = ++notify_seq_;
    d.touched = 0;
    make_room(watched_);
    watched_[wd] = dir;
  }
  bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  return ok;
}

// On a worker thread: a watch on a directory about to be read ahead (fd open
// on it): every change after its read raises an event, so the walk that
// takes the listing needs no status call to know it current, and it asks
// the listing of a directory again for each subdirectory it enters; -1 when
// there is none.
int HostDrive::watch_read(int fd) {
  if (notify_fd_ < 0 || watch_full_ || watches_ >= max_watches_) return -1;
  int wd = add_watch(fd);
  if (wd >= 0) ++watches_;
  return wd;
}

// A watch on the directory open as `fd` (through its descriptor: the very
// directory opened, whatever its path leads to now), or -1; the user's
// limit reached, no more are added.
int HostDrive::add_watch(int fd) {
  int wd;
  if (own_working_directory() && ::fchdir(fd) == 0) {
    // A worker with a working directory of its own goes into the directory
    // and watches ".": the very directory, without looking its descriptor
    // up under /proc (a path lookup the workers contended on).
    wd = ::inotify_add_watch(notify_fd_, ".", kWatchMask);
  } else {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    wd = ::inotify_add_watch(notify_fd_, link, kWatchMask);
  }
  if (wd < 0 && (errno == ENOSPC || errno == ENOMEM)) watch_full_ = true;
  return wd;
}

// Whether a listing read ahead is current by its watch alone (the events
// queued so far taken): watched from before its read, no event for it since
// and none lost, and the watch its own (the same directory reached by
// another path shares one watch, whose events were that one's).
bool HostDrive::watched_since_read(const Ahead& a) const {
  return a.wd >= 0 && a.lost_at == overflows_.load() && !watched_.count(a.wd) &&
         !stray_.count(a.wd);
}

// The user's limit on watches is shared with every other program watching
// files: half of it at most, and no more than a large tree needs.
// Read once for every drive of the process.
std::size_t HostDrive::max_watches() {
  static const std::size_t most = [] {
    constexpr std::size_t kMost = 65536;
    unsigned long limit = 8192;
    if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re")) {
      if (std::fscanf(f, "%lu", &limit) != 1) limit = 8192;
      std::fclose(f);
    }
    return std::min<std::size_t>(kMost, limit / 2);
  }();
  return most;
}

// A listing read ahead was just taken for `dir`, proved current (no event
// for its watch since the read, or its stamps compared with the host
// directory's now): the watch added before its read stands for it from here
// on. Events of the watch taken before came before that proof; events since
// are still queued.
void HostDrive::take_watch(DirId dir, int wd) {
  if (wd < 0) return;
  stray_.erase(wd);
  Dir& d = dirs_[dir];
  make_room(watched_);
  auto [it, added] = watched_.try_emplace(wd, dir);
  if (!added) {
    // The same directory reached by another path keeps its watch.
    if (it->second != dir) d.unwatchable = true;
    return;
  }
  d.wd = wd;
  d.touched = 0;
  d.watched_at = ++notify_seq_;
  d.verified = ++notify_seq_;
}

// A watch a listing read ahead brought and nothing took.
void HostDrive::drop_watch(int wd) {
  if (wd < 0 || notify_fd_ < 0 || watched_.count(wd)) return;
  stray_.erase(wd);
  if (::inotify_rm_watch(notify_fd_, wd) == 0) --watches_;
}

}  // namespace pc::dos
