#include "pc/dos/host_scan.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pc::dos {

HostStat host_stat_of(const struct stat& st) {
  HostStat h;
  h.mode = st.st_mode;
  h.uid = st.st_uid;
  h.gid = st.st_gid;
  h.mtime = st.st_mtim.tv_sec;
  h.size = uint64_t(st.st_size);
  return h;
}

bool stat_at(int dir_fd, const char* name, HostStat& out) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out = host_stat_of(st);
  return true;
}

namespace {
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};
}  // namespace

bool DirReader::next(const char*& name) {
  for (;;) {
    if (pos_ >= len_) {
      long n = ::syscall(SYS_getdents64, fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : 0;
        len_ = pos_ = 0;
        return false;
      }
      len_ = n;
      pos_ = 0;
    }
    auto* d = reinterpret_cast<LinuxDirent64*>(buf_ + pos_);
    pos_ += d->d_reclen;
    offset_ = uint64_t(d->d_off);
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    name = n;
    return true;
  }
}

bool DirReader::seek(uint64_t offset) {
  len_ = pos_ = 0;
  error_ = 0;
  offset_ = offset;
  return ::lseek(fd_, off_t(offset), SEEK_SET) >= 0;
}

namespace {
struct rlimit started_limit {};
bool limit_raised = false;
}  // namespace

// The table is grown once: grown step by step while threads share it, each
// step waits until every thread passed a quiet point.
void grow_descriptor_table() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlim_t want = rlim_t(kHeldDirectories + kOwnDescriptors);
    struct rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    if (r.rlim_cur < want && r.rlim_cur != RLIM_INFINITY) {
      struct rlimit raised = r;
      raised.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
        started_limit = r;
        limit_raised = true;
        r = raised;
      }
    }
    // A descriptor at the highest number the read-ahead reaches makes the
    // table that large.
    rlim_t top = std::min(want, r.rlim_cur);
    int fd = ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, int(top) - 1);
    if (high >= 0) ::close(high);
    ::close(fd);
  });
}

void restore_descriptor_limit() {
  if (limit_raised) ::setrlimit(RLIMIT_NOFILE, &started_limit);
}

namespace {
void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

void ShortMutex::lock_slowly(bool first) {
  // About 20 to 50 microseconds of spinning: a section under this lock lasts
  // one or two.
  constexpr int kSpins = 600;
  for (int i = 0; i < kSpins; ++i) {
    int free = kFree;
    if ((first || !first_.load(std::memory_order_relaxed)) &&
        state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(free, kHeld, std::memory_order_acquire))
      return;
    spin_pause();
  }
  // Asleep until a release; whoever takes it from there may have sleepers
  // behind it.
  while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree)
    state_.wait(kSleepers, std::memory_order_relaxed);
}

namespace {
// The other tasks running or ready to run on the machine now (the kernel's
// procs_running less this thread), or 0 when it cannot tell.
unsigned others_running() {
  std::FILE* f = std::fopen("/proc/stat", "re");
  if (!f) return 0;
  char line[256];
  unsigned running = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "procs_running %u", &running) == 1) break;
  std::fclose(f);
  return running > 1 ? running - 1 : 0;
}

// The cores this process may run on: its CPU set (or a container's share),
// not all the machine has.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set))
                                                       : std::thread::hardware_concurrency();
}
}  // namespace

bool ReadAhead::wanted() {
  return usable_cores() > 1;
}

unsigned ReadAhead::workers() {
  // One per usable core that nothing else keeps busy when the pool is first
  // asked, three to eight: on a quiet machine each core's worker reads (on
  // 15 cores, eight workers walked a 1,000,000-file tree a fifth faster than
  // six), while on a busy one a worker waiting for a core holds listings the
  // walk waits for, and the workers contend with each other and with the
  // walk, in the kernel and for the table (three to five did best there, a
  // quarter faster than fifteen). Past eight each worker's own malloc arena
  // costs more resident memory than its reads buy time (fifteen: 32 to 35 MB
  // at the peak of that walk, eight: 24 MB, the time within a tenth). Two on
  // two cores (the walk's thread waits for their listings, and a single
  // reader leaves it waiting most); none on a single core, where a worker
  // could run only while the walk's thread waits for it, so every hand-off
  // would be a switch and nothing would be read sooner: the walk reads each
  // directory itself there. Chosen once.
  static const unsigned n = [] {
    unsigned cores = usable_cores();
    if (cores <= 2) return cores <= 1 ? 0u : 2u;
    constexpr unsigned kFewest = 3, kMost = 8;
    unsigned busy = others_running();
    unsigned idle = cores > busy ? cores - busy : 0;
    return std::min(cores, std::clamp(idle, kFewest, kMost));
  }();
  return n;
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ReadAhead::push_front(std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  std::size_t wake = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) queue_.push_front(std::move(*it));
    if (threads_.empty()) {
      grow_descriptor_table();
      unsigned n = workers();
      for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }
    wake = std::min(tasks.size(), idle_);
  }
  // As many workers as there are new tasks, and no more, are woken.
  for (std::size_t i = 0; i < wake; ++i) wake_.notify_one();
}

namespace {
thread_local bool own_cwd = false;
}  // namespace

bool own_working_directory() {
  return own_cwd;
}

void ReadAhead::work() {
  ::pthread_setname_np(::pthread_self(), "read-ahead");  // so a profile tells them apart
  // A working directory of the thread's own: it may move it (to add a watch
  // through ".") without moving the process's.
  own_cwd = ::unshare(CLONE_FS) == 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
    if (waiting_) done_.notify_all();
  }
}

void ReadAhead::parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  // Shared by every helper: the next index to take and the number done.
  struct Share {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
  };
  auto share = std::make_shared<Share>();
  auto drain = [share, count, &task] {
    for (std::size_t i; (i = share->next.fetch_add(1)) < count;) {
      task(i);
      share->done.fetch_add(1);
    }
  };
  unsigned helpers = unsigned(std::min<std::size_t>(workers(), count - 1));
  std::vector<std::function<void()>> tasks(helpers, drain);
  push_front(std::move(tasks));
  drain();
  wait_until([&] { return share->done.load() == count; });
}

}  // namespace pc::dos
