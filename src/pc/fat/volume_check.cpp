// The check before a volume is written: a write into a damaged volume can
// turn a repairable fault into lost data (a new file in clusters another
// file still owns, a chain hung onto a cross-linked cluster, an entry put
// among orphaned long-name slots). Reads only; the whole tree once, every
// chain once, one bit per cluster.
//
// A clean volume is the common case, so a first pass shares the directories
// among a few threads and only answers whether a rule broke; when one did,
// the pass in walk order finds the first problem and names it, as it would
// alone.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/fat/crew.h"
#include "pc/fat/volume_internal.h"

namespace pc::fat {

namespace {

constexpr uint8_t kDeleted = 0xE5;
constexpr uint64_t kSharedFatBytes = 64ull << 20;  // the largest FAT the shared pass holds
constexpr unsigned kSharedThreads = 6;             // the most threads the shared pass uses

bool is_dot(const uint8_t* e) {
  return e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '));
}
bool is_dotdot(const uint8_t* e) {
  return e[0] == '.' && e[1] == '.';
}

std::string name_of(const uint8_t* e) {
  DirEntry d;
  std::copy_n(e, 32, d.raw.begin());
  if (d.raw[0] == 0x05) d.raw[0] = kDeleted;
  return d.display_name();
}

std::string child(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "\\" + name;
}

}  // namespace

class VolumeCheck {
 public:
  VolumeCheck(Volume::Impl& m, const Layout& L, bool shared = false)
      : m_(m), L_(L), shared_walk_(shared), claimed_((L.max_cluster() + 64) / 64) {}
  VolumeCheck(const VolumeCheck&) = delete;
  VolumeCheck& operator=(const VolumeCheck&) = delete;

  // The first problem of the volume, or "".
  std::string run() {
    walk();
    return problem_;
  }

  // The shared pass: the directories shared among the crew's threads, which
  // work while the caller goes on; clean_when_done() tells whether every rule
  // held. The whole FAT must be in the cache first: the workers only read
  // it, none loads a piece.
  void start_shared(Crew& crew) {
    shared_walk_ = true;
    pending_.push_back(Pending{});
    if (L_.type == FatType::kFat32) {
      uint32_t n = 0;
      if (!follow(L_.root_cluster, "", n, &root_clusters_)) return;
    }
    busy_ = crew.size();  // each worker is counted until it first waits
    crew.start([this] { work(); });
  }
  bool clean_when_done(Crew& crew) {
    crew.wait();
    return !broken_.load();
  }
  // The shared pass ends early: its answer no longer counts.
  void stop_shared() {
    std::lock_guard lock(queue_mutex_);
    broken_ = true;
    queue_ready_.notify_all();
  }

  // The path of the first owner of `cluster` in walk order ("" for none).
  std::string owner_of(uint32_t cluster) {
    target_ = cluster;
    walk();
    return owner_;
  }

 private:
  struct Pending {
    uint32_t cluster = 0;  // 0: the root
    uint32_t parent = 0;
    std::string path;  // "" for the root
  };

  // Who owns a chain: a directory's path, or an entry in it; the text is
  // made only for a message.
  struct Owner {
    const std::string& dir;          // "" for the root
    const uint8_t* entry = nullptr;  // null: the directory itself
    std::string text() const {
      if (!entry) return dir.empty() ? std::string("the root directory") : dir;
      return child(dir, name_of(entry));
    }
  };

  bool stopped() const {
    return shared_walk_ ? broken_.load(std::memory_order_relaxed)
                        : !problem_.empty() || !owner_.empty();
  }

  void fail(std::string text) {
    if (shared_walk_) {
      broken_ = true;  // the pass in walk order names it
      return;
    }
    if (problem_.empty()) problem_ = std::move(text);
  }

  // Marks one cluster as used by `owner`; false when the walk must stop.
  bool claim(uint32_t c, const Owner& owner) {
    const uint64_t bit = uint64_t(1) << (c % 64);
    if (shared_walk_) {
      if (claimed_[c / 64].fetch_or(bit, std::memory_order_relaxed) & bit) {
        broken_ = true;
        return false;
      }
      return true;
    }
    if (target_ && c == target_) {
      owner_ = owner.text();
      return false;
    }
    std::atomic<uint64_t>& word = claimed_[c / 64];
    const uint64_t was = word.load(std::memory_order_relaxed);
    if (was & bit) {
      if (!target_) shared_ = c;
      return false;
    }
    word.store(was | bit, std::memory_order_relaxed);
    return true;
  }

