// Directories: whole directories cached (read in big contiguous reads), raw
// entries in on-disk order, 8.3 names, path lookup, free slots.
#include <algorithm>
#include <unordered_set>

#include "pc/fat/volume_internal.h"

namespace pc::fat {

namespace {

// Finds, lists, adds and deletes directory entries on a cached copy of each directory. load_dir is
// the way in: it returns the cached Dir or follows the cluster chain and reads it, sometimes just
// the first sector (partial) until whole_dir fetches the rest. next_entry walks the slots,
// find_name scans or uses a hash index, and lookup goes through a path one name at a time. Changes
// are made in the cached bytes and written out at once by write_entry_sector, which also drops the
// index. A Dir pointer holds until its directory is forgotten or loading another one evicts it.
constexpr size_t kDirCacheSize = 256;                // directories kept
constexpr size_t kDirCacheBytes = 32 * 1024 * 1024;  // and their bytes at most
constexpr uint32_t kIndexFrom = 64;                  // entries: wider directories get an index
// As first byte it marks a free slot. A real name starting with E5h is therefore stored with 05h
// instead; put_entry makes that change and next_entry undoes it.
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kKanjiE5 = 0x05;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Splits a path into its components (empty ones skipped).
std::vector<std::string_view> split_path(std::string_view path) {
  // The parts are views into the caller's path, which must outlive them; resolve_parent relies on
  // this to find where the last part begins.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !is_separator(path[j])) ++j;
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

bool is_dot_name(const Name11& n) {
  static constexpr Name11 kDot = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static constexpr Name11 kDotDot = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return n == kDot || n == kDotDot;
}

}  // namespace

// Makes the blank-padded, upper-case form stored on disk: "readme.txt" becomes "README  TXT". A
// second dot, a leading space, an empty or overlong base and the refused characters all fail, and
// out may then be half filled. Bytes from 80h up pass unchanged, and "A." gives the same name as
// "A".
bool to_name11(std::string_view s, std::array<uint8_t, 11>& out) {
  out.fill(' ');
  if (s == "." || s == "..") {
    std::copy(s.begin(), s.end(), out.begin());
    return true;
  }
  static constexpr std::string_view kRefused = "\"*+,/:;<=>?[\\]|";
  size_t dot = s.find('.');
  std::string_view base = s.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos)
    return false;
  if (base[0] == ' ') return false;
  auto put = [&](std::string_view part, size_t at) {
    for (size_t i = 0; i < part.size(); ++i) {
      uint8_t c = uint8_t(part[i]);
      if (c < 0x20 || kRefused.find(char(c)) != std::string_view::npos) return false;
      if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
      out[at + i] = c;
    }
    return true;
  };
  if (!put(base, 0) || !put(ext, 8)) return false;
  return true;
}

std::string DirEntry::display_name() const {
  std::string s;
  for (int i = 0; i < 8 && raw[i] != ' '; ++i) s += char(raw[i]);
  if (raw[8] != ' ' || raw[9] != ' ' || raw[10] != ' ') {
    s += '.';
    for (int i = 8; i < 11 && raw[i] != ' '; ++i) s += char(raw[i]);
  }
  return s;
}

// Rotates the sum right by one bit, then adds the next byte: after 'A' (41h) it is 41h, and a
// blank makes it 80h + 20h + 20h = C0h. Each long-name slot carries this sum of the short name it
// belongs to.
uint8_t long_name_checksum(const uint8_t* n) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + n[i]);
  return sum;
}

// FAT32's root is directory 0 however it is named ("..": 0, or its cluster).
DirId Volume::Impl::normal_dir(DirId id) const {
  // One id per directory keeps the cache from holding two copies of the root, of which a write
  // would change only one.
  return L.type == FatType::kFat32 && id == L.root_cluster ? kRootDir : id;
}

