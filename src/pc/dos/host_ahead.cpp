// Listings of a host directory drive read ahead on the worker threads: the
// directories a tree walk enters next, opened beneath the root.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/dos/host_drive_class.h"

namespace pc::dos {

// Queues the subdirectories of a whole listing to be read by the worker
// threads, in the order a depth-first walk enters them.
void HostDrive::read_ahead_below(DirId dir, int dfd) {
  if (!pool_ || !use_openat2_) return;
  std::vector<std::function<void()>> tasks;
  // The subdirectories are opened in the directory itself (one lookup
  // each, not a walk from the root), while few descriptors are held so.
  std::shared_ptr<SharedFd> parent;
  bool any = false;
  for (const Slot& s : dirs_[dir].slots)
    any |= s.present && (s.dos.attributes & kAttrDirectory) && s.dos.name[0] != '.';
  if (!any) return;
  std::unique_lock<std::mutex> lock(ahead_mutex_);
  for (const Slot& s : dirs_[dir].slots) {
    if (!s.present || !(s.dos.attributes & kAttrDirectory) || s.dos.name[0] == '.') continue;
    Dir& sd = dirs_[s.dos.dir];
    if (ahead_by_rel_.size() >= kAheadDirs || ahead_by_rel_.count(sd.rel)) continue;
    auto a = std::make_shared<Ahead>();
    a->writes = writes_;
    a->rel = sd.rel;
    if (!parent && dfd >= 0 && shared_fds_ < 256) {
      parent = std::make_shared<SharedFd>();
      parent->fd = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
      parent->count = &shared_fds_;
      ++shared_fds_;
    }
    if (parent && parent->fd >= 0) {
      a->parent = parent;
      a->name = s.host;
    }
    ahead_by_rel_[sd.rel] = a;
    tasks.push_back([this, pool = pool_.get(), a] { run_ahead(*pool, *a); });
  }
  lock.unlock();
  pool_->push_front(std::move(tasks));
}

// A symbolic link read ahead, as shown() takes it: the status of the
// regular file it names beneath the root, or no status DOS shows.
void HostDrive::resolve_link(const std::string& rel, const std::string& name, HostStat& st) const {
  struct open_how how {};
  how.flags = uint64_t(O_PATH | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  std::string path = rel.empty() ? name : rel + "/" + name;
  long fd = ::syscall(SYS_openat2, root_fd_, path.c_str(), &how, sizeof how);
  struct stat target {};
  bool ok = fd >= 0 && ::fstat(int(fd), &target) == 0 && S_ISREG(target.st_mode);
  if (fd >= 0) ::close(int(fd));
  if (ok)
    st = host_stat_of(target);
  else
    st.mode = 0;
}

// On a worker thread.
void HostDrive::run_ahead(ReadAhead& pool, Ahead& a) {
  int queued = Ahead::kQueued;
  if (!a.state.compare_exchange_strong(queued, Ahead::kRunning)) return;  // taken meanwhile
  // Before anything is read: a file written through the drive from here on
  // may or may not show in what this read sees.
  a.file_writes = file_writes_.load();
  std::vector<std::function<void()>> below;
  struct open_how how {};
  how.flags = uint64_t(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  if (a.parent) {
    fd = ::syscall(SYS_openat2, a.parent->fd, a.name.c_str(), &how, sizeof how);
  } else {
    const char* path = a.rel.empty() ? "." : a.rel.c_str();
    fd = ::syscall(SYS_openat2, root_fd_, path, &how, sizeof how);
  }
  if (fd < 0) {
    a.failed = true;
  } else {
    ::fstat(int(fd), &a.self);
    auto reader = std::make_unique<DirReader>(int(fd));
    const char* n = nullptr;
    while (reader->next(n)) {
      a.names.emplace_back(n);
      if (a.names.size() > whole_limit_) {
        a.big = true;
        break;
      }
    }
    std::size_t count = a.names.size();
    if (a.big || ahead_entries_.fetch_add(count) + count > kAheadEntries) {
      if (!a.big) ahead_entries_.fetch_sub(count);
      a.failed = true;
      a.names = {};
    } else {
      a.counted = count;
      std::sort(a.names.begin(), a.names.end());  // the order the listing shows
      a.stats.assign(count, HostStat{});
      a.ok.assign(count, 0);
      for (std::size_t i = 0; i < count; ++i) {
        a.ok[i] = stat_at(int(fd), a.names[i].c_str(), a.stats[i]);
        if (a.ok[i] && S_ISLNK(a.stats[i].mode)) {
          a.ok[i] = 2;
          a.links = true;
          resolve_link(a.rel, a.names[i], a.stats[i]);
        }
      }
      below = ahead_of_children(pool, a, int(fd));
      // A directory with subdirectories is asked again for each: watched.
      bool subdirs = false;
      for (std::size_t i = 0; i < count && !subdirs; ++i)
        subdirs = a.ok[i] && S_ISDIR(a.stats[i].mode);
      if (subdirs) a.wd = watch_read(int(fd));
    }
    ::close(int(fd));
    a.read_at_ns = now_ns();
    a.racy = racy(a.self);
    if (!a.failed && !a.racy) {
      // The directories below go to the other workers while this one names
      // and builds the listing.
      pool.push_front(std::move(below));
      below.clear();
      build_ahead(a);
    }
  }
  a.state.store(Ahead::kDone, std::memory_order_release);
  a.state.notify_all();
  pool.push_front(std::move(below));
}

// On a worker thread: the subdirectories of a directory just read ahead are
// queued in their turn (the walk enters them next), while the limits allow.
std::vector<std::function<void()>> HostDrive::ahead_of_children(ReadAhead& pool, const Ahead& a,
                                                                int fd) {
  // Made outside the lock (the walk waits on it), entered under it.
  std::vector<std::shared_ptr<Ahead>> made;
  std::shared_ptr<SharedFd> parent;
  for (std::size_t i = 0; i < a.names.size(); ++i) {
    if (!a.ok[i] || !S_ISDIR(a.stats[i].mode)) continue;
    auto c = std::make_shared<Ahead>();
    c->writes = a.writes;
    c->rel = a.rel.empty() ? a.names[i] : a.rel + "/" + a.names[i];
    if (!parent && shared_fds_ < 256) {
      parent = std::make_shared<SharedFd>();
      parent->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      parent->count = &shared_fds_;
      ++shared_fds_;
    }
    if (parent && parent->fd >= 0) {
      c->parent = parent;
      c->name = a.names[i];
    }
    made.push_back(std::move(c));
  }
  std::vector<std::function<void()>> tasks;
  if (made.empty()) return tasks;
  tasks.reserve(made.size());
  std::lock_guard<std::mutex> lock(ahead_mutex_);
  for (auto& c : made) {
    if (ahead_by_rel_.size() >= kAheadDirs || ahead_entries_ > kAheadEntries / 2) break;
    if (!ahead_by_rel_.emplace(c->rel, c).second) continue;
    tasks.push_back([this, p = &pool, c] { run_ahead(*p, *c); });
  }
  return tasks;
}

// On a worker thread: the listing of a directory read ahead, built as
// build_whole() builds one for a directory listed for the first time (never
// the root, whose listing may be a program drive's or overlaid).
void HostDrive::build_ahead(Ahead& a) const {
  std::vector<Candidate> found;
  found.reserve(a.names.size());
  for (std::size_t i = 0; i < a.names.size(); ++i) {
    // Symbolic links were resolved as read: a link shown has its file's status.
    if (!a.ok[i] || !(S_ISREG(a.stats[i].mode) || S_ISDIR(a.stats[i].mode))) continue;
    Candidate c;
    c.host = std::move(a.names[i]);
    c.st = a.stats[i];
    found.push_back(std::move(c));
  }
  std::vector<FcbName> dos;
  std::vector<char> named;
  name_found(found, a.aliases, dos, named);
  a.slots.reserve(found.size() + 2);
  for (int k = 0; k < 2; ++k) {
    Slot s;
    s.host = k ? "/.." : "/.";
    s.present = true;
    s.dos.name.fill(' ');
    s.dos.name[0] = '.';
    if (k) s.dos.name[1] = '.';
    s.dos.attributes = kAttrDirectory;
    dos_stamp(a.self.st_mtim.tv_sec, s.dos.time, s.dos.date);
    a.slots.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!named[i]) continue;
    Slot s;
    s.present = true;
    fill_entry(s.dos, dos[i], found[i].st, found[i].host, false, 0);
    s.host = std::move(found[i].host);
    if (S_ISDIR(found[i].st.mode)) a.subdirs.push_back(uint32_t(a.slots.size()));
    a.slots.push_back(std::move(s));
  }
  a.by_name.resize(a.slots.size());
  for (uint32_t k = 0; k < a.by_name.size(); ++k) a.by_name[k] = k;
  std::sort(a.by_name.begin(), a.by_name.end(),
            [&](uint32_t x, uint32_t y) { return a.slots[x].dos.name < a.slots[y].dos.name; });
  // The listing is all that is kept: names and status go.
  a.names = {};
  a.stats = {};
  a.ok = {};
}

// A listing a worker read and built, taken without opening the directory
// here: only for a directory not listed before (no slots, no aliases), and
// only while the host directory is the one read, with the same time stamps.
// While the listing above it is known current from the watches (host_watch
// .cpp), the directory the worker opened its name in is still the one its
// path leads to: the name is looked up there, not the path from the root.
bool HostDrive::adopt_ahead(DirId dir) {
  if (!pool_ || dir == 0) return false;
  {
    const Dir& d = dirs_[dir];
    if (!d.whole || !d.slots.empty() || !d.aliases.empty()) return false;
  }
  std::shared_ptr<Ahead> a = take_ahead(dir);
  if (!a) return false;
  struct stat self {};
  bool found;
  if (a->parent && a->parent->fd >= 0 && watched(dirs_[dir].parent) == Watched::kCurrent)
    found = ::fstatat(a->parent->fd, a->name.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0;
  else
    found = ::fstatat(root_fd_, dirs_[dir].rel.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0;
  a->parent.reset();
  if (!found || !S_ISDIR(self.st_mode) || !ahead_fits(dir, *a, self)) {
    drop_watch(a->wd);
    return false;
  }
  Dir& d = dirs_[dir];
  d.slots = std::move(a->slots);
  d.by_name = std::move(a->by_name);
  d.aliases = std::move(a->aliases);
  for (int k = 0; k < 2; ++k) d.slots[k].dos.dir = k ? d.parent : dir;
  for (uint32_t k : a->subdirs) {
    DirId sub = intern_dir(dir, dirs_[dir].slots[k].host);
    dirs_[dir].slots[k].dos.dir = sub;
  }
  stamp_read(dirs_[dir], self, a->links);
  dirs_[dir].file_writes_at_read = a->file_writes;
  take_watch(dir, a->wd);
  // The subdirectories a worker left for later (the limits held) are wanted
  // now: the walk enters them next.
  read_ahead_below(dir, -1);
  return true;
}

// Takes the read-ahead entry of a directory off the table, waiting for a
// worker still reading it; null when there is none.
std::shared_ptr<HostDrive::Ahead> HostDrive::take_ahead(DirId dir) {
  if (!pool_) return nullptr;
  std::shared_ptr<Ahead> a;
  {
    std::lock_guard<std::mutex> lock(ahead_mutex_);
    auto it = ahead_by_rel_.find(dirs_[dir].rel);
    if (it == ahead_by_rel_.end()) return nullptr;
    a = std::move(it->second);
    ahead_by_rel_.erase(it);
  }
  int queued = Ahead::kQueued;
  if (a->state.compare_exchange_strong(queued, Ahead::kDone)) {
    a->failed = true;  // not started: read here instead
  } else {
    for (int s; (s = a->state.load(std::memory_order_acquire)) != Ahead::kDone;) a->state.wait(s);
  }
  ahead_entries_.fetch_sub(a->counted);
  return a;
}

// Whether a listing read ahead may stand for the directory as `self` shows
// it now.
bool HostDrive::ahead_fits(DirId dir, const Ahead& a, const struct stat& self) const {
  bool written =
      a.links ? file_writes_.load() != a.file_writes : dirs_[dir].last_file_write > a.file_writes;
  return !(a.failed || a.racy || written || a.writes != writes_ ||
           now_ns() - a.read_at_ns > 1000000000ull || a.self.st_dev != self.st_dev ||
           a.self.st_ino != self.st_ino || a.self.st_mtim.tv_sec != self.st_mtim.tv_sec ||
           a.self.st_mtim.tv_nsec != self.st_mtim.tv_nsec ||
           a.self.st_ctim.tv_sec != self.st_ctim.tv_sec ||
           a.self.st_ctim.tv_nsec != self.st_ctim.tv_nsec);
}

// Takes the read-ahead entry of a directory; returns it when it may stand
// for the directory as `self` shows it now.
std::shared_ptr<HostDrive::Ahead> HostDrive::claim_ahead(DirId dir, const struct stat& self) {
  std::shared_ptr<Ahead> a = take_ahead(dir);
  if (!a) return nullptr;
  a->parent.reset();
  if (!ahead_fits(dir, *a, self)) {
    drop_watch(a->wd);
    return nullptr;
  }
  return a;
}

}  // namespace pc::dos
