// Listings of a host directory drive read ahead on the worker threads: the
// directories a tree walk enters next, opened beneath the root.
//
// A depth-first walk enters a directory's subdirectories in host-name order
// right after listing it, so the directories it needs next are the first in
// the order of walk_key(). The workers read the queued directories in that
// order, and hold at most a window of listings not taken yet; when one that
// comes earlier is queued while the window is full, the furthest listing is
// let go (queued again) for it. Listings of directories the walk passed go.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/dos/host_drive_class.h"

namespace pc::dos {

// The place of a directory in a depth-first walk that enters subdirectories
// in host-name order: its path with each separator made the lowest byte, so
// that "a/b" (below "a") sorts before "a.x".
std::string HostDrive::walk_key(const std::string& rel) {
  std::string key = rel;
  std::replace(key.begin(), key.end(), '/', '\0');
  return key;
}

// A new entry for the table. Not made with its count: the directories that
// know their entry hold a weak pointer to it, which would keep an entry
// let go (and all it read) in memory until the walk comes to them.
std::shared_ptr<HostDrive::Ahead> HostDrive::new_ahead() {
  return std::shared_ptr<Ahead>(new Ahead);
}

// Whether the listings held (read or being read, not taken) fill the window
// (ahead_mutex_ held); `resume`: whether they are below its low mark.
bool HostDrive::ahead_window_full(bool resume) const {
  std::size_t held = ahead_by_key_.size() - ahead_queued_.size();
  if (resume) return ahead_entries_ >= kAheadResume || held >= kAheadHeldResume;
  return ahead_entries_ >= kAheadWindow || held >= kAheadHeld;
}

// How many more workers are to take queued directories (ahead_mutex_ held):
// one per queued directory no worker is woken for yet (`self`: the caller
// takes one next), while the workers are not all at it and the held
// listings are below the window's low mark (`anyway`: a worker makes room;
// between the marks the workers at it go on, no more are woken). They are
// counted as started.
std::size_t HostDrive::ahead_tokens_wanted(bool anyway, bool self) {
  if (ahead_stop_ || (!anyway && ahead_window_full(true))) return 0;
  static const std::size_t workers = ReadAhead::workers();
  std::size_t spoken = ahead_woken_ + (self ? 1 : 0);
  if (ahead_tokens_ >= workers || ahead_queued_.size() <= spoken) return 0;
  std::size_t n = std::min(ahead_queued_.size() - spoken, workers - ahead_tokens_);
  ahead_parked_ = false;
  ahead_tokens_ += n;
  ahead_woken_ += n;
  return n;
}

void HostDrive::push_ahead_tokens(std::size_t n) {
  if (n == 0) return;
  std::vector<std::function<void()>> tasks(n, [this] { ahead_worker(); });
  // Through the pointer taken at the start: a worker may get here while the
  // drive lets the pool go (which then queues nothing more).
  ahead_pool_->push_front(std::move(tasks));
}

// The furthest listing held goes back to the queue while a directory the walk
// enters before it waits and the window is full (ahead_mutex_ held); false
// when there is none to let go.
bool HostDrive::evict_furthest() {
  for (;;) {
    if (ahead_done_.empty() || ahead_queued_.empty()) return false;
    auto last = std::prev(ahead_done_.end());
    if (!(ahead_queued_.begin()->first < last->first)) return false;
    int done = Ahead::kDone;
    if (last->second->state.compare_exchange_strong(done, Ahead::kGone)) break;
    // Taken by the walk meanwhile: the walk clears the table of it later.
    last->second->in_done = false;
    ahead_garbage_.push_back(std::move(last->second));
    ahead_done_.erase(last);
  }
  auto node = ahead_done_.extract(std::prev(ahead_done_.end()));
  node.mapped()->in_done = false;
  Ahead& far = *node.mapped();
  ahead_entries_.fetch_sub(far.counted);
  far.counted = 0;
  auto again = new_ahead();
  again->writes = far.writes;
  again->rel = far.rel;
  again->parent = far.parent;
  again->name = far.name;
  again->old_wd = far.wd;  // the same directory read again keeps its watch
  ahead_garbage_.push_back(std::move(node.mapped()));
  ahead_by_key_[node.key()] = again;
  node.mapped() = std::move(again);
  ahead_queued_.insert(std::move(node));
  return true;
}

// On a worker thread: reads the queued directories the walk enters first,
// one after another, until none is queued or the window is full; frees what
// the walk let go of on the way.
void HostDrive::ahead_worker() {
  std::shared_ptr<Ahead> done;
  AheadMap::node_type node;
  {
    std::lock_guard<ShortMutex> lock(ahead_mutex_);
    --ahead_woken_;
  }
  for (;;) {
    std::shared_ptr<Ahead> a;
    std::vector<std::shared_ptr<Ahead>> garbage;
    std::vector<std::vector<Slot>> trimmed;
    {
      std::lock_guard<ShortMutex> lock(ahead_mutex_);
      if (done) finish_ahead(*done, std::move(node));
      garbage.swap(ahead_garbage_);
      trimmed.swap(ahead_trimmed_);
      while (!ahead_stop_ && !ahead_queued_.empty()) {
        if (ahead_window_full(false) && !evict_furthest()) {
          ahead_parked_ = true;
          break;
        }
        node = ahead_queued_.extract(ahead_queued_.begin());
        int queued = Ahead::kQueued;
        if (node.mapped()->state.compare_exchange_strong(queued, Ahead::kRunning)) {
          a = node.mapped();
          break;
        }
        node = {};
      }
      if (!a) --ahead_tokens_;
    }
    if (done) done->state.notify_all();
    done.reset();
    garbage.clear();
    trimmed.clear();
    if (!a) return;
    run_ahead(*a);
    done = std::move(a);
  }
}

// A directory's read ended (ahead_mutex_ held): its fields may be read, and
// it is held among the listings read unless the walk took or passed it.
void HostDrive::finish_ahead(Ahead& a, AheadMap::node_type node) {
  if (a.old_wd >= 0 && a.old_wd != a.wd) ahead_unwatch_.push_back(a.old_wd);
  if (a.old_wd >= 0 && a.old_wd == a.wd) --watches_;  // counted when first added
  a.old_wd = -1;
  if (a.dropped) {
    // Passed by the walk while read: its entries are held no more, its
    // watch goes on the walk's thread.
    ahead_entries_.fetch_sub(a.counted);
    a.counted = 0;
    if (a.wd >= 0) ahead_unwatch_.push_back(a.wd);
    a.wd = -1;
    a.failed = true;
    a.state.store(Ahead::kGone, std::memory_order_release);
    return;
  }
  // Its fields are all written: from here on the walk may take it.
  a.state.store(Ahead::kDone, std::memory_order_release);
  // The workers read in walk order: the one read last mostly goes last.
  if (!a.taken) {
    a.done_at = ahead_done_.insert(ahead_done_.end(), std::move(node));
    a.in_done = true;
  }
}

// Queues the subdirectories of a whole listing to be read by the worker
// threads (those not queued yet: the limits held when it was read ahead).
void HostDrive::read_ahead_below(DirId dir, int dfd) {
  if (!pool_ || !use_openat2_) return;
  std::vector<std::pair<std::string, const Slot*>> subs;
  for (const Slot& s : dirs_[dir].slots)
    if (s.present && (s.dos.attributes & kAttrDirectory) && s.dos.name[0] != '.')
      subs.emplace_back(walk_key(dirs_[s.dos.dir].rel), &s);
  if (subs.empty()) return;
  // The subdirectories are opened in the directory itself (one lookup
  // each, not a walk from the root), while few descriptors are held so.
  std::shared_ptr<SharedFd> parent;
  std::size_t tokens;
  {
    FirstLock lock(ahead_mutex_);
    for (auto& [key, s] : subs) {
      if (ahead_by_key_.size() >= kAheadDirs) break;
      if (auto it = ahead_by_key_.find(key); it != ahead_by_key_.end()) {
        dirs_[s->dos.dir].ahead = it->second;
        continue;
      }
      auto a = new_ahead();
      a->writes = writes_.load();
      a->rel = dirs_[s->dos.dir].rel;
      if (!parent) parent = share_fd(dfd, stamps_of(dirs_[dir]), true);
      if (parent && parent->fd >= 0) {
        a->parent = parent;
        a->name = s->host;
      }
      dirs_[s->dos.dir].ahead = a;
      ahead_by_key_.emplace(key, a);
      ahead_queued_.emplace(std::move(key), std::move(a));
    }
    tokens = ahead_tokens_wanted(false, false);
  }
  push_ahead_tokens(tokens);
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

// On a worker thread, the directory taken off the queue.
void HostDrive::run_ahead(Ahead& a) {
  // Before anything is read: a write through the drive from here on may or
  // may not show in what this read sees (so the listing will not stand).
  a.writes = writes_.load();
  a.file_writes = file_writes_.load();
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
    return;
  }
  // Watched before anything is read: a change after the read raises an event.
  a.lost_at = overflows_.load();
  a.wd = watch_read(int(fd));
  ::fstat(int(fd), &a.self);
  if (sealed_device(uint64_t(a.self.st_dev))) {
    // Never read: the walk lists it as empty itself (load).
    a.failed = true;
    ::close(int(fd));
    a.read_at_ns = now_ns();
    return;
  }
  // Kept for the walk's check and for opening the subdirectories in it.
  a.own = share_fd(int(fd), a.self, false);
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
    // The directories below go to the other workers while this one names
    // and builds the listing.
    ahead_of_children(a);
    // An entry whose status could not be taken, or a read broken off: the
    // walk reads the directory itself and names what it could not read.
    if (reader->error() != 0 || std::find(a.ok.begin(), a.ok.end(), 0) != a.ok.end())
      a.failed = true;
  }
  // The descriptor is closed once: by its holder when one took it.
  if (!a.own)
    ::close(int(fd));
  else if (a.failed)
    a.own.reset();
  a.read_at_ns = now_ns();
  a.racy = racy(a.self);
  if (!a.failed && !a.racy) build_ahead(a);
}

