// The least a walk of a host tree can do for the slack table: every directory
// read with getdents64, every entry that is not a directory given one fstatat
// for its size, on N threads that share a stack of directories. No names are
// kept, nothing is cached, nothing is watched: this is the floor drexa --table
// is measured against (bench/limit_ratios.py).
//
//   bare_host_walk [-j THREADS] DIR      THREADS: the CPU set's size by default
//
// Prints "files N directories N bytes N". bench/limit_ratios.py builds it; alone:
//   c++ -O2 -std=c++20 -pthread bench/bare/host_walk.cpp -o bare_host_walk
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Directories still to read, by path (a descriptor per waiting directory
// would run into the descriptor limit on wide trees).
struct Work {
  std::mutex mutex;
  std::condition_variable more;
  std::vector<std::string> stack;
  int busy = 0;  // threads reading a directory now
  bool done = false;
};

struct alignas(64) Totals {  // one per thread, on its own cache line
  uint64_t files = 0;
  uint64_t dirs = 0;
  uint64_t bytes = 0;
};

void read_dir(const std::string& path, Totals& totals, std::vector<char>& buf,
              std::vector<std::string>& found) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf.data() + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = d->d_type;
      struct stat st {};
      if (type != DT_DIR) {
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
      }
      if (type == DT_DIR) {
        found.push_back(path + "/" + name);
        ++totals.dirs;
      } else if (S_ISREG(st.st_mode)) {
        ++totals.files;
        totals.bytes += static_cast<uint64_t>(st.st_size);
      }
    }
  }
  close(fd);
}

void worker(Work& work, Totals& totals) {
  std::vector<char> buf(64 * 1024);
  std::vector<std::string> found;
  std::unique_lock lock(work.mutex);
  for (;;) {
    work.more.wait(lock, [&] { return work.done || !work.stack.empty(); });
    if (work.stack.empty()) return;
    std::string path = std::move(work.stack.back());
    work.stack.pop_back();
    ++work.busy;
    lock.unlock();
    found.clear();
    read_dir(path, totals, buf, found);
    lock.lock();
    --work.busy;
    for (auto& f : found) work.stack.push_back(std::move(f));
    if (!found.empty()) {
      work.more.notify_all();
    } else if (work.stack.empty() && work.busy == 0) {
      work.done = true;
      work.more.notify_all();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "-j") == 0) {
    threads = std::atoi(argv[arg + 1]);
    arg += 2;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: %s [-j THREADS] DIR\n", argv[0]);
    return 2;
  }
  if (threads <= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  Work work;
  work.stack.push_back(argv[arg]);
  std::vector<Totals> totals(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  // One thread walks on the main thread, as a one-core walk needs no other.
  for (int i = 1; i < threads; ++i) pool.emplace_back(worker, std::ref(work), std::ref(totals[i]));
  worker(work, totals[0]);
  for (auto& t : pool) t.join();
  Totals sum;
  for (const auto& t : totals) {
    sum.files += t.files;
    sum.dirs += t.dirs;
    sum.bytes += t.bytes;
  }
  std::printf("files %llu directories %llu bytes %llu\n",
              static_cast<unsigned long long>(sum.files), static_cast<unsigned long long>(sum.dirs),
              static_cast<unsigned long long>(sum.bytes));
  return 0;
}
