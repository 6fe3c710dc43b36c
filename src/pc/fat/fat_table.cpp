// The FAT: cached in memory 64 KB at a time from the active copy, decoded as
// 12, 16 or 32 bits per the layout, written through to every copy.
#include <algorithm>

#include "pc/fat/volume_internal.h"

namespace pc::fat {

namespace {

constexpr uint32_t kFat16Clean = 0x8000;
constexpr uint32_t kFat32Clean = 0x08000000;

}  // namespace

uint32_t Volume::Impl::eoc_value() const {
  return L.type == FatType::kFat12 ? 0xFFF : L.type == FatType::kFat16 ? 0xFFFF : 0x0FFFFFFF;
}

bool Volume::Impl::is_eoc(uint32_t v) const {
  return v >= (L.type == FatType::kFat12   ? 0xFF8u
               : L.type == FatType::kFat16 ? 0xFFF8u
                                           : 0x0FFFFFF8u);
}

bool Volume::is_end_of_chain(uint32_t value) const {
  return impl_->is_eoc(value);
}

Status Volume::Impl::fat_ensure(uint64_t off, uint64_t len) {
  if (off + len > fat_bytes) return Status::kDamaged;
  uint64_t base =
      (uint64_t(L.first_fat_sector) + uint64_t(L.active_fat) * L.fat_sectors) * L.bytes_per_sector;
  for (uint64_t c = off / kChunkBytes; c <= (off + len - 1) / kChunkBytes; ++c) {
    if (chunks[c]) continue;
    uint64_t start = c * kChunkBytes;
    uint64_t n =
        std::min<uint64_t>(kChunkBytes, uint64_t(L.fat_sectors) * L.bytes_per_sector - start);
    // Only the part past the FAT's end is cleared: the read fills the rest.
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkBytes]);
    std::fill(chunk.get() + n, chunk.get() + kChunkBytes, uint8_t(0));
    Status s = io_read(base + start, std::span<uint8_t>(chunk.get(), size_t(n)));
    if (s != Status::kOk) return s;
    chunks[c] = std::move(chunk);
  }
  return Status::kOk;
}

Status Volume::Impl::fat_get(uint32_t cluster, uint32_t& value) {
  // The common case: FAT16/32 entries of a chunk already read.
  if (L.type != FatType::kFat12) {
    const uint64_t width = L.type == FatType::kFat16 ? 2 : 4;
    const uint64_t at = uint64_t(cluster) * width;
    const uint64_t c = at / kChunkBytes;
    if (at + width <= fat_bytes && c < chunks.size() && chunks[c]) {
      const uint8_t* p = chunks[c].get() + at % kChunkBytes;
      value = width == 2 ? uint32_t(le16(p)) : le32(p) & 0x0FFFFFFF;
      return Status::kOk;
    }
  }
  uint64_t off;
  switch (L.type) {
    case FatType::kFat12: {
      off = uint64_t(cluster) * 3 / 2;
      Status s = fat_ensure(off, 2);
      if (s != Status::kOk) return s;
      uint32_t v = fat_byte(off) | fat_byte(off + 1) << 8;
      value = cluster & 1 ? v >> 4 : v & 0xFFF;
      return Status::kOk;
    }
    case FatType::kFat16: {
      off = uint64_t(cluster) * 2;
      Status s = fat_ensure(off, 2);
      if (s != Status::kOk) return s;
      value = fat_byte(off) | fat_byte(off + 1) << 8;
      return Status::kOk;
    }
    case FatType::kFat32: {
      off = uint64_t(cluster) * 4;
      Status s = fat_ensure(off, 4);
      if (s != Status::kOk) return s;
      value = le32(&fat_byte(off)) & 0x0FFFFFFF;
      return Status::kOk;
    }
  }
  return Status::kDamaged;
}

Status Volume::Impl::fat_set(uint32_t cluster, uint32_t value) {
  uint32_t old = 0;
  Status s = fat_get(cluster, old);  // also loads the bytes
  if (s != Status::kOk) return s;
  const uint64_t off = fat_entry_offset(cluster);
  const uint64_t len = fat_entry_bytes();
  // The sectors' bytes before the first change since they were last
  // written: what the device is expected to hold when they are flushed.
  for (uint64_t at : {off, off + len - 1}) {
    const uint32_t sector = uint32_t(at / L.bytes_per_sector);
    if (dirty_fat_sectors.count(sector)) continue;
    const uint8_t* p = &fat_byte(uint64_t(sector) * L.bytes_per_sector);
    dirty_fat_sectors.emplace(sector, std::vector<uint8_t>(p, p + L.bytes_per_sector));
  }
  switch (L.type) {
    case FatType::kFat12: {
      uint32_t v = fat_byte(off) | fat_byte(off + 1) << 8;
      v = cluster & 1 ? (v & 0x000F) | (value & 0xFFF) << 4 : (v & 0xF000) | (value & 0xFFF);
      fat_byte(off) = uint8_t(v);
      fat_byte(off + 1) = uint8_t(v >> 8);
      break;
    }
    case FatType::kFat16:
      put16(&fat_byte(off), value);
      break;
    case FatType::kFat32: {
      uint32_t keep = le32(&fat_byte(off)) & 0xF0000000;  // the top bits are not ours
      put32(&fat_byte(off), keep | (value & 0x0FFFFFFF));
      break;
    }
  }
  if (cluster >= 2 && free_known) {
    if (old == 0 && value != 0) --free_count;
    if (old != 0 && value == 0) ++free_count;
  }
  return Status::kOk;
}