void Volume::Impl::forget_dir(DirId id) {
  auto it = dir_index.find(normal_dir(id));
  if (it == dir_index.end()) return;
  // The size is taken off while the Dir still exists. Pointers to it from load_dir are dead
  // afterwards; no change is lost, since entries are written out as they are made.
  dir_bytes -= (*it->second)->bytes.size();
  dirs.erase(it->second);
  dir_index.erase(it);
}

// The directory cache: most recently used first, found by id in one probe.
Status Volume::Impl::load_dir(DirId id, Dir*& out, DirUse use) {
  id = normal_dir(id);
  if (!dirs.empty() && dirs.front()->id == id) {  // the common case: the same again
    out = dirs.front().get();
    return use == DirUse::kWhole ? whole_dir(*out) : Status::kOk;
  }
  if (auto it = dir_index.find(id); it != dir_index.end()) {
    // splice moves the list node itself, so the iterator kept in dir_index stays valid.
    dirs.splice(dirs.begin(), dirs, it->second);
    out = dirs.front().get();
    return use == DirUse::kWhole ? whole_dir(*out) : Status::kOk;
  }
  // Built outside the cache, so an error on the way leaves no half-read directory behind.
  auto d = std::make_unique<Dir>();
  d->id = id;
  if (id == kRootDir && L.type != FatType::kFat32) {
    // Whole sectors are kept (an entry's sector is written back whole), but
    // only root_entries of them count.
    d->root_region = true;
    d->bytes.resize(size_t(L.root_sectors) * L.bytes_per_sector);
    Status s = io_read(uint64_t(L.root_sector) * L.bytes_per_sector, d->bytes);
    if (s != Status::kOk) return s;
  } else {
    // The chain, bounded by the largest directory FAT allows and by cycles.
    uint32_t c = id == kRootDir ? L.root_cluster : id;
    const uint32_t max_clusters =
        std::max<uint32_t>(1, kMaxDirectoryEntries * 32 / L.cluster_bytes);
    // A cluster met again is a cycle. Most directories have a few clusters,
    // looked through as they are; a longer chain gets a set.
    constexpr size_t kShortChain = 16;
    std::unordered_set<uint32_t> seen;
    // Called before cl is appended. Up to 15 known clusters are searched in place; at 16 the set
    // is filled from them, and from then on an insert that adds nothing means cl was seen before.
    auto met_before = [&](uint32_t cl) {
      if (d->clusters.size() < kShortChain)
        return std::find(d->clusters.begin(), d->clusters.end(), cl) != d->clusters.end();
      if (seen.empty()) seen.insert(d->clusters.begin(), d->clusters.end());
      return !seen.insert(cl).second;
    };
    while (true) {
      // What was read up to the bad link is kept, so its entries can still be found; the damaged
      // flag tells callers that the list may be incomplete.
      if (!valid_cluster(c) || d->clusters.size() >= max_clusters || met_before(c)) {
        d->damaged = true;
        break;
      }
      d->clusters.push_back(c);
      uint32_t next = 0;
      Status s = fat_get(c, next);
      if (s != Status::kOk) return s;
      if (is_eoc(next)) break;
      c = next;
    }
    d->bytes.resize(d->clusters.size() * size_t(L.cluster_bytes));
    size_t from = 0;
    // FAT32's root skips the read-ahead and is read in runs from its first cluster. For the others
    // cluster 0 is filled here and from moves on to 1. Only a caller content with the entries lets
    // the read stop after one sector.
    if (!d->clusters.empty() && id != kRootDir) {
      Status s = read_dir_start(d->clusters[0], d->bytes.data(),
                                use == DirUse::kEntries ? &d->partial : nullptr);
      if (s != Status::kOk) return s;
      from = 1;
    }
    if (!d->partial) {
      Status s = read_dir_clusters(*d, from);
      if (s != Status::kOk) return s;
    }
  }
  note_subdirs(*d);
  // Drops the least recently used until both limits hold. A directory larger than the byte limit
  // is still kept, alone, because the loop ends when the cache is empty.
  while (!dirs.empty() &&
         (dirs.size() >= kDirCacheSize || dir_bytes + d->bytes.size() > kDirCacheBytes)) {
    dir_bytes -= dirs.back()->bytes.size();
    dir_index.erase(dirs.back()->id);
    dirs.pop_back();
  }
  dir_bytes += d->bytes.size();
  // Taken before the move, which leaves d empty; the Dir itself stays where it is on the heap.
  out = d.get();
  dirs.push_front(std::move(d));
  dir_index[id] = dirs.begin();
  return Status::kOk;
}