int HostDrive::shared_fd_budget() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  rlim_t room = r.rlim_cur > kOwnDescriptors ? r.rlim_cur - kOwnDescriptors : 0;
  return int(std::min<rlim_t>(room, kHeldDirectories));
}

// `fd` (a copy of it, or itself: the shared one closes it) held open for
// the directories to be opened in it, and for the walk's check of the
// directory when it takes its listing; null once the read-ahead holds its
// budget of them. `seen`: the directory's status when it was read.
std::shared_ptr<HostDrive::SharedFd> HostDrive::share_fd(int fd, const struct stat& seen,
                                                         bool copy) {
  if (fd < 0 || shared_fds_ >= shared_fd_budget_) return nullptr;
  auto shared = std::make_shared<SharedFd>();
  shared->fd = copy ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
  shared->seen = seen;
  shared->count = &shared_fds_;
  ++shared_fds_;
  return shared;
}

// On a worker thread: the subdirectories of a directory just read ahead are
// queued in their turn (the walk enters them next), while the table has room.
void HostDrive::ahead_of_children(Ahead& a) {
  // The queue's nodes are made here and spliced in under the lock.
  AheadMap below;
  for (std::size_t i = 0; i < a.names.size(); ++i) {
    if (!a.ok[i] || !S_ISDIR(a.stats[i].mode)) continue;
    auto c = new_ahead();
    c->writes = a.writes;
    c->rel = a.rel.empty() ? a.names[i] : a.rel + "/" + a.names[i];
    if (a.own && a.own->fd >= 0) {
      c->parent = a.own;
      c->name = a.names[i];
    }
    below.emplace(walk_key(c->rel), std::move(c));
  }
  if (below.empty()) return;
  std::size_t tokens = 0;
  {
    std::lock_guard<ShortMutex> lock(ahead_mutex_);
    if (ahead_by_key_.size() + below.size() <= kAheadDirs) {
      a.below_queued = true;
      a.kids.reserve(below.size());
      std::size_t prefix = a.rel.empty() ? 0 : a.rel.size() + 1;
      // Those on the table already stay as they are. They come in walk
      // order, mostly side by side on the table: each is put in after the
      // one before.
      auto at = ahead_by_key_.lower_bound(below.begin()->first);
      auto queued_at = ahead_queued_.lower_bound(below.begin()->first);
      for (auto it = below.begin(); it != below.end();) {
        auto next = std::next(it);
        std::size_t had = ahead_by_key_.size();
        auto placed = ahead_by_key_.emplace_hint(at, it->first, it->second);
        a.kids.emplace_back(placed->second->rel.substr(prefix), placed->second);
        at = std::next(placed);
        if (ahead_by_key_.size() != had)
          queued_at = std::next(ahead_queued_.insert(queued_at, below.extract(it)));
        it = next;
      }
      tokens = ahead_tokens_wanted(false, true);
    }
  }
  push_ahead_tokens(tokens);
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
// only while the host directory is the one read, unchanged since (its watch
// had no event, or it has the same time stamps).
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
  if (!opened_in_listed_parent(dir, *a)) {
    found = ::fstatat(root_fd_, dirs_[dir].rel.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0;
  } else if (watched_since_read(*a)) {
    self = a->self;  // unchanged since its read
    found = true;
  } else if (a->own) {
    found = ::fstat(a->own->fd, &self) == 0;
  } else {
    found = ::fstatat(a->parent->fd, a->name.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (!found || !S_ISDIR(self.st_mode) || !ahead_fits(dir, *a, self)) {
    drop_watch(a->wd);
    let_go(std::move(a));
    return false;
  }
  Dir& d = dirs_[dir];
  d.slots = std::move(a->slots);
  d.by_name = std::move(a->by_name);
  d.aliases = std::move(a->aliases);
  for (int k = 0; k < 2; ++k) d.slots[k].dos.dir = k ? d.parent : dir;
  // Both in host-name order: each subdirectory finds its entry on the
  // read-ahead table on the way.
  std::size_t kid = 0;
  for (uint32_t k : a->subdirs) {
    const std::string& host = dirs_[dir].slots[k].host;
    DirId sub = intern_dir(dir, host);
    dirs_[dir].slots[k].dos.dir = sub;
    while (kid < a->kids.size() && a->kids[kid].first < host) ++kid;
    if (kid < a->kids.size() && a->kids[kid].first == host) dirs_[sub].ahead = a->kids[kid].second;
  }
  stamp_read(dirs_[dir], self, a->links);
  dirs_[dir].file_writes_at_read = a->file_writes;
  take_watch(dir, a->wd);
  // The subdirectories a worker left for later (the table was full) are
  // wanted now: the walk enters them next.
  if (!a->below_queued) read_ahead_below(dir, -1);
  let_go(std::move(a));
  return true;
}

// Whether a listing read ahead was opened in its parent directory as the
// walk's listing of that directory shows it now: the same directory, read
// with the same stamps, known current by the watches. Its entries have then
// not changed since before the open, so the name still leads to the
// directory opened, and that directory's own status tells whether the
// listing still stands.
bool HostDrive::opened_in_listed_parent(DirId dir, const Ahead& a) {
  if (!a.parent || a.parent->fd < 0) return false;
  DirId up = dirs_[dir].parent;
  return dirs_[up].loaded && same_stamps(stamps_of(dirs_[up]), a.parent->seen) &&
         watched(up) == Watched::kCurrent;
}

// What is left of a listing the walk took goes to a worker to be freed,
// many at a time (on the walk's thread).
void HostDrive::let_go(std::shared_ptr<Ahead> a) {
  let_go_.push_back(std::move(a));
  if (let_go_.size() < kLetGoBatch) return;
  std::size_t tokens = 0;
  {
    FirstLock lock(ahead_mutex_);
    for (auto& g : let_go_) ahead_garbage_.push_back(std::move(g));
    // No worker at the queue frees it on the way: one is woken for it.
    if (ahead_tokens_ == 0 && ahead_garbage_.size() >= 4 * kLetGoBatch && !ahead_stop_) {
      ++ahead_tokens_;
      ++ahead_woken_;
      tokens = 1;
    }
  }
  let_go_.clear();
  push_ahead_tokens(tokens);
}

// A listing read off the listings held (ahead_mutex_ held).
void HostDrive::leave_done(Ahead& a) {
  if (!a.in_done) return;
  ahead_done_.erase(a.done_at);
  a.in_done = false;
}

// The slots a trim let go of go to a worker to be freed, many at a time (on
// the walk's thread); without workers they go here.
void HostDrive::let_go_slots(std::vector<Slot> slots) {
  if (!pool_) return;
  trimmed_slots_ += slots.size();
  trimmed_.push_back(std::move(slots));
  if (trimmed_.size() < kLetGoBatch && trimmed_slots_ < kAheadWindow / 4) return;
  trimmed_slots_ = 0;
  std::size_t tokens = 0;
  {
    FirstLock lock(ahead_mutex_);
    for (auto& t : trimmed_) ahead_trimmed_.push_back(std::move(t));
    // No worker at the queue frees them on the way: one is woken for it.
    if (ahead_tokens_ == 0 && !ahead_stop_) {
      ++ahead_tokens_;
      ++ahead_woken_;
      tokens = 1;
    }
  }
  trimmed_.clear();
  push_ahead_tokens(tokens);
}

// The directories a depth-first walk passed (before `key` in its order) go
// off the table (ahead_mutex_ held): the walk does not come back to them.
void HostDrive::drop_passed(const std::string& key, std::vector<std::shared_ptr<Ahead>>& gone) {
  auto end = ahead_by_key_.lower_bound(key);
  for (auto it = ahead_by_key_.begin(); it != end; ++it) {
    Ahead& a = *it->second;
    int state = Ahead::kQueued;
    if (a.state.compare_exchange_strong(state, Ahead::kGone)) {
      a.failed = true;
      ahead_queued_.erase(it->first);
      if (a.old_wd >= 0) ahead_unwatch_.push_back(a.old_wd);
    } else if (state == Ahead::kDone &&
               a.state.compare_exchange_strong(state, Ahead::kGone, std::memory_order_acquire)) {
      leave_done(a);
      ahead_entries_.fetch_sub(a.counted);
      a.counted = 0;
      gone.push_back(std::move(it->second));
      continue;
    } else if (state == Ahead::kTaken) {
      leave_done(a);  // taken without the lock: the walk holds it
    } else {
      a.dropped = true;  // its worker lets its entries go
    }
    ahead_garbage_.push_back(std::move(it->second));
  }
  ahead_by_key_.erase(ahead_by_key_.begin(), end);
}

// Takes the read-ahead entry of a directory off the table, waiting for a
// worker still reading it; null when there is none.
std::shared_ptr<HostDrive::Ahead> HostDrive::take_ahead(DirId dir) {
  if (!pool_) return nullptr;
  if (auto a = take_known_ahead(dir)) return a;
  std::shared_ptr<Ahead> a;
  std::vector<std::shared_ptr<Ahead>> gone;
  std::vector<int> unwatch;
  bool late = false;
  std::string key = walk_key(dirs_[dir].rel);
  {
    FirstLock lock(ahead_mutex_);
    taken_uncleared_ = 0;  // the table is cleared of those before this one here
    drop_passed(key, gone);
    unwatch.swap(ahead_unwatch_);
    auto it = ahead_by_key_.find(key);
    if (it != ahead_by_key_.end()) {
      a = std::move(it->second);
      ahead_by_key_.erase(it);
      a->taken = true;
      int state = Ahead::kQueued;
      if (a->state.compare_exchange_strong(state, Ahead::kDone)) {
        late = true;
        a->failed = true;  // not started: read here instead
        ahead_queued_.erase(key);
        if (a->old_wd >= 0) ahead_unwatch_.push_back(a->old_wd);
      } else if (state == Ahead::kDone) {
        leave_done(*a);
      } else if (state == Ahead::kTaken) {
        // Taken before, without the lock: nothing is left of it to take.
        leave_done(*a);
        ahead_garbage_.push_back(std::move(a));
      }
    }
  }
  for (int wd : unwatch) drop_watch(wd);
  for (auto& g : gone) {
    drop_watch(g->wd);
    g->parent.reset();
  }
  if (a) {
    for (int s; (s = a->state.load(std::memory_order_acquire)) == Ahead::kRunning;)
      a->state.wait(s);
    // Taken here: no other way to it takes it again.
    a->state.store(Ahead::kTaken, std::memory_order_relaxed);
    ahead_entries_.fetch_sub(a->counted);
    a->counted = 0;
  }
  // The workers stopped at the full window are woken when the walk took
  // enough; otherwise the lock is not taken again.
  if (gone.empty() && !late && !ahead_parked_.load(std::memory_order_relaxed)) return a;
  std::size_t tokens = 0;
  {
    FirstLock lock(ahead_mutex_);
    for (auto& g : gone) ahead_garbage_.push_back(std::move(g));
    // Past the window's low mark the workers read on; a directory wanted
    // before it was read means the window holds listings further on than
    // the walk is: the workers make room for the directories before them.
    tokens = ahead_tokens_wanted(late, false);
  }
  push_ahead_tokens(tokens);
  return a;
}

// The listing read ahead for a directory through its entry on the table,
// known from the listing above it, when it is read and nothing took it or
// let it go: taken without the table's lock (it stays on the table until
// the walk next clears the table of what it took and passed).
std::shared_ptr<HostDrive::Ahead> HostDrive::take_known_ahead(DirId dir) {
  std::shared_ptr<Ahead> a = dirs_[dir].ahead.lock();
  dirs_[dir].ahead.reset();
  if (!a || a->rel != dirs_[dir].rel) return nullptr;
  int done = Ahead::kDone;
  if (!a->state.compare_exchange_strong(done, Ahead::kTaken, std::memory_order_acquire))
    return nullptr;
  ahead_entries_.fetch_sub(a->counted);
  a->counted = 0;
  last_taken_ = dir;
  // Workers stopped at the full window go on once it is cleared below its
  // low mark, a batch at a time. (A directory the walk wants unread wakes
  // them at once.)
  if (++taken_uncleared_ >= kTakenBatch) clear_taken();
  return a;
}

// The table cleared of the listings taken without its lock and of those the
// walk passed (before the last one taken, in walk order).
void HostDrive::clear_taken() {
  if (taken_uncleared_ == 0) return;
  taken_uncleared_ = 0;
  std::string key = walk_key(dirs_[last_taken_].rel);
  std::vector<std::shared_ptr<Ahead>> gone;
  std::vector<int> unwatch;
  std::size_t tokens;
  {
    FirstLock lock(ahead_mutex_);
    if (auto it = ahead_by_key_.find(key);
        it != ahead_by_key_.end() && it->second->state.load() == Ahead::kTaken) {
      leave_done(*it->second);
      ahead_garbage_.push_back(std::move(it->second));
      ahead_by_key_.erase(it);
    }
    drop_passed(key, gone);
    unwatch.swap(ahead_unwatch_);
    for (auto& g : gone) ahead_garbage_.push_back(g);
    tokens = ahead_tokens_wanted(false, false);
  }
  for (int wd : unwatch) drop_watch(wd);
  for (auto& g : gone) drop_watch(g->wd);
  push_ahead_tokens(tokens);
}

// Whether a listing read ahead may stand for the directory as `self` shows
// it now.
bool HostDrive::ahead_fits(DirId dir, const Ahead& a, const struct stat& self) const {
  bool written =
      a.links ? file_writes_.load() != a.file_writes : dirs_[dir].last_file_write > a.file_writes;
  return !(a.failed || a.racy || written || a.writes != writes_.load() ||
           now_ns() - a.read_at_ns > 1000000000ull || !same_stamps(a.self, self));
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
