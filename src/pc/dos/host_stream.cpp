// Directories of a host directory drive too large to hold whole: a names
// pass, then windows of the host's own order read as the search reaches them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/dos/host_drive_class.h"

namespace pc::dos {

// ---- streamed directories ----

void HostDrive::close_stream(Dir& d) {
  d.reader.reset();
  if (d.fd >= 0) ::close(d.fd);
  d.fd = -1;
}

// The names pass of a streamed directory: reads every host name once (no
// status), keeps the entries whose DOS name is not their host name and
// gives them names, and notes where each window of the listing starts.
void HostDrive::name_pass(DirId dir, int dfd, DirReader& reader) {
  reader.seek(0);
  NamePool odd;
  std::vector<std::pair<uint32_t, uint64_t>> marks;
  // The names held as they stand, as bits of a fixed filter: a clear bit
  // says the host has no entry of that name without asking it.
  constexpr std::size_t kFilterBits = 1u << 20;
  std::vector<uint64_t> filter(kFilterBits / 64, 0);
  auto bit = [](const FcbName& f) {
    uint64_t h = 1469598103934665603ull;
    for (char c : f) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return std::size_t(h % kFilterBits);
  };
  uint32_t count = 0;
  const char* n = nullptr;
  for (;;) {
    uint64_t at = reader.offset();
    if (!reader.next(n)) break;
    if (count % whole_limit_ == 0) marks.push_back({count, at});
    ++count;
    FcbName f;
    if (exact_name(n, f)) {
      std::size_t b = bit(f);
      filter[b / 64] |= uint64_t(1) << (b % 64);
    } else {
      odd.add(n);
    }
  }
  odd.sort();
  Dir& d = dirs_[dir];
  // Whether the host holds an entry of that name as it stands.
  name_odd(odd, d.aliases, [&](const FcbName& f) {
    std::size_t b = bit(f);
    if (!(filter[b / 64] >> (b % 64) & 1)) return false;
    HostStat st;
    return stat_at(dfd, cp437_to_utf8(fcb_to_dotted(f)).c_str(), st);
  });
  d.odd = std::move(odd);
  d.odd.bytes.shrink_to_fit();
  d.odd.items.shrink_to_fit();
  d.odd_by_name.clear();
  for (uint32_t k = 0; k < d.odd.items.size(); ++k)
    if (d.odd.items[k].named) d.odd_by_name.push_back(k);
  std::sort(d.odd_by_name.begin(), d.odd_by_name.end(),
            [&](uint32_t a, uint32_t b) { return d.odd.items[a].name < d.odd.items[b].name; });
  if (marks.empty()) marks.push_back({0, 0});
  d.marks = std::move(marks);
}

void HostDrive::start_stream(DirId dir, int dfd, std::unique_ptr<DirReader> reader,
                             const struct stat& self) {
  Dir& d = dirs_[dir];
  close_stream(d);
  d.whole = false;
  d.slots.clear();
  d.slots.shrink_to_fit();
  d.by_name.clear();
  d.by_name.shrink_to_fit();
  name_pass(dir, dfd, *reader);
  d.fd = dfd;
  d.reader = std::move(reader);
  d.fd_next = ~0u;  // not at a known entry: the first window seeks
  d.win_base = 0;
  stamp_read(d, self);
}

// Gives a streamed directory's names again (the aliases given before stay)
// without moving its stream.
Error HostDrive::rename_streamed(DirId dir) {
  Dir& d = dirs_[dir];
  int dfd = open_beneath(d.rel, O_DIRECTORY | O_RDONLY, 0);
  if (dfd < 0)
    return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : from_errno(errno, false);
  struct stat self {};
  ::fstat(dfd, &self);
  auto again = std::make_unique<DirReader>(dfd);
  auto marks = std::move(d.marks);
  name_pass(dir, dfd, *again);
  dirs_[dir].marks = std::move(marks);  // the offsets of this stream
  ::close(dfd);
  stamp_read(dirs_[dir], self);
  return kOk;
}

const Named* HostDrive::odd_by_host(const Dir& d, const std::string& host) const {
  const Named* o = d.odd.find(host);
  return o && o->named ? o : nullptr;
}

// Makes the window hold raw entry r (or end before it at the end).
Error HostDrive::window(DirId dir, uint32_t r) {
  Dir* d = &dirs_[dir];
  if (r >= d->win_base && r - d->win_base < d->slots.size()) return kOk;
  if (d->fd < 0 || d->fd_next == ~0u || r < d->fd_next) {
    if (d->fd < 0) {
      int dfd = open_beneath(d->rel, O_DIRECTORY | O_RDONLY, 0);
      if (dfd < 0) return errno == ENOENT ? kPathNotFound : from_errno(errno, false);
      d->fd = dfd;
      d->reader = std::make_unique<DirReader>(dfd);
    }
    auto m = std::upper_bound(
        d->marks.begin(), d->marks.end(), r,
        [](uint32_t v, const std::pair<uint32_t, uint64_t>& p) { return v < p.first; });
    if (m != d->marks.begin()) --m;
    if (!d->reader->seek(m->second)) return kReadFault;
    d->fd_next = m->first;
  }
  for (;;) {
    bool end = read_window(dir);
    d = &dirs_[dir];
    if (r - d->win_base < d->slots.size() && r >= d->win_base) return kOk;
    if (end) {
      close_stream(*d);
      d->slots.clear();
      d->win_base = d->fd_next;
      d->fd_next = ~0u;
      return kOk;
    }
  }
}

// Reads the next window of a streamed directory; true at the end.
bool HostDrive::read_window(DirId dir) {
  Dir* d = &dirs_[dir];
  std::vector<std::string> names;
  names.reserve(whole_limit_);
  uint32_t base = d->fd_next;
  bool end = false;
  const char* n = nullptr;
  while (names.size() < whole_limit_) {
    uint64_t at = d->reader->offset();
    if (!d->reader->next(n)) {
      end = true;
      if (int err = d->reader->error(); err != 0) note_unreadable(dir, std::string(), err);
      break;
    }
    uint32_t idx = d->fd_next++;
    if (idx % whole_limit_ == 0 && (d->marks.empty() || d->marks.back().first < idx))
      d->marks.push_back({idx, at});
    names.emplace_back(n);
  }
  std::vector<HostStat> stats;
  std::vector<char> ok;
  stat_all(dir, d->fd, names, stats, ok);
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
    // Named as the search reaches them, a window at a time; a directory
    // that may not be searched once a search.
    std::vector<std::pair<std::string, int>> failed;
    failed_entries(d->fd, names, ok, failed);
    for (const auto& [host, err] : failed) {
      if (host.empty() && err == EACCES) {
        if (d->denied_noted) continue;
        d->denied_noted = true;
      }
      note_unreadable(dir, host, err);
    }
  }
  std::vector<FcbName> dos(names.size());
  std::vector<char> named(names.size(), 0);
  bool renamed = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!ok[i]) continue;
    if (exact_name(names[i], dos[i])) {
      named[i] = 1;
      continue;
    }
    const Named* o = odd_by_host(*d, names[i]);
    if (!o && !renamed) {
      // Added since the names were given: give them again.
      renamed = true;
      rename_streamed(dir);
      d = &dirs_[dir];
      o = odd_by_host(*d, names[i]);
    }
    if (o) {
      dos[i] = o->name;
      named[i] = 1;
    }
  }
  std::vector<DirId> subs(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!named[i] || !shown(dir, names[i], stats[i])) {
      named[i] = 0;
      continue;
    }
    if (S_ISDIR(stats[i].mode)) subs[i] = intern_dir(dir, names[i]);
  }
  d = &dirs_[dir];
  d->win_base = base;
  d->slots.assign(names.size(), Slot{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!named[i]) continue;
    Slot& s = d->slots[i];
    s.present = true;
    fill_entry(s.dos, dos[i], stats[i], names[i], false, subs[i]);
    s.host = std::move(names[i]);
  }
  return end;
}

