// The host side of reading a directory drive: getdents64 a buffer at a time
// (with the offsets a listing can be resumed at), the status fields a DOS
// entry needs, and a few threads that read host directories ahead of the DOS
// searches (the directories a tree walk enters next, and the status of a
// large directory's entries in parallel).
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pc::dos {

// What a DOS entry needs of a host file's status.
struct HostStat {
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t mtime = 0;
  uint64_t size = 0;
};

HostStat host_stat_of(const struct stat& st);
// fstatat without following a final symbolic link.
bool stat_at(int dir_fd, const char* name, HostStat& out);

// One directory's entries in the host's own order, "." and ".." left out.
class DirReader {
 public:
  explicit DirReader(int fd) : fd_(fd) {}
  // The next entry's name (valid until the next call); false at the end or on
  // an error (error() then holds the errno).
  bool next(const char*& name);
  // The offset to seek to for the entry after the last one returned.
  uint64_t offset() const { return offset_; }
  // Repositions at an offset() seen earlier (0: the start).
  bool seek(uint64_t offset);
  int error() const { return error_; }

 private:
  int fd_;
  alignas(8) char buf_[32768];
  long len_ = 0;
  long pos_ = 0;
  uint64_t offset_ = 0;
  int error_ = 0;
};

// A mutex for short sections many threads enter: a thread finding it held
// spins for a while (longer than such a section lasts) before it sleeps, so
// that a handover costs no wake and a release wakes only a sleeper. One
// thread may go first (lock_first()): while it waits, the others leave the
// lock to it at the next release instead of racing it for it (they still
// take it once they gave up spinning).
class ShortMutex {
 public:
  ShortMutex() = default;
  ShortMutex(const ShortMutex&) = delete;
  ShortMutex& operator=(const ShortMutex&) = delete;
  void lock() {
    int free = kFree;
    if (!first_.load(std::memory_order_relaxed) &&
        state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire))
      return;
    lock_slowly(false);
  }
  void lock_first() {
    int free = kFree;
    if (state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) return;
    first_.store(true, std::memory_order_relaxed);
    lock_slowly(true);
    first_.store(false, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kSleepers) state_.notify_one();
  }

 private:
  enum : int { kFree, kHeld, kSleepers };
  void lock_slowly(bool first);
  std::atomic<int> state_{kFree};
  std::atomic<bool> first_{false};
};

// The lock of the thread that goes first, held for a scope.
class FirstLock {
 public:
  explicit FirstLock(ShortMutex& m) : m_(m) { m_.lock_first(); }
  ~FirstLock() { m_.unlock(); }
  FirstLock(const FirstLock&) = delete;
  FirstLock& operator=(const FirstLock&) = delete;

 private:
  ShortMutex& m_;
};

// Directories the read-ahead holds open at once, at most: a listing read
// ahead keeps its directory open for the walk's check and for opening its
// subdirectories in it (one lookup each, not a walk from the root).
constexpr int kHeldDirectories = 4096;
// Descriptors left to the program's own files beside them.
constexpr int kOwnDescriptors = 256;

// Once: the process's descriptor limit raised (the soft one, up to the hard
// one) to what the read-ahead may hold beside the program's own files, and
// the descriptor table grown to it, best before the process has threads
// (the mounts call it first; the read-ahead again before its workers start).
void grow_descriptor_table();

// In a child about to run another program: the descriptor limit the process
// started with (only kernel calls: safe after fork).
void restore_descriptor_limit();

// Whether this thread has a working directory of its own (a read-ahead
// worker's), which it may change without changing the process's.
bool own_working_directory();

// Worker threads taking tasks from one queue; the tasks pushed last run
// first. The threads start with the first task.
class ReadAhead {
 public:
  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Whether a pool is worth making: not on a single core.
  static bool wanted();
  // How many worker threads run (host_scan.cpp says how they are counted).
  static unsigned workers();

  // Queues tasks so that they run in the given order, before the older ones.
  void push_front(std::vector<std::function<void()>> tasks);
  // Runs `count` calls of `task(i)` on the workers and on the caller's
  // thread; returns when all are done.
  void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

  std::mutex& mutex() { return mutex_; }
  // Waits, with mutex() held, until `ready()` (checked whenever a task ends).
  template <class Ready>
  void wait_until(std::unique_lock<std::mutex>& lock, Ready ready) {
    ++waiting_;
    done_.wait(lock, ready);
    --waiting_;
  }
  template <class Ready>
  void wait_until(Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_until(lock, ready);
  }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  std::size_t idle_ = 0;     // workers waiting for a task
  std::size_t waiting_ = 0;  // callers waiting for tasks to end
};

}  // namespace pc::dos