  // One worker of the shared pass. Each worker walks a stack of its own,
  // depth first, and takes no lock while it has directories; when another
  // worker waits, it gives the older half of its stack to the common one.
  // The walk is over when the common stack is empty and no worker holds a
  // directory.
  void work() {
    std::vector<Pending> mine, found;
    while (true) {
      if ((mine.empty() || stopped()) && !take(mine)) return;
      Pending d = std::move(mine.back());
      mine.pop_back();
      found.clear();
      read_directory(d, found);
      for (auto& p : found) mine.push_back(std::move(p));
      if (mine.size() > 1 && idle_.load(std::memory_order_relaxed) > 0) share(mine);
    }
  }

  // A directory from the common stack onto this worker's empty one; false
  // when the walk is over (or stopped).
  bool take(std::vector<Pending>& mine) {
    mine.clear();
    std::unique_lock lock(queue_mutex_);
    --busy_;
    ++idle_;
    queue_ready_.wait(lock, [&] { return !pending_.empty() || busy_ == 0 || stopped(); });
    --idle_;
    if (pending_.empty() || stopped()) {
      queue_ready_.notify_all();
      return false;
    }
    mine.push_back(std::move(pending_.back()));
    pending_.pop_back();
    ++busy_;
    return true;
  }

  void share(std::vector<Pending>& mine) {
    const size_t give = mine.size() / 2;
    {
      std::lock_guard lock(queue_mutex_);
      for (size_t i = 0; i < give; ++i) pending_.push_back(std::move(mine[i]));
    }
    mine.erase(mine.begin(), mine.begin() + std::ptrdiff_t(give));
    if (give == 1)
      queue_ready_.notify_one();
    else
      queue_ready_.notify_all();
  }

  std::string who(const std::string& path) const {
    return path.empty() ? std::string("the root directory") : path;
  }

  // Follows a chain from `first`, claiming every cluster; the cluster count.
  // `out`, when given, receives the clusters (a directory's, to be read).
  bool follow(uint32_t first, const std::string& path, uint32_t& count,
              std::vector<uint32_t>* out) {
    return follow(first, Owner{path}, count, out);
  }
  bool follow(uint32_t first, const Owner& owner, uint32_t& count, std::vector<uint32_t>* out) {
    if (shared_walk_) return follow_shared(first, count, out);
    count = 0;
    uint32_t c = first;
    while (true) {
      if (!m_.valid_cluster(c)) {
        fail("the chain of " + owner.text() + " runs to cluster " + std::to_string(c) +
             ", outside the volume");
        return false;
      }
      if (!claim(c, owner)) {
        if (shared_) {
          uint32_t c2 = shared_;
          shared_ = 0;
          std::string first_owner = VolumeCheck(m_, L_).owner_of(c2);
          if (first_owner == owner.text())
            fail("the chain of " + owner.text() + " runs into itself at cluster " +
                 std::to_string(c2));
          else
            fail("cluster " + std::to_string(c2) + " is used by both " + first_owner + " and " +
                 owner.text());
        }
        return false;
      }
      ++count;
      if (out) out->push_back(c);
      uint32_t next = 0;
      if (m_.fat_get(c, next) != Status::kOk) {
        fail("the FAT cannot be read at cluster " + std::to_string(c));
        return false;
      }
      if (next == 0) {
        fail("cluster " + std::to_string(c) + " is used by " + owner.text() + " but marked free");
        return false;
      }
      if (m_.is_eoc(next)) return true;
      if (next == m_.eoc_value() - 8) {  // the bad-cluster mark
        fail("cluster " + std::to_string(c) + " of " + owner.text() + " is marked bad");
        return false;
      }
      c = next;
    }
  }