// Runs of adjacent clusters in one read each.
Status Volume::Impl::read_dir_clusters(Dir& d, size_t from) {
  for (size_t i = from; i < d.clusters.size();) {
    // Clusters 5, 6, 7, 12 take two reads: one of three clusters, then one of a single cluster.
    size_t j = i + 1;
    while (j < d.clusters.size() && d.clusters[j] == d.clusters[j - 1] + 1) ++j;
    Status s =
        io_read(cluster_pos(d.clusters[i]), std::span<uint8_t>(d.bytes.data() + i * L.cluster_bytes,
                                                               (j - i) * size_t(L.cluster_bytes)));
    if (s != Status::kOk) return s;
    i = j;
  }
  return Status::kOk;
}

// Completes a directory of which just the first sector was read: first the rest of its first
// cluster, then the other clusters. partial is cleared only after both succeed, so a failed read
// is tried again next time.
Status Volume::Impl::whole_dir(Dir& d) {
  if (!d.partial) return Status::kOk;
  const size_t first = disk::kSectorBytes;
  Status s = io_read(cluster_pos(d.clusters[0]) + first,
                     std::span<uint8_t>(d.bytes.data() + first, L.cluster_bytes - first));
  if (s == Status::kOk) s = read_dir_clusters(d, 1);
  if (s == Status::kOk) d.partial = false;
  return s;
}

namespace {
// Whether an entry of the first `n` bytes is an end marker.
bool ends_within(const uint8_t* p, size_t n) {
  for (size_t at = 0; at + 32 <= n; at += 32)
    if (p[at] == 0) return true;
  return false;
}
}  // namespace

// Fills out with a directory's first cluster, from a read-ahead window if one holds it. With
// partial given it may stop after one sector and set the flag; with null the whole cluster is
// read.
Status Volume::Impl::read_dir_start(uint32_t cluster, uint8_t* out, bool* partial) {
  const size_t cb = L.cluster_bytes;
  for (AheadWindow& w : windows) {
    // The first comparison keeps the subtraction from wrapping. With first 100 and count 8,
    // cluster 103 is copied from three clusters into the window.
    if (w.count && cluster >= w.first && cluster - w.first < w.count) {
      std::copy_n(w.bytes.data() + size_t(cluster - w.first) * cb, cb, out);
      w.used = ++window_clock;
      return Status::kOk;
    }
  }
  uint32_t run = 1;
  // Reads on only over clusters known to start subdirectories. If 20, 21, 22 and 30 are known,
  // asking for 20 reads three clusters at once, and 21 and 22 then come from the window.
  if (subdir_firsts.count(cluster)) {
    while (run < kReadAheadRun && valid_cluster(cluster + run) &&
           subdir_firsts.count(cluster + run))
      ++run;
  }
  if (run == 1) {
    // A directory of a few entries ends in its first sector: when the last
    // one read did, this one is read a sector first, the rest only if it
    // goes on.
    const size_t first = disk::kSectorBytes;
    if (partial && short_dirs && first < cb) {
      if (Status s = io_read(cluster_pos(cluster), std::span<uint8_t>(out, first));
          s != Status::kOk)
        return s;
      if (ends_within(out, first)) {
        *partial = true;
        return Status::kOk;
      }
      // The guess was wrong: the rest is read now, and the next directory gets its full first
      // cluster in one read.
      short_dirs = false;
      return io_read(cluster_pos(cluster) + first, std::span<uint8_t>(out + first, cb - first));
    }
    Status s = io_read(cluster_pos(cluster), std::span<uint8_t>(out, cb));
    if (s == Status::kOk && partial) short_dirs = ends_within(out, first);
    return s;
  }
  // The window unused for longest is taken over. Its count is zeroed before the read, so after a
  // failure no lookup matches its half-changed bytes.
  AheadWindow& w = *std::min_element(windows.begin(), windows.end(),
                                     [](auto& a, auto& b) { return a.used < b.used; });
  w.count = 0;
  if (w.bytes.size() < kReadAheadRun * cb) w.bytes.resize(kReadAheadRun * cb);
  if (Status s = io_read(cluster_pos(cluster), std::span(w.bytes.data(), run * cb));
      s != Status::kOk)
    return s;
  w.first = cluster;
  w.count = run;
  w.used = ++window_clock;
  std::copy_n(w.bytes.data(), cb, out);
  return Status::kOk;
}

