// File data: reads and writes at any offset over the cluster chain, in runs
// of adjacent clusters; extending allocates, truncating frees.
#include <algorithm>

#include "pc/fat/volume_internal.h"

namespace pc::fat {

namespace {
constexpr uint32_t kMaxFileSize = 0xFFFFFFFF;
constexpr size_t kZeroChunk = 64 * 1024;
}  // namespace

Status Volume::Impl::file_cluster(File& f, uint32_t ordinal, uint32_t& cluster) {
  if (f.first_cluster_ == 0) return Status::kEnd;
  uint32_t from = 0, c = f.first_cluster_;
  if (f.pos_cluster_ && f.pos_ordinal_ <= ordinal) {
    from = f.pos_ordinal_;
    c = f.pos_cluster_;
  }
  Status s = chain_step(c, ordinal - from);
  if (s != Status::kOk) return s;
  f.pos_ordinal_ = ordinal;
  f.pos_cluster_ = c;
  cluster = c;
  return Status::kOk;
}

Status Volume::open_file(const Found& found, File& out) {
  if (found.is_root || found.entry.is_directory() || found.entry.is_long_name() ||
      found.entry.is_volume_label())
    return Status::kIsDirectory;
  out = File{};
  out.parent_ = found.parent;
  out.index_ = found.index;
  out.first_cluster_ = found.entry.first_cluster();
  out.size_ = found.entry.size();
  out.entry_first_ = out.first_cluster_;
  out.entry_size_ = out.size_;
  out.attributes_ = found.entry.attributes();
  std::copy_n(found.entry.raw.begin(), 11, out.name_.begin());
  if (out.name_[0] == 0xE5) out.name_[0] = 0x05;  // as the name stands on disk
  return impl_->chain_cycles(out.first_cluster_, out.cyclic_);
}

// Another File of the same entry may have written or truncated it since:
// the entry on disk is the truth (never write into a chain the file gave up).
// While the entry says what this File last saw or wrote there, the File's
// own figures stand (they may be ahead of the entry: a pending file).
Status Volume::Impl::refresh(File& f) {
  // A chain kept in memory went with caches dropped for another program's
  // changes: the clusters it names may be that program's now.
  if (f.pending_ && f.generation_ != generation) return Status::kWriteFault;
  Dir* d = nullptr;
  uint8_t* e = nullptr;
  if (Status s = file_entry(f, d, e); s != Status::kOk) return s;
  uint32_t first = first_cluster(e, L.type == FatType::kFat32);
  uint32_t size = entry_size(e);
  if (first == f.entry_first_ && size == f.entry_size_) return Status::kOk;
  f.first_cluster_ = f.entry_first_ = first;
  f.size_ = f.entry_size_ = size;
  f.pending_ = false;
  f.pos_cluster_ = 0;
  f.pos_ordinal_ = 0;
  return chain_cycles(first, f.cyclic_);
}

Status Volume::read(File& f, uint32_t offset, std::span<uint8_t> out, uint32_t& done) {
  done = 0;
  if (Status s = impl_->refresh(f); s != Status::kOk) return s;
  if (f.cyclic_) return Status::kDamaged;
  if (offset >= f.size_) return Status::kOk;
  const uint32_t cb = layout_.cluster_bytes;
  uint32_t n = uint32_t(std::min<uint64_t>(out.size(), f.size_ - offset));
  while (done < n) {
    uint32_t pos = offset + done, ordinal = pos / cb, in = pos % cb;
    uint32_t c = 0;
    Status s = impl_->file_cluster(f, ordinal, c);
    if (s == Status::kEnd) return Status::kDamaged;  // the chain is shorter than the file
    if (s != Status::kOk) return s;
    // As many adjacent clusters as the request needs, in one read.
    uint32_t want = n - done;
    uint64_t needed = (uint64_t(in) + want + cb - 1) / cb;
    uint32_t run = 1;
    while (run < needed) {
      uint32_t next = 0;
      if (impl_->file_cluster(f, ordinal + run, next) != Status::kOk || next != c + run) break;
      ++run;
    }
    uint32_t bytes = uint32_t(std::min<uint64_t>(want, uint64_t(run) * cb - in));
    s = impl_->io_read(impl_->cluster_pos(c) + in, out.subspan(done, bytes));
    if (s != Status::kOk) return s;
    done += bytes;
  }
  return Status::kOk;
}

Status Volume::Impl::file_entry(File& f, Dir*& d, uint8_t*& entry) {
  if (Status s = load_dir(f.parent_, d); s != Status::kOk) return s;
  if (f.index_ >= entry_count(*d)) return Status::kDamaged;
  entry = entry_at(*d, f.index_);
  if (entry[0] == 0 || entry[0] == 0xE5 || (entry[kEntryAttributes] & 0x3F) == kAttrLongName ||
      !std::equal(f.name_.begin(), f.name_.end(), entry))
    return Status::kDamaged;  // the entry went away
  return Status::kOk;
}

Status Volume::Impl::update_entry(File& f, bool stamp) {
  Dir* d = nullptr;
  uint8_t* cached = nullptr;
  if (Status s = file_entry(f, d, cached); s != Status::kOk) return s;
  uint8_t e[32];
  std::copy_n(cached, 32, e);
  set_first_cluster(e, L.type == FatType::kFat32, f.first_cluster_);
  set_entry_size(e, f.size_);
  if (stamp) {
    Stamp t = vol.clock_();
    set_written(e, t.time, t.date);
    set_field(e, offsetof(DirRecord, accessed_date), t.date);
    uint8_t& attributes = e[kEntryAttributes];
    attributes |= kAttrArchive;
    f.attributes_ = attributes;
  }
  f.entry_first_ = f.first_cluster_;
  f.entry_size_ = f.size_;
  f.pending_ = false;
  f.stamp_due_ = false;
  return write_entry(*d, f.index_, e);
}

// Writes `in` at offset and grows the file to at least min_size; the bytes
// between the old end and the write read back as zeros.
Status Volume::Impl::write_file(File& f, uint32_t offset, std::span<const uint8_t> in,
                                uint32_t min_size, uint32_t& done, bool defer_entry) {
  done = 0;
  if (f.cyclic_) return Status::kDamaged;
  Status full = Status::kOk;
  if (in.size() > kMaxFileSize - offset) {
    in = in.first(kMaxFileSize - offset);
    full = Status::kDiskFull;
  }
  const uint32_t cb = L.cluster_bytes;
  uint32_t end = offset + uint32_t(in.size());
  uint32_t new_size = std::max({f.size_, end, min_size});
  if (in.empty() && new_size == f.size_) return full;

  uint32_t count = 0, last = 0;
  Status s = chain_length(f.first_cluster_, count, last);
  if (s != Status::kOk) return s;
  if (uint64_t(count) * cb < f.size_) return Status::kDamaged;  // a chain shorter than the file
  uint64_t need = (uint64_t(new_size) + cb - 1) / cb;
  std::vector<uint32_t> fresh;
  if (need > count) {
    if ((s = claim_free(uint32_t(need - count), fresh)) != Status::kOk) return s;
    if (fresh.size() < need - count) {  // write what fits
      full = Status::kDiskFull;
      uint64_t room = (uint64_t(count) + fresh.size()) * cb;
      if (room <= f.size_ || room <= offset) {
        fresh.clear();
        return full;
      }
      new_size = uint32_t(std::min<uint64_t>(new_size, room));
      if (end > new_size) in = in.first(new_size - offset);
      end = offset + uint32_t(in.size());
    }
  }
  auto cluster_of = [&](uint32_t ordinal, uint32_t& c) -> Status {
    if (ordinal >= count) {
      c = fresh[ordinal - count];
      return Status::kOk;
    }
    return file_cluster(f, ordinal, c);
  };
  // Data first: into clusters the file owns or that are still free in the FAT.
  // A file empty on disk whose chain waits in memory may keep its data back.
  const bool behind = defer_entry && f.entry_first_ == 0;
  auto put = [&](uint32_t pos, std::span<const uint8_t> bytes) -> Status {
    size_t at = 0;
    while (at < bytes.size()) {
      uint32_t p = pos + uint32_t(at), ordinal = p / cb, inside = p % cb;
      uint32_t c = 0;
      Status st = cluster_of(ordinal, c);
      if (st != Status::kOk) return st == Status::kEnd ? Status::kDamaged : st;
      uint32_t run = 1;
      uint64_t needed = (uint64_t(inside) + (bytes.size() - at) + cb - 1) / cb;
      while (run < needed) {
        uint32_t next = 0;
        if (cluster_of(ordinal + run, next) != Status::kOk || next != c + run) break;
        ++run;
      }
      size_t n = size_t(std::min<uint64_t>(bytes.size() - at, uint64_t(run) * cb - inside));
      auto piece = bytes.subspan(at, n);
      st = behind ? write_behind(cluster_pos(c) + inside, piece)
                  : io_write(cluster_pos(c) + inside, piece);
      if (st != Status::kOk) return st;
      at += n;
    }
    return Status::kOk;
  };
  uint32_t zero_to = std::min(in.empty() ? new_size : offset, new_size);
  if (zero_to > f.size_) {
    static const std::vector<uint8_t> zeros(kZeroChunk, 0);
    for (uint32_t p = f.size_; p < zero_to;) {
      uint32_t n = uint32_t(std::min<uint64_t>(kZeroChunk, zero_to - p));
      if ((s = put(p, std::span<const uint8_t>(zeros.data(), n))) != Status::kOk) return s;
      p += n;
    }
  }
  if ((s = put(offset, in)) != Status::kOk) return s;
  // Then the chain in every FAT copy, then the entry.
  if (!fresh.empty()) {
    if ((s = link_chain(fresh, last)) != Status::kOk) return s;
    if (f.first_cluster_ == 0) f.first_cluster_ = fresh[0];
  }
  f.size_ = new_size;
  done = uint32_t(in.size());
  if (defer_entry) {
    f.pending_ = f.first_cluster_ != f.entry_first_ || f.size_ != f.entry_size_;
    f.generation_ = generation;
    return full;
  }
  if ((s = update_entry(f, true)) != Status::kOk) return s;
  return full;
}

Status Volume::write(File& f, uint32_t offset, std::span<const uint8_t> in, uint32_t& done) {
  done = 0;
  Status s = prepare_write();
  if (s != Status::kOk) return s;
  if ((s = impl_->refresh(f)) != Status::kOk) return s;
  if (f.buffered_ && !f.pending_ && f.entry_first_ != 0 && !f.cyclic_ &&
      uint64_t(offset) + in.size() <= f.size_) {
    // Bytes overwritten inside the file: no cluster, chain or size changes,
    // so nothing but the data is written now; the entry's stamp follows at
    // commit(), as DOS writes an entry at close.
    Impl::HoldFat hold(*impl_);
    s = impl_->write_file(f, offset, in, 0, done, true);
    if (done) f.stamp_due_ = true;
    return s;
  }
  if (f.buffered_ && f.entry_first_ == 0) {
    // Empty on disk: the data goes into clusters the FAT on disk still
    // calls free, the chain and the size wait in memory for commit(). A
    // stop before then leaves the volume as it was, or (when another
    // operation wrote the FAT meanwhile) clusters no entry owns.
    Impl::HoldFat hold(*impl_);
    return impl_->write_file(f, offset, in, 0, done, true);
  }
  Impl::WriteScope scope(*impl_);
  if ((s = scope.status) != Status::kOk) return s;
  return impl_->write_file(f, offset, in, 0, done, false);
}

Status Volume::commit(File& f) {
  if (!f.pending_ && !f.stamp_due_) return Status::kOk;
  Impl::WriteScope scope(*impl_);
  Status s = scope.status;
  if (s != Status::kOk) return s;
  const bool had_chain = f.pending_;
  if ((s = impl_->refresh(f)) != Status::kOk) return s;
  if (had_chain && !f.pending_) return Status::kOk;  // the entry changed under it: nothing of ours
  // A new chain goes to every FAT copy first; then the entry with its final
  // size (or only its stamp, for bytes overwritten in place).
  if (f.pending_ && (s = impl_->flush_fat()) != Status::kOk) return s;
  return impl_->update_entry(f, true);
}

Status Volume::truncate(File& f, uint32_t size) {
  Status s = commit(f);
  if (s != Status::kOk) return s;
  Impl::WriteScope scope(*impl_);
  if ((s = scope.status) != Status::kOk) return s;
  if ((s = impl_->refresh(f)) != Status::kOk) return s;
  if (size > f.size_) {
    uint32_t done = 0;
    return impl_->write_file(f, f.size_, {}, size, done, false);
  }
  if (size == f.size_) return Status::kOk;
  const uint32_t cb = layout_.cluster_bytes;
  uint32_t keep = uint32_t((uint64_t(size) + cb - 1) / cb);
  uint32_t cut = 0;  // the first cluster to free
  if (keep == 0) {
    cut = f.first_cluster_;
    f.first_cluster_ = 0;
  } else {
    uint32_t last = 0;
    if ((s = impl_->file_cluster(f, keep - 1, last)) != Status::kOk)
      return s == Status::kEnd ? Status::kDamaged : s;
    uint32_t next = 0;
    if ((s = impl_->fat_get(last, next)) != Status::kOk) return s;
    if (!impl_->is_eoc(next)) {
      cut = next;
      // The entry is written first; the chain is cut below.
      f.size_ = size;
      if ((s = impl_->update_entry(f, true)) != Status::kOk) return s;
      // The chain ends at the last kept cluster before the rest is freed.
      if ((s = impl_->fat_set(last, impl_->eoc_value())) != Status::kOk) return s;
      if ((s = impl_->flush_fat()) != Status::kOk) return s;
      f.pos_cluster_ = 0;
      return impl_->valid_cluster(cut) ? impl_->free_chain(cut) : impl_->flush_fat();
    }
  }
  f.size_ = size;
  f.pos_cluster_ = 0;
  if ((s = impl_->update_entry(f, true)) != Status::kOk) return s;
  return impl_->valid_cluster(cut) ? impl_->free_chain(cut) : Status::kOk;
}

Status Volume::set_file_time(File& f, Stamp stamp) {
  Status s = commit(f);
  if (s != Status::kOk) return s;
  Impl::WriteScope scope(*impl_);
  if ((s = scope.status) != Status::kOk) return s;
  // The slot may hold another file's entry by now: that one keeps its time.
  Impl::Dir* d = nullptr;
  uint8_t* cached = nullptr;
  if ((s = impl_->file_entry(f, d, cached)) != Status::kOk) return s;
  uint8_t e[32];
  std::copy_n(cached, 32, e);
  set_written(e, stamp.time, stamp.date);
  return impl_->write_entry(*d, f.index_, e);
}

}  // namespace pc::fat