Status Volume::Impl::count_free() {
  if (free_known) return Status::kOk;
  uint32_t n = 0;
  if (L.type != FatType::kFat12) {
    // A chunk at a time: the whole FAT is read once in big reads, and each
    // entry is one load.
    const uint64_t width = L.type == FatType::kFat16 ? 2 : 4;
    const uint64_t first = 2 * width, end = (uint64_t(L.max_cluster()) + 1) * width;
    if (Status s = fat_ensure(first, end - first); s != Status::kOk) return s;
    for (uint64_t at = first; at < end; at += width) {
      const uint8_t* p = chunks[at / kChunkBytes].get() + at % kChunkBytes;
      n += (width == 2 ? le16(p) : le32(p) & 0x0FFFFFFF) == 0;
    }
    free_count = n;
    free_known = true;
    return Status::kOk;
  }
  for (uint32_t c = 2; c <= L.max_cluster(); ++c) {
    uint32_t v = 0;
    Status s = fat_get(c, v);
    if (s != Status::kOk) return s;
    if (v == 0) ++n;
  }
  free_count = n;
  free_known = true;
  return Status::kOk;
}

Status Volume::free_clusters(uint32_t& out) {
  Status s = impl_->count_free();
  out = impl_->free_count;
  return s;
}

Status Volume::fat_entry(uint32_t cluster, uint32_t& value) {
  if (cluster > layout_.max_cluster()) return Status::kDamaged;
  return impl_->fat_get(cluster, value);
}

Status Volume::Impl::pick_free(uint32_t n, std::vector<uint32_t>& out) {
  out.clear();
  if (n == 0) return Status::kOk;
  uint32_t c = valid_cluster(next_free) ? next_free : 2;
  for (uint32_t seen = 0; seen < L.cluster_count && out.size() < n; ++seen) {
    uint32_t v = 0;
    Status s = fat_get(c, v);
    if (s != Status::kOk) return s;
    if (v == 0) out.push_back(c);
    c = c >= L.max_cluster() ? 2 : c + 1;
  }
  if (!out.empty()) next_free = out.back() >= L.max_cluster() ? 2 : out.back() + 1;
  return Status::kOk;
}

Status Volume::Impl::sync_fat_sector(uint32_t sector, bool& changed) {
  changed = false;
  const uint32_t bps = L.bytes_per_sector;
  const uint64_t at = uint64_t(sector) * bps;
  if (Status s = fat_ensure(at, bps); s != Status::kOk) return s;
  std::vector<uint8_t> disk(bps);
  const uint64_t pos =
      (uint64_t(L.first_fat_sector) + uint64_t(L.active_fat) * L.fat_sectors) * bps + at;
  if (Status s = io_read(pos, disk); s != Status::kOk) return s;
  uint8_t* cached = &fat_byte(at);  // a sector never spans two chunks
  auto dirty = dirty_fat_sectors.find(sector);
  if (dirty == dirty_fat_sectors.end()) {
    if (std::equal(disk.begin(), disk.end(), cached)) return Status::kOk;
    changed = true;
    std::copy(disk.begin(), disk.end(), cached);
  } else {
    // Our bytes are those that differ from the sector as it was; the
    // device's other bytes are taken as they are now.
    std::vector<uint8_t>& was = dirty->second;
    for (uint32_t i = 0; i < bps; ++i) {
      if (disk[i] == was[i]) continue;
      changed = true;
      if (cached[i] != was[i] && cached[i] != disk[i]) {
        stale = true;
        return Status::kWriteFault;  // both changed the same byte
      }
      cached[i] = was[i] = disk[i];
    }
    if (!changed) return Status::kOk;
  }
  stale = true;
  free_known = false;
  return Status::kOk;
}