  // The shared pass's chain: the same rules, and only whether one broke. The
  // FAT entries come straight from the cache, where all of it is. The
  // clusters of a chain that fall in one word of the claim bitmap (a file's
  // clusters mostly lie side by side) are claimed with one atomic operation
  // when the chain leaves the word or ends; a cluster met twice within the
  // word is caught before that.
  bool follow_shared(uint32_t first, uint32_t& count, std::vector<uint32_t>* out) {
    const bool fat16 = L_.type == FatType::kFat16;
    const uint64_t width = fat16 ? 2 : 4;
    const uint32_t end_mark = fat16 ? 0xFFF8u : 0x0FFFFFF8u;  // end of chain from here on
    const uint32_t bad_mark = end_mark - 1;
    count = 0;
    uint32_t c = first;
    size_t word = SIZE_MAX;
    uint64_t bits = 0;
    auto claim_word = [&] {
      if (bits && (claimed_[word].fetch_or(bits, std::memory_order_relaxed) & bits)) return false;
      bits = 0;
      return true;
    };
    while (true) {
      if (!m_.valid_cluster(c)) break;
      if (c / 64 != word) {
        if (!claim_word()) break;
        word = c / 64;
      }
      const uint64_t bit = uint64_t(1) << (c % 64);
      if (bits & bit) break;
      bits |= bit;
      ++count;
      if (out) out->push_back(c);
      const uint64_t at = uint64_t(c) * width;
      if (at + width > m_.fat_bytes) break;
      const uint8_t* chunk = m_.chunks[at / Volume::Impl::kChunkBytes].get();
      if (!chunk) break;
      const uint8_t* p = chunk + at % Volume::Impl::kChunkBytes;
      const uint32_t next = fat16 ? uint32_t(le16(p)) : le32(p) & 0x0FFFFFFF;
      if (next == 0) break;
      if (next >= end_mark) {
        if (!claim_word()) break;
        return true;
      }
      if (next == bad_mark) break;
      c = next;
    }
    broken_ = true;
    return false;
  }

  void walk() {
    std::vector<Pending> todo;
    todo.push_back(Pending{});
    if (L_.type == FatType::kFat32) {
      uint32_t n = 0;
      if (!follow(L_.root_cluster, "", n, &root_clusters_)) return;
    }
    while (!todo.empty() && !stopped()) {
      Pending d = std::move(todo.back());
      todo.pop_back();
      read_directory(d, todo);
    }
  }

