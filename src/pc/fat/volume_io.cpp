// Byte-granular I/O inside the volume: partial sectors are read, changed and
// written back; nothing outside the volume's sectors is ever touched.
#include <algorithm>
#include <vector>

#include "pc/fat/volume_internal.h"

namespace pc::fat {

namespace {

using disk::IoStatus;
using disk::kSectorBytes;

// Moves bytes between callers and the block device, turning byte positions into whole-sector
// transfers. Reads and writes are checked against the volume's size, then go out in bounded
// chunks, with device errors mapped to the volume's status codes. Small writes may first gather in
// one pending run held in memory. A read that overlaps the run, or a direct write anywhere, sends
// it out first, and it reaches the device only if the FAT there has not changed under its
// clusters.
constexpr uint32_t kMaxTransferSectors = 2048;  // 1 MB per host call

Status from_io(IoStatus s, bool writing) {
  switch (s) {
    case IoStatus::kOk:
      return Status::kOk;
    case IoStatus::kOutOfRange:
      return Status::kSectorNotFound;
    case IoStatus::kReadOnly:
      return Status::kWriteProtected;
    case IoStatus::kIoError:
      return writing ? Status::kWriteFault : Status::kReadFault;
  }
  return Status::kReadFault;
}

// Splits a long transfer: 3000 sectors go as 2048 and then 952. On failure the chunks already read
// stay in `out`.
Status read_direct(disk::BlockDevice& dev, uint64_t lba, uint64_t count, uint8_t* out) {
  while (count) {
    uint32_t n = uint32_t(std::min<uint64_t>(count, kMaxTransferSectors));
    IoStatus s = dev.read(lba, n, std::span<uint8_t>(out, size_t(n) * kSectorBytes));
    if (s != IoStatus::kOk) return from_io(s, false);
    lba += n;
    count -= n;
    out += size_t(n) * kSectorBytes;
  }
  return Status::kOk;
}

// Stops at the first chunk that fails; the chunks before it are already on the device.
Status write_direct(disk::BlockDevice& dev, uint64_t lba, uint64_t count, const uint8_t* in) {
  while (count) {
    uint32_t n = uint32_t(std::min<uint64_t>(count, kMaxTransferSectors));
    IoStatus s = dev.write(lba, n, std::span<const uint8_t>(in, size_t(n) * kSectorBytes));
    if (s != IoStatus::kOk) return from_io(s, true);
    lba += n;
    count -= n;
    in += size_t(n) * kSectorBytes;
  }
  return Status::kOk;
}

}  // namespace

Status Volume::Impl::io_read(uint64_t pos, std::span<uint8_t> out) {
  if (out.empty()) return Status::kOk;
  // Half-open ranges: a read that ends exactly where the run starts, or starts where it ends,
  // needs no flush. If the flush fails, so does the read.
  if (!behind.empty() && pos < behind_pos + behind.size() && behind_pos < pos + out.size()) {
    if (Status s = flush_behind(); s != Status::kOk) return s;
  }
  uint64_t volume_bytes = uint64_t(L.total_sectors) * L.bytes_per_sector;
  // Subtracting instead of adding pos and size keeps a huge position from wrapping around past the
  // check.
  if (pos > volume_bytes || out.size() > volume_bytes - pos) return Status::kSectorNotFound;
  disk::BlockDevice& dev = *vol.device_;
  uint64_t first = pos / kSectorBytes, last = (pos + out.size() - 1) / kSectorBytes;
  if (pos % kSectorBytes == 0 && out.size() % kSectorBytes == 0)
    return read_direct(dev, first, last - first + 1, out.data());
  // With 512-byte sectors, 100 bytes at 500 touch sectors 0 and 1: both are read here, and the
  // copy starts at offset 500.
  std::vector<uint8_t> tmp(size_t(last - first + 1) * kSectorBytes);
  Status s = read_direct(dev, first, last - first + 1, tmp.data());
  if (s != Status::kOk) return s;
  std::copy_n(tmp.data() + pos % kSectorBytes, out.size(), out.data());
  return Status::kOk;
}

Status Volume::Impl::write_behind(uint64_t pos, std::span<const uint8_t> in) {
  if (in.empty()) return Status::kOk;
  if (vol.device_->read_only()) return Status::kWriteProtected;
  uint64_t volume_bytes = uint64_t(L.total_sectors) * L.bytes_per_sector;
  if (pos > volume_bytes || in.size() > volume_bytes - pos) return Status::kSectorNotFound;
  // With 512 bytes held from 4096, only a write at 4608 extends the run; any other position, or
  // one that would pass the limit, flushes it first.
  if (!behind.empty() &&
      (pos != behind_pos + behind.size() || behind.size() + in.size() > kBehindBytes)) {
    if (Status s = flush_behind(); s != Status::kOk) return s;
  }
  // A piece this large would have overflowed any held run, so the run is already flushed and the
  // order of writes is kept.
  if (in.size() >= kBehindBytes) return io_write(pos, in);
  if (behind.empty()) {
    behind.reserve(kBehindBytes);
    behind_pos = pos;
  }
  behind.insert(behind.end(), in.begin(), in.end());
  return Status::kOk;
}

Status Volume::Impl::flush_behind() {
  if (behind.empty()) return Status::kOk;
  // Another program wrote the image since: the clusters may be its own now.
  // The files the data belongs to are given up once the change is noticed.
  if (stale || vol.device_->changed_elsewhere()) {
    behind.clear();
    return Status::kWriteFault;
  }
  // The FAT on the device must still call the clusters free: a change there
  // that the modification time did not show (a write in the same tick of
  // the file system's clock) may have given them to another file.
  const uint64_t data = cluster_pos(2);
  // Bytes before cluster 2 belong to no cluster, so there is no FAT entry to check.
  if (behind_pos >= data) {
    // With 2048-byte clusters, 3000 bytes starting 5000 into the data area span clusters 4 to 5.
    const uint32_t first = uint32_t(2 + (behind_pos - data) / L.cluster_bytes);
    const uint32_t last = uint32_t(2 + (behind_pos + behind.size() - 1 - data) / L.cluster_bytes);
    bool changed = false;
    Status s = sync_fat_clusters(first, last, changed);
    // One changed sector among these drops the whole run, not just the part it covers.
    if (s != Status::kOk || changed) {
      behind.clear();
      return s != Status::kOk ? s : Status::kWriteFault;
    }
  }
  std::vector<uint8_t> run;
  // The run is moved out first because io_write() calls flush_behind() itself; finding `behind`
  // empty, that call returns at once. The run is gone even if the write fails.
  run.swap(behind);
  Status s = io_write(behind_pos, run);
  run.clear();
  behind.swap(run);  // keeps the buffer's room for the next run
  return s;
}

Status Volume::Impl::io_write(uint64_t pos, std::span<const uint8_t> in) {
  if (in.empty()) return Status::kOk;
  if (vol.device_->read_only()) return Status::kWriteProtected;
  if (Status s = flush_behind(); s != Status::kOk) return s;
  // Done before the device is touched, so even a write that fails halfway leaves no outdated
  // read-ahead window.
  forget_read_ahead(pos, in.size());
  uint64_t volume_bytes = uint64_t(L.total_sectors) * L.bytes_per_sector;
  if (pos > volume_bytes || in.size() > volume_bytes - pos) return Status::kSectorNotFound;
  disk::BlockDevice& dev = *vol.device_;
  const uint8_t* src = in.data();
  uint64_t left = in.size();
  // A partial first sector: read, change, write.
  if (pos % kSectorBytes) {
    uint8_t sector[kSectorBytes];
    uint64_t lba = pos / kSectorBytes;
    Status s = read_direct(dev, lba, 1, sector);
    if (s != Status::kOk) return s;
    // 100 bytes at 1000 put 24 here, at offset 488; the other 76 start sector 2 and are left to
    // the tail step.
    uint64_t off = pos % kSectorBytes, n = std::min<uint64_t>(left, kSectorBytes - off);
    std::copy_n(src, n, sector + off);
    if ((s = write_direct(dev, lba, 1, sector)) != Status::kOk) return s;
    src += n;
    left -= n;
    pos += n;
  }
  if (left >= kSectorBytes) {
    uint64_t whole = left / kSectorBytes;
    Status s = write_direct(dev, pos / kSectorBytes, whole, src);
    if (s != Status::kOk) return s;
    src += whole * kSectorBytes;
    left -= whole * kSectorBytes;
    pos += whole * kSectorBytes;
  }
  if (left) {
    uint8_t sector[kSectorBytes];
    // The tail starts on a sector boundary; reading the sector first preserves the bytes after it.
    Status s = read_direct(dev, pos / kSectorBytes, 1, sector);
    if (s != Status::kOk) return s;
    std::copy_n(src, left, sector);
    return write_direct(dev, pos / kSectorBytes, 1, sector);
  }
  return Status::kOk;
}

// Sectors here have the volume's own size, which io_read() converts to device sectors. `out` may
// be larger than needed; the excess is left alone.
Status Volume::read_sectors(uint32_t sector, uint32_t count, std::span<uint8_t> out) {
  uint64_t bytes = uint64_t(count) * layout_.bytes_per_sector;
  if (out.size() < bytes) return Status::kSectorNotFound;
  return impl_->io_read(uint64_t(sector) * layout_.bytes_per_sector, out.first(size_t(bytes)));
}

}  // namespace pc::fat