void Volume::Impl::note_subdirs(const Dir& d) {
  const uint32_t count = entry_count(d);
  for (uint32_t i = 0; i < count && subdir_firsts.size() < kSubdirsKnown; ++i) {
    const uint8_t* p = d.bytes.data() + size_t(i) * 32;
    if (p[0] == 0) break;
    if (p[0] == kDeleted || p[0] == '.' || (p[kEntryAttributes] & 0x3F) == kAttrLongName ||
        (p[kEntryAttributes] & (kAttrDirectory | kAttrVolume)) != kAttrDirectory)
      continue;
    uint32_t first = first_cluster(p, L.type == FatType::kFat32);
    if (valid_cluster(first)) subdir_firsts.insert(first);
  }
}

// Empties the windows that overlap a byte range, so they cannot serve bytes the disk no longer
// holds. Both ranges exclude their end: a window over 4096 to 8192 survives a change at 8192 but
// not one at 8000 of 512 bytes.
void Volume::Impl::forget_read_ahead(uint64_t pos, uint64_t len) {
  for (AheadWindow& w : windows) {
    if (!w.count) continue;
    const uint64_t from = cluster_pos(w.first), to = from + uint64_t(w.count) * L.cluster_bytes;
    if (pos < to && from < pos + len) w.count = 0;
  }
}

uint64_t Volume::Impl::entry_pos(const Dir& d, uint32_t index) const {
  uint64_t off = uint64_t(index) * 32;
  if (d.root_region) return uint64_t(L.root_sector) * L.bytes_per_sector + off;
  // With clusters of 2048 bytes, entry 70 is at offset 2240: 192 bytes into the second cluster of
  // the chain, wherever that lies on disk.
  return cluster_pos(d.clusters[off / L.cluster_bytes]) + off % L.cluster_bytes;
}

Status Volume::Impl::reread_entry_sector(Dir& d, uint32_t index, bool& entry_kept,
                                         std::array<uint8_t, disk::kSectorBytes>& sector) {
  // Another program that takes no lock may have written the sector since
  // the cache was read: the cache takes the device's bytes.
  constexpr uint64_t kSector = disk::kSectorBytes;
  const uint64_t pos = entry_pos(d, index) & ~(kSector - 1);
  const size_t inside = size_t(index) * 32 % kSector;
  uint8_t* cached = entry_at(d, index) - inside;
  entry_kept = true;
  if (Status s = io_read(pos, sector); s != Status::kOk) return s;
  if (std::equal(sector.begin(), sector.end(), cached)) return Status::kOk;
  stale = true;
  d.indexed = false;
  d.slots.clear();
  entry_kept = std::equal(cached + inside, cached + inside + 32, sector.begin() + inside);
  std::copy(sector.begin(), sector.end(), cached);
  return Status::kOk;
}