  void read_directory(const Pending& d, std::vector<Pending>& todo) {
    std::vector<uint8_t> bytes;
    if (d.cluster == 0 && L_.type != FatType::kFat32) {
      bytes.resize(size_t(L_.root_sectors) * L_.bytes_per_sector);
      if (m_.io_read(uint64_t(L_.root_sector) * L_.bytes_per_sector, bytes) != Status::kOk)
        return fail("the root directory cannot be read");
      bytes.resize(size_t(L_.root_entries) * 32);
    } else {
      std::vector<uint32_t> clusters;
      if (d.cluster == 0) {
        clusters = root_clusters_;
      } else {
        uint32_t n = 0;
        if (!follow(d.cluster, d.path, n, &clusters)) return;
      }
      bytes.resize(clusters.size() * size_t(L_.cluster_bytes));
      for (size_t i = 0; i < clusters.size();) {  // runs of adjacent clusters in one read
        size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1) ++j;
        std::span<uint8_t> part(bytes.data() + i * L_.cluster_bytes,
                                (j - i) * size_t(L_.cluster_bytes));
        if (m_.io_read(m_.cluster_pos(clusters[i]), part) != Status::kOk)
          return fail(who(d.path) + " cannot be read");
        i = j;
      }
    }
    const bool root = d.cluster == 0;
    const std::string where = root ? "the root directory" : d.path;
    if (!root) {
      // A subdirectory opens with its live "." and "..": a deleted or
      // missing one is damage, as it is to fsck.fat.
      const uint8_t* dot = bytes.data();
      const uint8_t* dotdot = bytes.data() + 32;
      if (!is_dot(dot) || is_dotdot(dot)) return fail(where + " has no \".\" entry");
      if (!is_dotdot(dotdot) || !is_dot(dotdot)) return fail(where + " has no \"..\" entry");
    }
    // The live short names, for doubles: each as two big-endian numbers,
    // whose order is the names' own, so sorting them compares no bytes.
    std::vector<std::pair<uint64_t, uint32_t>> names;
    uint32_t lfn_next = 0;  // the ordinal the next long-name slot must have; 0: none open
    bool lfn_open = false;
    uint8_t lfn_sum = 0;
    const size_t entries = bytes.size() / 32;
    for (size_t i = 0; i < entries && !stopped(); ++i) {
      const uint8_t* e = bytes.data() + i * 32;
      if (e[0] == 0) break;
      const bool long_name = (e[kEntryAttributes] & 0x3F) == kAttrLongName;
      if (e[0] == kDeleted) {
        if (lfn_open) return fail("long-name slots in " + where + " belong to no file");
        continue;
      }
      if (long_name) {
        uint8_t ord = e[0];
        if (ord & 0x40) {
          if (lfn_open) return fail("long-name slots in " + where + " belong to no file");
          uint32_t n = ord & 0x3F;
          if (n == 0 || n > 20) return fail("a damaged long-name slot in " + where);
          lfn_open = true;
          lfn_next = n - 1;
          lfn_sum = e[kSlotChecksum];
        } else if (!lfn_open || ord != lfn_next || lfn_next == 0 || e[kSlotChecksum] != lfn_sum) {
          return fail("long-name slots in " + where + " belong to no file");
        } else {
          --lfn_next;
        }
        continue;
      }
      if (lfn_open) {
        if (lfn_next != 0 || long_name_checksum(e) != lfn_sum)
          return fail("long-name slots in " + where + " belong to no file");
        lfn_open = false;
      }
      if ((e[kEntryAttributes] & kAttrVolume) && !(e[kEntryAttributes] & kAttrDirectory))
        continue;  // the label
      if (!is_dot(e)) {
        // A first byte 05h stands for E5h; any other byte below 20h, and a
        // name of blanks only, are no names DOS gives.
        const bool blank = std::all_of(e, e + 11, [](uint8_t c) { return c == ' '; });
        if (blank) return fail("an entry in " + where + " has a blank name");
        const bool control = std::any_of(e + 1, e + 11, [](uint8_t c) { return c < 0x20; }) ||
                             e[0] < 0x05 || (e[0] > 0x05 && e[0] < 0x20);
        if (control) return fail("the name of an entry in " + where + " holds control bytes");
        uint64_t high = e[0] == 0x05 ? kDeleted : e[0];
        for (int i = 1; i < 8; ++i) high = high << 8 | e[i];
        names.emplace_back(high, uint32_t(e[8]) << 16 | uint32_t(e[9]) << 8 | e[10]);
      }
      uint32_t first = first_cluster(e, L_.type == FatType::kFat32);
      if (is_dot(e) || is_dotdot(e)) {
        bool dot = !is_dotdot(e);
        if (root || i != (dot ? 0u : 1u) || !(e[kEntryAttributes] & kAttrDirectory))
          return fail("a misplaced \"" + std::string(dot ? "." : "..") + "\" entry in " + where);
        uint32_t want = dot ? d.cluster : d.parent;
        bool ok = first == want ||
                  (!dot && L_.type == FatType::kFat32 && want == 0 && first == L_.root_cluster);
        if (!ok)
          return fail("the \"" + std::string(dot ? "." : "..") + "\" entry of " + where +
                      " names the wrong directory");
        continue;
      }
      if (!root && i < 2) return fail(where + " has no \".\" and \"..\" entries");
      const Owner owner{d.path, e};
      if (e[kEntryAttributes] & kAttrDirectory) {
        if (first == 0 || !m_.valid_cluster(first))
          return fail("the directory " + owner.text() + " has no valid first cluster");
        todo.push_back(Pending{first, d.cluster, owner.text()});
        continue;
      }
      uint32_t size = entry_size(e);
      if (first == 0) {
        if (size != 0)
          return fail(owner.text() + " is " + std::to_string(size) +
                      " bytes long but owns no cluster");
        continue;
      }
      uint32_t count = 0;
      if (!follow(first, owner, count, nullptr)) return;
      uint64_t need = (uint64_t(size) + L_.cluster_bytes - 1) / L_.cluster_bytes;
      if (need == 0) need = 1;  // an empty file may keep one cluster
      if (count != need && !(size == 0 && count == 1))
        return fail(owner.text() + " is " + std::to_string(size) +
                    " bytes long but its chain has " + std::to_string(count) + " clusters");
    }
    if (stopped()) return;
    if (lfn_open) return fail("long-name slots in " + where + " belong to no file");
    std::sort(names.begin(), names.end());
    auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) {
      uint8_t entry[32] = {};
      for (int i = 0; i < 8; ++i) entry[i] = uint8_t(twice->first >> (56 - 8 * i));
      for (int i = 0; i < 3; ++i) entry[8 + i] = uint8_t(twice->second >> (16 - 8 * i));
      fail("two entries in " + where + " are named " + name_of(entry));
    }
  }

  Volume::Impl& m_;
  const Layout& L_;
  bool shared_walk_ = false;  // the pass on many threads: only "broken" counts
  std::vector<std::atomic<uint64_t>> claimed_;
  std::vector<uint32_t> root_clusters_;
  // The shared pass: the directories given to the common stack, and who
  // holds or waits for one.
  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::vector<Pending> pending_;
  unsigned busy_ = 0;              // workers not waiting in take()
  std::atomic<unsigned> idle_{0};  // workers waiting there (changed under the lock)
  std::atomic<bool> broken_{false};
  uint32_t target_ = 0;  // owner search: the cluster looked for
  uint32_t shared_ = 0;  // a cluster found claimed twice
  std::string owner_;    // owner search: its first owner
  std::string problem_;

 public:
  static std::string fat_copies_differ(Volume::Impl& m, const Layout& L);
};

