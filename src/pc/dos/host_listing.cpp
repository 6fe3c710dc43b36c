// The listing cache of a host directory drive: whole listings (names,
// status, DOS entries) and the freshness check that decides whether a held
// listing may still answer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "pc/dos/host_drive_class.h"
#include "pc/dos/host_mounts.h"

namespace pc::dos {

uint64_t HostDrive::now_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// A search that starts right after another in the same directory (the
// files pass and the "*." pass of a tree walk) reuses the listing when the
// host directory has not changed; otherwise a search reads it afresh.
bool HostDrive::fresh_enough(DirId dir) {
  const Dir& d = dirs_[dir];
  if (!d.loaded || d.trimmed || now_ns() - d.read_at_ns > 1000000000ull) return false;
  return unchanged(dir);
}

// A whole listing's search reached its end: the listing waits among the
// ended ones (a second pass over the same directory reuses it) and the
// oldest of those are trimmed, so what the drive holds does not grow with
// the files of a tree.
void HostDrive::search_ended(DirId dir) {
  Dir& d = dirs_[dir];
  if (dir == 0 || !d.whole || d.trimmed || d.finished_ticket != 0) return;
  d.finished_ticket = next_ticket_++;
  ended_.push_back(Ended{dir, d.finished_ticket, d.slots.size()});
  ended_slots_ += d.slots.size();
  while (ended_slots_ > options_.ended_listings && ended_.size() > 1) {
    Ended e = ended_.front();
    ended_.pop_front();
    ended_slots_ -= e.slots;
    Dir& old = dirs_[e.dir];
    if (old.finished_ticket != e.ticket) continue;  // searched again since
    old.finished_ticket = 0;
    trim(old);
  }
}

// Keeps only the subdirectories of a whole listing.
void HostDrive::trim(Dir& d) {
  if (!d.whole || d.trimmed) return;
  auto subdir = [](const Slot& s) {
    return s.present && (s.dos.attributes & kAttrDirectory) && s.dos.name[0] != '.';
  };
  std::vector<Slot> kept;
  kept.reserve(std::size_t(std::count_if(d.slots.begin(), d.slots.end(), subdir)));
  for (Slot& s : d.slots)
    if (subdir(s)) kept.push_back(std::move(s));
  let_go_slots(std::move(d.slots));
  d.slots = std::move(kept);
  d.by_name.resize(d.slots.size());
  for (uint32_t k = 0; k < d.by_name.size(); ++k) d.by_name[k] = k;
  std::sort(d.by_name.begin(), d.by_name.end(),
            [&](uint32_t a, uint32_t b) { return d.slots[a].dos.name < d.slots[b].dos.name; });
  d.by_name.shrink_to_fit();
  d.trimmed = true;
}

// Reads a directory again after a change. A streamed search goes on where
// it is (entries removed behind it do not move it): only the names are
// given again.
Error HostDrive::reread(DirId dir) {
  if (dirs_[dir].whole || dirs_[dir].fd < 0) return load(dir);
  return rename_streamed(dir);
}

Error HostDrive::find_slot(DirId dir, const FcbName& name, Slot& out) {
  if (dir >= dirs_.size()) return kPathNotFound;
  // A whole listing answers only while the host directory is unchanged
  // since it was read (a file removed or moved from outside is gone at
  // once); a streamed one asks the host for the name itself.
  bool fresh = false;
  if (!dirs_[dir].loaded || (dirs_[dir].whole && !unchanged(dir))) {
    if (Error e = reread(dir); e != kOk) return e;
    fresh = true;
  }
  for (;;) {
    Dir& d = dirs_[dir];
    if (d.whole) {
      auto it =
          std::lower_bound(d.by_name.begin(), d.by_name.end(), name,
                           [&](uint32_t k, const FcbName& n) { return d.slots[k].dos.name < n; });
      if (it == d.by_name.end() || !(d.slots[*it].dos.name == name)) {
        if (!d.trimmed) return kFileNotFound;
        // A trimmed listing holds only subdirectories: the rest is read again.
        if (Error e = load(dir); e != kOk) return e;
        fresh = true;
        continue;
      }
      out = d.slots[*it];
      return kOk;
    }
    bool found = false;
    if (Error e = find_streamed(dir, name, out, found); e != kOk) return e;
    if (found) return kOk;
    // The host answered for the exact name: only an alias of an entry
    // added since the names were given can still be missing.
    if (fresh || unchanged(dir)) return kFileNotFound;
    if (Error e = reread(dir); e != kOk) return e;
    fresh = true;
  }
}

// The overlay's own files: upper-case 8.3 names, hiding the install's.
void HostDrive::read_overlay(std::vector<Candidate>& found) {
  ::fstat(overlay_fd_, &overlay_seen_);  // before the read: a change during it shows later
  int fd = ::dup(overlay_fd_);
  DIR* dp = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dp) {
    if (fd >= 0) ::close(fd);
    return;
  }
  ::rewinddir(dp);
  while (struct dirent* de = ::readdir(dp)) {
    std::string n = de->d_name;
    FcbName f;
    if (!host_name_fits(n, f) || cp437_to_utf8(fcb_to_dotted(f)) != n) continue;
    Candidate c;
    c.host = n;
    if (!stat_at(overlay_fd_, n.c_str(), c.st) || !S_ISREG(c.st.mode)) continue;
    c.overlay = true;
    bool replaced = false;
    for (auto& old : found) {
      if (old.host == n && !old.presented) {
        old = c;
        replaced = true;
      }
    }
    bool presented_name = false;
    for (auto& [pf, host] : presented_) presented_name |= pf == f;
    if (!replaced && !presented_name) found.push_back(c);
  }
  ::closedir(dp);
}