Status Volume::Impl::write_entry(Dir& d, uint32_t index, const uint8_t* value) {
  std::array<uint8_t, disk::kSectorBytes> sector{};
  bool kept = true;
  if (Status s = reread_entry_sector(d, index, kept, sector); s != Status::kOk) return s;
  if (!kept) return Status::kWriteFault;  // the entry is no longer the one we change
  d.indexed = false;
  d.slots.clear();
  const size_t inside = size_t(index) * 32 % disk::kSectorBytes;
  std::copy_n(value, 32, entry_at(d, index));
  std::copy_n(value, 32, sector.begin() + inside);
  return io_write(entry_pos(d, index) - inside, sector);
}

Status Volume::next_entry(DirId dir, uint32_t& index, DirEntry& out) {
  Impl::Dir* d = nullptr;
  Status s = impl_->load_dir(dir, d, Impl::DirUse::kEntries);
  if (s != Status::kOk) return s;
  uint32_t count = impl_->entry_count(*d);
  for (uint32_t i = index; i < count; ++i) {
    const uint8_t* e = impl_->entry_at(*d, i);
    if (e[0] == 0) return Status::kEnd;
    if (e[0] == kDeleted) continue;
    std::copy_n(e, 32, out.raw.begin());
    // A long-name slot keeps its bytes: 05h there is an order number and
    // offset 14h holds two characters of the name.
    if (!out.is_long_name()) {
      if (out.raw[0] == kKanjiE5) out.raw[0] = kDeleted;
      if (layout_.type != FatType::kFat32) out.raw[20] = out.raw[21] = 0;
    }
    index = i;
    return Status::kOk;
  }
  index = count;
  return d->damaged ? Status::kDamaged : Status::kEnd;
}

namespace {

constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// The 8.3 name of an entry as a lookup sees it: a first byte 05h reads as
// E5h (so a name looked up with 05h first matches no entry).
uint64_t name_hash(const uint8_t* name11) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < 11; ++i) {
    uint8_t c = i == 0 && name11[0] == kKanjiE5 ? kDeleted : name11[i];
    h = (h ^ c) * 1099511628211ull;
  }
  // Folds high bits into the low ones, as the table position is taken from the low bits alone.
  return h ^ h >> 29;
}

bool same_name(const uint8_t* entry, const uint8_t* name11) {
  uint8_t first = entry[0] == kKanjiE5 ? kDeleted : entry[0];
  return first == name11[0] && std::equal(entry + 1, entry + 11, name11 + 1);
}

}  // namespace

// Every live short entry by name, in on-disk order: of two entries of one
// name, a lookup finds the first.
void Volume::Impl::build_name_index(Dir& d) {
  const uint32_t count = entry_count(d);
  size_t size = 16;
  while (size < size_t(count) * 2) size *= 2;
  d.slots.assign(size, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = entry_at(d, i);
    if (p[0] == 0) break;
    if (p[0] == kDeleted || (p[kEntryAttributes] & 0x3F) == kAttrLongName ||
        (p[kEntryAttributes] & kAttrVolume))
      continue;
    size_t at = name_hash(p) & (size - 1);
    while (d.slots[at]) at = (at + 1) & (size - 1);
    d.slots[at] = i + 1;
  }
}

uint32_t Volume::Impl::find_indexed(Dir& d, const Name11& name) {
  const size_t size = d.slots.size();
  // A free place ends the search. That holds because names are never taken out singly: a write
  // drops the whole table and the next lookup rebuilds it.
  for (size_t at = name_hash(name.data()) & (size - 1); d.slots[at]; at = (at + 1) & (size - 1)) {
    uint32_t i = d.slots[at] - 1;
    if (same_name(entry_at(d, i), name.data())) return i;
  }
  return kNoEntry;
}