// The active copy is read into the FAT cache (a FAT the shared pass may
// hold), where the chains of the walk find it.
std::string VolumeCheck::fat_copies_differ(Volume::Impl& m, const Layout& L) {
  if (!L.mirrored || L.fat_count < 2) return {};
  const uint64_t bytes = uint64_t(L.fat_sectors) * L.bytes_per_sector;
  const uint64_t base = uint64_t(L.first_fat_sector) * L.bytes_per_sector;
  constexpr uint64_t kPiece = Volume::Impl::kChunkBytes;
  std::vector<uint8_t> b(kPiece), own(bytes <= kSharedFatBytes ? 0 : kPiece);
  for (uint64_t at = 0; at < bytes; at += kPiece) {
    const size_t n = size_t(std::min(kPiece, bytes - at));
    const uint8_t* a = own.data();
    if (bytes <= kSharedFatBytes) {
      if (m.fat_ensure(at, n) != Status::kOk) return "the FAT cannot be read";
      a = &m.fat_byte(at);
    } else if (m.io_read(base + uint64_t(L.active_fat) * bytes + at, std::span(own.data(), n)) !=
               Status::kOk) {
      return "the FAT cannot be read";
    }
    for (uint32_t copy = 0; copy < L.fat_count; ++copy) {
      if (copy == L.active_fat) continue;
      std::span<uint8_t> pb(b.data(), n);
      if (m.io_read(base + uint64_t(copy) * bytes + at, pb) != Status::kOk)
        return "the FAT cannot be read";
      if (std::memcmp(a, b.data(), n) == 0) continue;
      size_t i = 0;
      while (a[i] == b[i]) ++i;
      return "the FAT copies differ (FAT " + std::to_string(copy + 1) + ", sector " +
             std::to_string((at + i) / L.bytes_per_sector) + ")";
    }
  }
  return {};
}

unsigned Volume::check_threads() const {
  const Volume::Impl& m = *impl_;
  // The shared pass reads the FAT from the cache only: all of it is read
  // first (so only a FAT of a bounded size), and FAT12's packed entries are
  // left to the single pass (such volumes are small).
  if (m.L.type == FatType::kFat12 || m.fat_bytes > kSharedFatBytes) return 0;
  // Past about six threads the pass gets no faster: reading the directories
  // and waking the waiting workers cost more than the threads share, and on
  // a busy machine a worker that waits for a core holds its directories.
  const unsigned cores = std::min(kSharedThreads, std::thread::hardware_concurrency());
  return cores > 1 ? cores : 0;
}

std::string Volume::check() {
  return check_on(nullptr);
}

std::string Volume::check_on(Crew* crew) {
  const Layout& L = layout_;
  uint64_t need = uint64_t(L.total_sectors) * L.bytes_per_sector;
  uint64_t have = device_->sector_count() * disk::kSectorBytes;
  if (need > have)
    return "the boot sector gives " + std::to_string(need) + " bytes, the image holds " +
           std::to_string(have);
  const unsigned cores = crew ? crew->size() : check_threads();
  if (cores == 0 || impl_->fat_ensure(0, impl_->fat_bytes) != Status::kOk) {
    if (std::string d = VolumeCheck::fat_copies_differ(*impl_, L); !d.empty()) return d;
    return VolumeCheck(*impl_, L).run();
  }
  // The FAT copies are compared on this thread while the crew walks the
  // tree; the answers count in the same order as one after the other.
  std::unique_ptr<Crew> own;
  if (!crew) {
    own = std::make_unique<Crew>(cores);
    crew = own.get();
  }
  VolumeCheck shared(*impl_, L, true);
  shared.start_shared(*crew);
  std::string differ = VolumeCheck::fat_copies_differ(*impl_, L);
  if (!differ.empty()) shared.stop_shared();
  const bool clean = shared.clean_when_done(*crew);
  if (!differ.empty()) return differ;
  if (clean) return {};
  return VolumeCheck(*impl_, L).run();
}

}  // namespace pc::fat