bool HostDrive::writable_by_us(const HostStat& st) const {
  if (st.uid == uid_) return st.mode & S_IWUSR;
  if (st.gid == gid_) return st.mode & S_IWGRP;
  return st.mode & S_IWOTH;
}

// A host entry DOS shows: a directory, a regular file, or a symbolic link
// to a regular file beneath the root (then with the file's status).
bool HostDrive::shown(DirId dir, const std::string& host, HostStat& st) {
  if (S_ISLNK(st.mode)) {
    int fd = open_beneath(child_path(dir, host), O_PATH, 0);
    if (fd < 0) return false;
    struct stat s {};
    bool ok = ::fstat(fd, &s) == 0 && S_ISREG(s.st_mode);
    ::close(fd);
    if (ok) st = host_stat_of(s);
    return ok;
  }
  return S_ISREG(st.mode) || S_ISDIR(st.mode);
}

void HostDrive::fill_entry(DirEntry& e, const FcbName& name, const HostStat& st,
                           const std::string& host, bool presented, DirId sub) const {
  e = DirEntry{};
  e.name = name;
  dos_stamp(st.mtime, e.time, e.date);
  if (S_ISDIR(st.mode)) {
    e.attributes = kAttrDirectory;
    e.dir = sub;
  } else {
    e.attributes = kAttrArchive;
    e.size = st.size;
    if (!writable_by_us(st) || presented) e.attributes |= kAttrReadOnly;
  }
  if (!host.empty() && host[0] == '.') e.attributes |= kAttrHidden;
}

// "." (k = 0) or ".." (k = 1) of a subdirectory.
DirEntry HostDrive::dot_entry(DirId dir, int k, int64_t mtime) const {
  DirEntry e;
  e.name.fill(' ');
  e.name[0] = '.';
  if (k) e.name[1] = '.';
  e.attributes = kAttrDirectory;
  dos_stamp(mtime, e.time, e.date);
  e.dir = k ? dirs_[dir].parent : dir;
  return e;
}