Error HostDrive::next_streamed(DirId dir, uint32_t index, uint64_t& cursor, DirEntry& out) {
  uint32_t dots = dir != 0 ? 2 : 0;
  if (index < dots) {
    out = dot_entry(dir, int(index), dirs_[dir].self_mtime);
    cursor = uint64_t(dir) << 32 | (index + 1);
    return kOk;
  }
  for (;;) {
    uint32_t r = index - dots;
    if (Error e = window(dir, r); e != kOk) return e;
    Dir& d = dirs_[dir];
    if (r < d.win_base || r - d.win_base >= d.slots.size()) {
      cursor = uint64_t(dir) << 32 | index;
      return kNoMoreFiles;
    }
    const Slot& s = d.slots[r - d.win_base];
    ++index;
    if (s.present) {
      out = s.dos;
      cursor = uint64_t(dir) << 32 | index;
      return kOk;
    }
  }
}

// One name of a streamed directory, asked of the host directly.
Error HostDrive::find_streamed(DirId dir, const FcbName& name, Slot& out, bool& found) {
  found = false;
  Dir& d = dirs_[dir];
  if (dir != 0 && name[0] == '.') {
    FcbName dot, dotdot;
    dot.fill(' ');
    dot[0] = '.';
    dotdot = dot;
    dotdot[1] = '.';
    if (name == dot || name == dotdot) {
      out = Slot{};
      out.host = name == dot ? "/." : "/..";
      out.present = true;
      out.dos = dot_entry(dir, name == dot ? 0 : 1, d.self_mtime);
      found = true;
      return kOk;
    }
  }
  std::string host;
  auto it = std::lower_bound(d.odd_by_name.begin(), d.odd_by_name.end(), name,
                             [&](uint32_t k, const FcbName& n) { return d.odd.items[k].name < n; });
  if (it != d.odd_by_name.end() && d.odd.items[*it].name == name) {
    host = d.odd.host(d.odd.items[*it]);
  } else {
    host = cp437_to_utf8(fcb_to_dotted(name));
    FcbName f;
    if (!exact_name(host, f) || f != name) return kOk;
  }
  int dfd = open_beneath(d.rel, O_DIRECTORY | O_PATH, 0);
  if (dfd < 0) return errno == ENOENT ? kPathNotFound : from_errno(errno, false);
  HostStat st;
  bool ok = stat_at(dfd, host.c_str(), st);
  ::close(dfd);
  if (!ok || !shown(dir, host, st)) return kOk;
  DirId sub = S_ISDIR(st.mode) ? intern_dir(dir, host) : 0;
  out = Slot{};
  out.host = host;
  out.present = true;
  fill_entry(out.dos, name, st, host, false, sub);
  found = true;
  return kOk;
}

}  // namespace pc::dos
