#include "pc/term/idle_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "pc/clock.h"
#include "pc/term/signals.h"

namespace pc::term {
namespace {

// What counts as a change: of the file itself, and of its name in the directory.
constexpr uint32_t kFileEvents =
    IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kDirEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

IdleWait::~IdleWait() {
  if (inotify_ >= 0) ::close(inotify_);
}

bool IdleWait::watch_file(const std::string& path) {
  if (path.empty()) return false;
  if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return false;
  path_ = path;
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  dir_watch_ = ::inotify_add_watch(inotify_, dir.c_str(), kDirEvents);
  file_watch_ = ::inotify_add_watch(inotify_, path_.c_str(), kFileEvents);
  return dir_watch_ >= 0 || file_watch_ >= 0;
}

bool IdleWait::take_file_events() {
  alignas(struct inotify_event) char buf[4096];
  bool changed = false;
  for (;;) {
    ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += ssize_t(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: any of them may have been ours
      } else if (e->mask & IN_IGNORED) {
        if (e->wd == file_watch_) file_watch_ = -1;
        if (e->wd == dir_watch_) dir_watch_ = -1;
      } else if (e->wd == file_watch_) {
        changed = true;
      } else if (e->wd == dir_watch_) {
        // An entry of the directory: only the file's own name matters; an
        // event without a name is about the directory itself.
        if (e->len == 0 || std::strcmp(e->name, name_.c_str()) == 0) changed = true;
      }
    }
  }
  // The name may stand for a new file now (or for none).
  if (changed) file_watch_ = ::inotify_add_watch(inotify_, path_.c_str(), kFileEvents);
  return changed;
}

unsigned IdleWait::wait(int input_fd, int timeout_ms) {
  const int64_t deadline = timeout_ms >= 0 ? steady_ms() + timeout_ms : -1;
  for (;;) {
    struct pollfd p[3]{};
    nfds_t n = 0;
    int input_at = -1, signal_at = -1, file_at = -1;
    if (input_fd >= 0) {
      p[n] = {input_fd, POLLIN, 0};
      input_at = int(n++);
    }
    if (int s = signal_wake_fd(); s >= 0) {
      p[n] = {s, POLLIN, 0};
      signal_at = int(n++);
    }
    if (inotify_ >= 0) {
      p[n] = {inotify_, POLLIN, 0};
      file_at = int(n++);
    }
    int left = -1;
    if (deadline >= 0) {
      int64_t l = deadline - steady_ms();
      left = l > 0 ? int(l) : 0;
    }
    int r = ::poll(p, n, left);
    if (r == 0) return kTimeout;
    if (r < 0) return errno == EINTR ? kSignal : kTimeout;
    unsigned why = 0;
    if (input_at >= 0 && p[input_at].revents != 0) why |= kInput;
    if (signal_at >= 0 && (p[signal_at].revents & POLLIN)) {
      drain_signal_wake();
      why |= kSignal;
    }
    if (file_at >= 0 && (p[file_at].revents & POLLIN) && take_file_events()) why |= kFileChanged;
    // Only other names in the program's directory changed: nothing to wake for.
    if (why != 0) return why;
  }
}

int idle_timeout_ms(int limit_ms) {
  int t = clock::next_timer_ms();
  if (limit_ms >= 0 && (t < 0 || limit_ms < t)) t = limit_ms;
  return t;
}

}  // namespace pc::term