// The status of every name of directory `dir`, on the worker threads too
// when there are many; symbolic links are resolved as shown() takes them.
void HostDrive::stat_all(DirId dir, int dfd, const std::vector<std::string>& names,
                         std::vector<HostStat>& stats, std::vector<char>& ok) {
  stats.assign(names.size(), HostStat{});
  ok.assign(names.size(), 0);
  const std::string& rel = dirs_[dir].rel;
  bool links = use_openat2_;
  auto one = [&](std::size_t i) {
    ok[i] = stat_at(dfd, names[i].c_str(), stats[i]);
    if (ok[i] && S_ISLNK(stats[i].mode)) {
      ok[i] = 2;  // a link: the listing follows writes anywhere
      if (links) resolve_link(rel, names[i], stats[i]);
    }
  };
  if (names.size() < kParallelStat || !pool_) {
    for (std::size_t i = 0; i < names.size(); ++i) one(i);
    return;
  }
  constexpr std::size_t kBlock = 64;
  pool_->parallel_for((names.size() + kBlock - 1) / kBlock, [&](std::size_t b) {
    std::size_t end = std::min(names.size(), (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) one(i);
  });
}

// The entries of a read whose status could not be taken, with the host's
// reason (asked again here, on the caller's thread: a rare case). A
// directory that may not be searched fails every entry with EACCES: it is
// named once, as itself (""). An entry whose status can be taken now was
// still left out of the listing read.
void HostDrive::failed_entries(int dfd, const std::vector<std::string>& names,
                               const std::vector<char>& ok,
                               std::vector<std::pair<std::string, int>>& out) {
  bool denied = false;
  for (std::size_t i = 0; i < names.size() && i < ok.size(); ++i) {
    if (ok[i]) continue;
    struct stat st {};
    int err = ::fstatat(dfd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EAGAIN : errno;
    if (err == EACCES) {
      if (!denied) out.emplace_back(std::string(), EACCES);
      denied = true;
      continue;
    }
    out.emplace_back(names[i], err);
  }
}

// The host's path of an entry of `dir` ("" for `dir` itself), as the drive
// was mounted.
std::string HostDrive::place_path(DirId dir, const std::string& host) const {
  std::string path = root_;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  };
  add(dirs_[dir].rel);
  add(host);
  return path;
}

void HostDrive::note_unreadable(DirId dir, const std::string& host, int err) {
  UnreadablePlace p;
  p.host_path = place_path(dir, host);
  p.host_errno = err;
  p.error = err == EIO ? kReadFault : from_errno(err, false);
  unreadable_.push_back(std::move(p));
}

bool HostDrive::take_unreadable(std::vector<UnreadablePlace>& out) {
  if (unreadable_.empty()) return false;
  for (auto& p : unreadable_) out.push_back(std::move(p));
  unreadable_.clear();
  return true;
}

bool HostDrive::same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool HostDrive::same_stamps(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

struct stat HostDrive::stamps_of(const Dir& d) {
  struct stat st {};
  st.st_dev = d.dev;
  st.st_ino = d.ino;
  st.st_mtim = d.mtime;
  st.st_ctim = d.ctime;
  return st;
}

// Whether a directory whose status was just taken may have changed since
// without its time stamps moving: a host stamps a change with a clock of
// coarse steps (a tick, or whole seconds where it keeps no nanoseconds),
// so a change within one step of the last one can carry the same stamp.
bool HostDrive::racy(const struct stat& st) {
  constexpr int64_t kFineStepNs = 20000000;      // covers a clock tick
  constexpr int64_t kCoarseStepNs = 2000000000;  // stamps of whole (even) seconds
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t age = (int64_t(now.tv_sec) - int64_t(st.st_ctim.tv_sec)) * 1000000000 +
                (int64_t(now.tv_nsec) - int64_t(st.st_ctim.tv_nsec));
  bool coarse = st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0;
  int64_t step = coarse ? kCoarseStepNs : kFineStepNs;
  return age < step && age > -step;
}

// Whether the host directory is the one of the last read, with the same
// time stamps (a file added, removed or renamed in it moves them): one
// status call, no open; or, once they proved it so, no event from the
// watches on it and on the directories above it since (host_watch.cpp).
bool HostDrive::unchanged(DirId dir) {
  Dir& d = dirs_[dir];
  if (d.writes_at_read != writes_.load() || d.racy) return false;
  if (d.last_file_write > d.file_writes_at_read ||
      (d.links && file_writes_.load() != d.file_writes_at_read))
    return false;
  switch (watched(dir)) {
    case Watched::kCurrent:
      return true;
    case Watched::kChanged:
      return false;
    case Watched::kUnknown:
      break;
  }
  struct stat st {};
  if (!stat_watched(dir, st)) return false;
  if (!same_stamps(st, stamps_of(d))) return false;
  if (overlaid(dir)) {
    struct stat o {};
    if (::fstat(overlay_fd_, &o) != 0 || !same_time(o.st_mtim, d.overlay_mtime) ||
        !same_time(o.st_ctim, d.overlay_ctime))
      return false;
  }
  d.verified = ++notify_seq_;
  return true;
}

void HostDrive::stamp_read(Dir& d, const struct stat& self, bool links) {
  d.loaded = true;
  d.dev = self.st_dev;
  d.ino = self.st_ino;
  d.mtime = self.st_mtim;
  d.ctime = self.st_ctim;
  d.racy = racy(self);
  if (overlay_fd_ >= 0 && &d == &dirs_[0]) {
    d.overlay_mtime = overlay_seen_.st_mtim;
    d.overlay_ctime = overlay_seen_.st_ctim;
    d.racy |= racy(overlay_seen_);
  }
  d.self_mtime = self.st_mtim.tv_sec;
  d.read_at_ns = now_ns();
  d.writes_at_read = writes_.load();
  d.file_writes_at_read = file_writes_.load();
  d.links = links;
  d.verified = 0;  // read anew: its stamps prove it current at the next check
  d.unwatchable = false;
}

bool HostDrive::sealed_device(uint64_t dev) const {
  return host_mounts().pseudo_type(dev) != nullptr ||
         (options_.one_file_system && dev != root_dev_);
}

// A directory the walk does not enter is listed as empty (its "." and ".."
// only), without a read of its entries; a mount point of another file system
// under one_file_system is named once. Takes dfd (closed) when it is one.
bool HostDrive::list_sealed(DirId dir, int dfd, const struct stat& self) {
  if (dir == 0 || !sealed_device(uint64_t(self.st_dev))) return false;
  if (auto a = claim_ahead(dir, self)) drop_watch(a->wd);
  ::close(dfd);
  std::vector<std::string> names;
  std::vector<HostStat> stats;
  std::vector<char> ok;
  build_whole(dir, self, names, stats, ok);
  if (options_.one_file_system && uint64_t(self.st_dev) != root_dev_ &&
      std::find(skipped_dirs_.begin(), skipped_dirs_.end(), dir) == skipped_dirs_.end()) {
    skipped_dirs_.push_back(dir);
    skipped_mounts_.push_back(root_ + (!root_.empty() && root_.back() == '/' ? "" : "/") +
                              dirs_[dir].rel);
  }
  return true;
}

bool HostDrive::take_skipped_mounts(std::vector<std::string>& out) {
  if (skipped_mounts_.empty()) return false;
  for (auto& p : skipped_mounts_) out.push_back(std::move(p));
  skipped_mounts_.clear();
  return true;
}

// Reads the host directory: a whole listing, or the names of a streamed one.
Error HostDrive::load(DirId dir) {
  if (dirs_[dir].trimmed) {
    // Read afresh, in the order of a first listing (the aliases stay).
    Dir& d = dirs_[dir];
    d.slots.clear();
    d.by_name.clear();
    d.trimmed = false;
  }
  dirs_[dir].unreadable.clear();
  if (adopt_ahead(dir)) return kOk;
  int dfd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_RDONLY, 0);
  if (dfd < 0) {
    search_errno_ = errno;
    return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : from_errno(errno, false);
  }
  struct stat self {};
  ::fstat(dfd, &self);
  if (list_sealed(dir, dfd, self)) return kOk;
  bool special = dir == 0 && (options_.program_drive || overlaid(0));
  std::vector<std::string> names;
  std::vector<HostStat> stats;
  std::vector<char> ok;
  // What a worker read ahead stands only for a directory never listed
  // (adopt_ahead); read here, it goes.
  if (auto a = claim_ahead(dir, self)) drop_watch(a->wd);
  auto reader = std::make_unique<DirReader>(dfd);
  const char* n = nullptr;
  while (reader->next(n)) {
    names.emplace_back(n);
    if (names.size() > whole_limit_ && !special) {
      names = {};
      start_stream(dir, dfd, std::move(reader), self);
      return kOk;
    }
  }
  std::vector<std::pair<std::string, int>> unreadable;
  if (reader->error() != 0) unreadable.emplace_back(std::string(), reader->error());
  stat_all(dir, dfd, names, stats, ok);
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) failed_entries(dfd, names, ok, unreadable);
  build_whole(dir, self, names, stats, ok);
  dirs_[dir].unreadable = std::move(unreadable);
  read_ahead_below(dir, dfd);
  ::close(dfd);
  return kOk;
}