Status Volume::Impl::find_name(DirId dir, const Name11& name, Found& out) {
  uint32_t index = 0;
  DirEntry e;
  Status s;
  Dir* d = nullptr;
  if ((s = load_dir(dir, d, DirUse::kEntries)) != Status::kOk) return s;
  // Counts slots, free ones included, not live entries.
  if (entry_count(*d) > kIndexFrom) {
    // A wide directory: one pass builds the index, every lookup after it
    // costs one probe instead of a scan.
    if (!d->indexed) {
      build_name_index(*d);
      d->indexed = true;
    }
    index = find_indexed(*d, name);
    if (index == kNoEntry) return d->damaged ? Status::kDamaged : Status::kNotFound;
    // The slot is known to be live, so next_entry returns exactly this one, with its first byte
    // and cluster bytes put right.
    if ((s = vol.next_entry(dir, index, e)) != Status::kOk) return s;
    out.entry = e;
    out.parent = dir;
    out.index = index;
    out.is_root = false;
    return Status::kOk;
  }
  while ((s = vol.next_entry(dir, index, e)) == Status::kOk) {
    if (!e.is_long_name() && !(e.attributes() & kAttrVolume) &&
        std::equal(name.begin(), name.end(), e.raw.begin())) {
      out.entry = e;
      out.parent = dir;
      out.index = index;
      out.is_root = false;
      return Status::kOk;
    }
    ++index;
  }
  return s == Status::kEnd ? Status::kNotFound : s;
}

Status Volume::find_in(DirId dir, std::string_view name, Found& out) {
  Name11 n;
  if (!to_name11(name, n)) return Status::kInvalidName;
  return impl_->find_name(dir, n, out);
}

static Found root_found() {
  Found f;
  f.is_root = true;
  f.entry.raw.fill(0);
  std::fill_n(f.entry.raw.begin(), 11, uint8_t(' '));
  f.entry.raw[0] = '\\';
  f.entry.raw[kEntryAttributes] = kAttrDirectory;
  return f;
}

// An empty path or bare separators give the root. A missing last name is kNotFound, a missing or
// non-directory name before it kPathNotFound; out is set only on success.
Status Volume::lookup(std::string_view path, Found& out) {
  auto parts = split_path(path);
  Found cur = root_found();
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    Name11 n;
    if (!to_name11(parts[i], n)) return Status::kInvalidName;
    if (!cur.is_root && !cur.entry.is_directory()) return Status::kPathNotFound;
    DirId dir = cur.dir_id();
    if (dir == kRootDir && is_dot_name(n)) {
      if (n[1] == '.') return last ? Status::kNotFound : Status::kPathNotFound;
      continue;  // "." in the root is the root
    }
    Found next;
    Status s = impl_->find_name(dir, n, next);
    if (s == Status::kNotFound) return last ? Status::kNotFound : Status::kPathNotFound;
    if (s != Status::kOk) return s;
    // In a directory directly under the root, ".." holds cluster 0 (or the root's own cluster on
    // FAT32). Swapping in the made-up root entry sets is_root for the steps that follow.
    if (next.entry.is_directory() && impl_->normal_dir(next.entry.first_cluster()) == kRootDir)
      next = root_found();  // ".." to the root
    cur = next;
  }
  out = cur;
  return Status::kOk;
}

Status Volume::Impl::resolve_parent(std::string_view path, DirId& dir, Name11& name,
                                    bool& last_is_dot) {
  auto parts = split_path(path);
  if (parts.empty()) return Status::kAccessDenied;  // the root itself
  if (!to_name11(parts.back(), name)) return Status::kInvalidName;
  last_is_dot = is_dot_name(name);
  // Everything before the last name: "\A\B.TXT" gives "\A\", and a bare "B.TXT" gives an empty
  // path, which lookup takes as the root.
  std::string_view parent = path.substr(0, size_t(parts.back().data() - path.data()));
  Found f;
  Status s = vol.lookup(parent, f);
  if (s == Status::kNotFound) return Status::kPathNotFound;
  if (s != Status::kOk) return s;
  if (!f.is_root && !f.entry.is_directory()) return Status::kPathNotFound;
  dir = f.dir_id();
  return Status::kOk;
}