Status Volume::Impl::sync_fat_clusters(uint32_t first, uint32_t last, bool& changed) {
  changed = false;
  const uint64_t from = fat_entry_offset(first);
  const uint64_t to = fat_entry_offset(last) + fat_entry_bytes() - 1;
  for (uint64_t sector = from / L.bytes_per_sector; sector <= to / L.bytes_per_sector; ++sector) {
    bool one = false;
    if (Status s = sync_fat_sector(uint32_t(sector), one); s != Status::kOk) return s;
    changed |= one;
  }
  return Status::kOk;
}

Status Volume::Impl::claim_free(uint32_t n, std::vector<uint32_t>& out) {
  // The FAT in the cache may be older than the device's: another program
  // that takes no lock may have taken clusters since it was read. The
  // sectors of the picked clusters are read again; when that shows a picked
  // cluster taken, the pick is made again from what the device holds.
  const uint32_t from = next_free;
  for (int attempt = 0; attempt < 8; ++attempt) {
    next_free = from;  // again from the same place, past what the device says is taken
    if (Status s = pick_free(n, out); s != Status::kOk || out.empty()) return s;
    bool changed = false;
    for (size_t i = 0; i < out.size();) {
      size_t j = i + 1;
      while (j < out.size() && out[j] - out[j - 1] < 64) ++j;
      bool one = false;
      if (Status s = sync_fat_clusters(out[i], out[j - 1], one); s != Status::kOk) return s;
      changed |= one;
      i = j;
    }
    if (!changed) return Status::kOk;
    bool taken = false;
    for (uint32_t c : out) {
      uint32_t v = 0;
      if (Status s = fat_get(c, v); s != Status::kOk) return s;
      taken |= v != 0;
    }
    if (!taken) return Status::kOk;
  }
  return Status::kWriteFault;  // the device keeps changing under the pick
}

Status Volume::Impl::flush_fat() {
  if (hold_fat) return Status::kOk;
  uint32_t bps = L.bytes_per_sector;
  // Each sector is read again and written back at once, so that no cached
  // copy goes over bytes another program wrote since the cache was read.
  bool changed = false;
  while (!dirty_fat_sectors.empty()) {
    const uint32_t sector = dirty_fat_sectors.begin()->first;
    bool one = false;
    if (Status s = sync_fat_sector(sector, one); s != Status::kOk) return s;
    changed |= one;
    const uint8_t* data = &fat_byte(uint64_t(sector) * bps);
    for (uint32_t copy = 0; copy < L.fat_count; ++copy) {
      if (!L.mirrored && copy != L.active_fat) continue;
      uint64_t pos = (uint64_t(L.first_fat_sector) + uint64_t(copy) * L.fat_sectors + sector) * bps;
      Status s = io_write(pos, std::span<const uint8_t>(data, bps));
      if (s != Status::kOk) return s;
      // The active copy on the disk holds these bytes now: when a later copy
      // fails, the next flush must take them for this volume's own, not for
      // another program's change (which would refuse the volume for the
      // copies it left differing, and hide the write fault behind that).
      if (copy == L.active_fat) {
        std::vector<uint8_t>& was = dirty_fat_sectors.begin()->second;
        std::copy(data, data + bps, was.begin());
      }
    }
    dirty_fat_sectors.erase(dirty_fat_sectors.begin());
  }
  // FSInfo's figures stand for this volume's view of the FAT; after another
  // program's changes they are left as that program wrote them.
  if (!fsinfo_valid || changed || stale) return Status::kOk;
  // FSInfo: the true free count and a hint that points at a free cluster.
  Status s = count_free();
  if (s != Status::kOk) return s;
  uint32_t hint = 0xFFFFFFFF;
  std::vector<uint32_t> one;
  uint32_t saved = next_free;
  if (free_count && pick_free(1, one) == Status::kOk && !one.empty()) hint = one[0];
  next_free = saved;
  std::vector<uint8_t> info(bps);
  uint64_t pos = uint64_t(L.fsinfo_sector) * bps;
  if ((s = io_read(pos, info)) != Status::kOk) return s;
  set_field(info.data(), offsetof(FsInfo, free_count), free_count);
  set_field(info.data(), offsetof(FsInfo, next_free), hint);
  return io_write(pos, info);
}

Volume::Left Volume::left_state() const {
  const auto& dirty = impl_->dirty_fat_sectors;
  if (dirty.empty()) return Left::kWritten;
  if (dirty.size() == 1 && dirty.begin()->first == 0 && impl_->L.type != FatType::kFat12)
    return Left::kMarkedDirty;
  return Left::kFatUnwritten;
}