// The DOS names of a listing's entries (`found`, in host-name order):
// presented names first, then exact upper-case 8.3 names, then the rest
// (upper-cased or aliased; `aliases` holds those given before and gets the
// new ones). An entry left without a name (named[i] = 0) is not shown.
void HostDrive::name_found(const std::vector<Candidate>& found, AliasTable& aliases,
                           std::vector<FcbName>& dos, std::vector<char>& named) {
  dos.assign(found.size(), FcbName{});
  named.assign(found.size(), 0);
  std::vector<FcbName> own;  // the names held as they stand
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!found[i].presented) continue;
    dos[i] = found[i].fixed;
    named[i] = 1;
    own.push_back(found[i].fixed);
  }
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  std::size_t fixed_count = own.size();
  NamePool odd;
  std::vector<std::size_t> odd_of;  // found[] of each odd item, in order
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (named[i]) continue;
    FcbName f;
    if (exact_name(found[i].host, f) &&
        !std::binary_search(own.begin(), own.begin() + std::ptrdiff_t(fixed_count), f)) {
      dos[i] = f;
      named[i] = 1;
      own.push_back(f);
    } else {
      odd.add(found[i].host);
      odd_of.push_back(i);
    }
  }
  std::sort(own.begin(), own.end());
  name_odd(odd, aliases,
           [&](const FcbName& f) { return std::binary_search(own.begin(), own.end(), f); });
  for (std::size_t k = 0; k < odd.items.size(); ++k) {
    if (!odd.items[k].named) continue;
    dos[odd_of[k]] = odd.items[k].name;
    named[odd_of[k]] = 1;
  }
}