Status Volume::Impl::free_slot(DirId dir, uint32_t& index) {
  Dir* d = nullptr;
  Status s = load_dir(dir, d);
  if (s != Status::kOk) return s;
  uint32_t count = entry_count(*d);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t first = entry_at(*d, i)[0];
    if (first == kDeleted) {
      index = i;
      return Status::kOk;
    }
    if (first == 0) {
      // The end marker moves one slot on: whatever stands after it was
      // never part of the directory and must not become part of it.
      if (i + 1 < count && entry_at(*d, i + 1)[0] != 0) {
        uint8_t next[32];
        std::copy_n(entry_at(*d, i + 1), 32, next);
        next[0] = 0;
        if ((s = write_entry(*d, i + 1, next)) != Status::kOk) return s;
      }
      index = i;
      return Status::kOk;
    }
  }
  if (d->root_region) return Status::kDirectoryFull;
  if (d->damaged) return Status::kDamaged;
  if (uint64_t(count) + L.cluster_bytes / 32 > kMaxDirectoryEntries) return Status::kDirectoryFull;
  // One more cluster: zeroed on disk first, then linked.
  std::vector<uint32_t> got;
  if ((s = claim_free(1, got)) != Status::kOk) return s;
  if (got.empty()) return Status::kDiskFull;
  std::vector<uint8_t> zeros(L.cluster_bytes);
  if ((s = io_write(cluster_pos(got[0]), zeros)) != Status::kOk) return s;
  if ((s = link_chain(got, d->clusters.back())) != Status::kOk) return s;
  d->clusters.push_back(got[0]);
  d->bytes.resize(d->bytes.size() + L.cluster_bytes, 0);
  dir_bytes += L.cluster_bytes;
  index = count;
  return Status::kOk;
}

Status Volume::Impl::put_entry(DirId dir, uint32_t index, const uint8_t* raw) {
  Dir* d = nullptr;
  Status s = load_dir(dir, d);
  if (s != Status::kOk) return s;
  if (index >= entry_count(*d)) return Status::kDamaged;
  uint8_t e[32];
  std::copy_n(raw, 32, e);
  if (e[0] == kDeleted) e[0] = kKanjiE5;  // a name that starts with E5h
  if (L.type != FatType::kFat32) e[20] = e[21] = 0;
  return write_entry(*d, index, e);
}

Status Volume::Impl::delete_long_name(Dir& d, uint32_t index) {
  const uint8_t* e = entry_at(d, index);
  uint8_t sum = long_name_checksum(e);
  for (uint32_t i = index; i > 0; --i) {
    uint8_t slot[32];
    std::copy_n(entry_at(d, i - 1), 32, slot);
    if (slot[0] == kDeleted || (slot[kEntryAttributes] & 0x3F) != kAttrLongName ||
        slot[kSlotChecksum] != sum)
      break;
    uint8_t sequence = slot[0];
    slot[0] = kDeleted;
    Status s = write_entry(d, i - 1, slot);
    if (s != Status::kOk) return s;
    if (sequence & 0x40) break;  // the first slot of the name
  }
  return Status::kOk;
}

Status Volume::Impl::delete_entry(Dir& d, uint32_t index) {
  // Its long-name slots first, so no orphaned slot is ever left behind.
  Status s = delete_long_name(d, index);
  if (s != Status::kOk) return s;
  uint8_t e[32];
  std::copy_n(entry_at(d, index), 32, e);
  e[0] = kDeleted;
  return write_entry(d, index, e);
}

// Anything but "." and ".." counts as contents, long-name slots and labels included. empty means
// something only when kOk is returned.
Status Volume::Impl::is_empty_dir(DirId dir, bool& empty) {
  uint32_t index = 0;
  DirEntry e;
  Status s;
  empty = true;
  while ((s = vol.next_entry(dir, index, e)) == Status::kOk) {
    Name11 n;
    std::copy_n(e.raw.begin(), 11, n.begin());
    if (!is_dot_name(n)) {
      empty = false;
      return Status::kOk;
    }
    ++index;
  }
  return s == Status::kEnd ? Status::kOk : s;
}

}  // namespace pc::fat