Status Volume::Impl::begin_write() {
  if (Status s = vol.prepare_write(); s != Status::kOk) return s;
  if (L.type == FatType::kFat12) return Status::kOk;
  // The clean-shutdown bit in FAT[1] is cleared while an operation writes
  // and set again when it is done, so a crash in between leaves it telling
  // the truth. A volume that was not clean stays marked so.
  uint32_t v = 0;
  Status s = fat_get(1, v);
  if (s != Status::kOk) return s;
  uint32_t bit = L.type == FatType::kFat16 ? kFat16Clean : kFat32Clean;
  marked_dirty = v & bit;
  if (!marked_dirty) return Status::kOk;
  if ((s = fat_set(1, v & ~bit)) != Status::kOk) return s;
  return flush_fat();
}

void Volume::Impl::end_write() {
  if (!marked_dirty) return;
  marked_dirty = false;
  uint32_t v = 0;
  uint32_t bit = L.type == FatType::kFat16 ? kFat16Clean : kFat32Clean;
  if (fat_get(1, v) != Status::kOk || fat_set(1, v | bit) != Status::kOk) return;
  // The clean bit is the last write of an operation whose own changes are on
  // the disk already, so the operation's answer stands. When it cannot be
  // written the disk keeps the bit off, as a crash at this moment would leave
  // it and as the next check of the volume reads it; the sector stays dirty
  // and goes out with the next flush.
  (void)flush_fat();
}

Status Volume::Impl::link_chain(const std::vector<uint32_t>& clusters, uint32_t after) {
  for (size_t i = 0; i < clusters.size(); ++i) {
    Status s = fat_set(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : eoc_value());
    if (s != Status::kOk) return s;
  }
  if (!after || clusters.empty()) return flush_fat();
  // The new links reach the disk before the link that makes them part of
  // the chain: a crash in between leaves lost clusters, never a chain into
  // a free cluster.
  Status s = flush_fat();
  if (s != Status::kOk) return s;
  if ((s = fat_set(after, clusters[0])) != Status::kOk) return s;
  return flush_fat();
}

Status Volume::Impl::free_chain(uint32_t first) {
  uint32_t c = first;
  // A freed link reads 0 afterwards, so a cycle ends the walk by itself.
  for (uint32_t steps = 0; valid_cluster(c) && steps < L.cluster_count; ++steps) {
    uint32_t next = 0;
    Status s = fat_get(c, next);
    if (s != Status::kOk) return s;
    if (next == 0) break;
    if ((s = fat_set(c, 0)) != Status::kOk) return s;
    if (is_eoc(next)) break;
    c = next;
  }
  return flush_fat();
}

Status Volume::Impl::chain_step(uint32_t& cluster, uint32_t steps) {
  if (steps > L.cluster_count) return Status::kDamaged;
  for (uint32_t i = 0; i < steps; ++i) {
    if (!valid_cluster(cluster)) return Status::kDamaged;
    uint32_t next = 0;
    Status s = fat_get(cluster, next);
    if (s != Status::kOk) return s;
    if (is_eoc(next)) return Status::kEnd;
    if (!valid_cluster(next)) return Status::kDamaged;
    cluster = next;
  }
  return valid_cluster(cluster) ? Status::kOk : Status::kDamaged;
}

Status Volume::Impl::chain_cycles(uint32_t first, bool& cyclic) {
  // Brent's cycle search: the hare runs ahead, the tortoise jumps to it at
  // every power of two; they meet only inside a cycle.
  cyclic = false;
  if (!valid_cluster(first)) return Status::kOk;
  auto next = [&](uint32_t c, uint32_t& n) -> Status {
    Status s = fat_get(c, n);
    if (s == Status::kOk && !valid_cluster(n)) n = 0;  // the end, or a broken link
    return s;
  };
  uint32_t power = 1, lam = 1, tortoise = first, hare = 0;
  Status s = next(first, hare);
  for (uint64_t steps = 0; s == Status::kOk && hare != 0; ++steps) {
    if (hare == tortoise) {
      cyclic = true;
      return Status::kOk;
    }
    if (steps > 2ull * L.cluster_count + 2) return Status::kDamaged;
    if (power == lam) {
      tortoise = hare;
      power *= 2;
      lam = 0;
    }
    s = next(hare, hare);
    ++lam;
  }
  return s;
}

Status Volume::Impl::chain_length(uint32_t first, uint32_t& count, uint32_t& last) {
  count = 0;
  last = 0;
  if (first == 0) return Status::kOk;
  uint32_t c = first;
  while (true) {
    if (!valid_cluster(c) || count >= L.cluster_count) return Status::kDamaged;
    ++count;
    last = c;
    uint32_t next = 0;
    Status s = fat_get(c, next);
    if (s != Status::kOk) return s;
    if (is_eoc(next)) return Status::kOk;
    c = next;
  }
}

}  // namespace pc::fat