// A whole listing: existing slots keep their place and their names, new
// host entries are appended with fresh names.
void HostDrive::build_whole(DirId dir, const struct stat& self, std::vector<std::string>& names,
                            std::vector<HostStat>& stats, std::vector<char>& ok) {
  std::vector<Candidate> found;
  found.reserve(names.size());
  bool links = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!ok[i]) continue;
    links |= ok[i] == 2 || S_ISLNK(stats[i].mode);
    Candidate c;
    c.host = std::move(names[i]);
    c.st = stats[i];
    if (!shown(dir, c.host, c.st)) continue;
    if (dir == 0 && options_.program_drive) {
      bool show = false;
      for (auto& [fcb, host] : presented_) {
        if (host == c.host) {
          c.presented = true;
          c.fixed = fcb;
          show = true;
        }
      }
      FcbName f;
      if (!show && !S_ISDIR(c.st.mode) && exact_name(c.host, f)) show = true;
      if (!show) continue;
    }
    found.push_back(std::move(c));
  }
  if (overlaid(dir)) read_overlay(found);
  auto by_host = [](const Candidate& a, const Candidate& b) { return a.host < b.host; };
  if (!std::is_sorted(found.begin(), found.end(), by_host))
    std::sort(found.begin(), found.end(), by_host);

  std::vector<FcbName> dos;
  std::vector<char> named;
  Dir* d = &dirs_[dir];
  name_found(found, d->aliases, dos, named);

  if (!d->whole) {
    close_stream(*d);
    d->slots.clear();
    d->odd = NamePool{};
    d->odd_by_name.clear();
    d->marks.clear();
    d->whole = true;
  }
  // The slots there are, by host name.
  std::vector<uint32_t> old(d->slots.size());
  for (uint32_t k = 0; k < old.size(); ++k) old[k] = k;
  std::sort(old.begin(), old.end(),
            [&](uint32_t a, uint32_t b) { return d->slots[a].host < d->slots[b].host; });
  for (auto& s : d->slots) s.present = false;
  auto add_slot = [&](const std::string& host) -> Slot& {
    auto it = std::lower_bound(old.begin(), old.end(), host, [&](uint32_t k, const std::string& h) {
      return d->slots[k].host < h;
    });
    if (it != old.end() && d->slots[*it].host == host) return d->slots[*it];
    d->slots.push_back(Slot{});
    d->slots.back().host = host;
    return d->slots.back();
  };
  if (dir != 0) {
    // "." and ".." lead every subdirectory, as on a FAT volume.
    for (int k = 0; k < 2; ++k) {
      Slot& s = add_slot(k ? "/.." : "/.");
      s.present = true;
      s.dos = dot_entry(dir, k, self.st_mtim.tv_sec);
    }
  }
  std::vector<DirId> subdirs;
  for (std::size_t i = 0; i < found.size(); ++i)
    if (named[i] && S_ISDIR(found[i].st.mode)) subdirs.push_back(intern_dir(dir, found[i].host));
  d = &dirs_[dir];  // interning may have moved the table
  std::size_t sub = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!named[i]) continue;
    const Candidate& c = found[i];
    Slot& s = add_slot(c.host);
    s.present = true;
    s.presented = c.presented;
    s.overlay = c.overlay;
    fill_entry(s.dos, dos[i], c.st, c.host, c.presented, S_ISDIR(c.st.mode) ? subdirs[sub++] : 0);
  }
  d->by_name.clear();
  for (uint32_t k = 0; k < d->slots.size(); ++k)
    if (d->slots[k].present) d->by_name.push_back(k);
  std::sort(d->by_name.begin(), d->by_name.end(),
            [&](uint32_t a, uint32_t b) { return d->slots[a].dos.name < d->slots[b].dos.name; });
  stamp_read(*d, self, links);
}

}  // namespace pc::dos
