/*
 * Decides what sector 0 of a disk image holds and turns a partition table into partitions with
 * absolute sector numbers. probe_disk tests sector 0 for a FAT boot sector first and hands
 * anything else to read_partitions, which reads the sector again, takes the four table slots and
 * then follows the extended chain. Both kinds of record are decoded by entry_at and trimmed by
 * clip. read_partitions reuses one sector buffer for the chain records, so the four slots must be
 * finished before the walk begins.
 */
#include "pc/disk/mbr.h"

#include <algorithm>
#include <array>

namespace pc::disk {

namespace {

constexpr uint32_t kTableOffset = 0x1BE;
constexpr uint32_t kEntryBytes = 16;
constexpr int kMaxLogicalDrives = 128;  // bounds the extended chain walk

uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Zero would pass the mask test (0 & FFFFFFFFh is 0), so it is excluded first.
bool power_of_two(uint32_t v) {
  return v && !(v & (v - 1));
}

bool has_signature(const std::array<uint8_t, kSectorBytes>& s) {
  return s[510] == 0x55 && s[511] == 0xAA;
}

// A table whose boot flags are all 00h or 80h.
bool plausible_table(const std::array<uint8_t, kSectorBytes>& s) {
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t flag = s[kTableOffset + kEntryBytes * i];
    if (flag != 0 && flag != 0x80) return false;
  }
  return true;
}

// The base decides what the stored start is relative to: 0 for a primary slot, the record's own
// sector for a logical drive, the extended base for a link. A stored start of 63 in a record at
// sector 10000 becomes 10063.
Partition entry_at(const uint8_t* e, uint64_t base) {
  Partition p;
  p.active = e[0] == 0x80;
  p.chs_first = decode_chs(e + 1);
  p.type = e[4];
  p.chs_last = decode_chs(e + 5);
  p.first_lba = base + le32(e + 8);
  p.sector_count = le32(e + 12);
  return p;
}

// Clips the partition to the disk; false when nothing of it is left.
bool clip(Partition& p, uint64_t disk_sectors) {
  // The start must be checked before the subtraction below, which is unsigned and would wrap. On a
  // disk of 1000 sectors, start 900 with count 200 is cut to 100.
  if (p.type == 0 || p.sector_count == 0 || p.first_lba >= disk_sectors) return false;
  p.sector_count = std::min(p.sector_count, disk_sectors - p.first_lba);
  return true;
}

}  // namespace

bool is_fat_partition_type(uint8_t type) {
  return type == kPartFat12 || type == kPartFat16Small || type == kPartFat16 ||
         type == kPartFat16Lba || type == kPartFat32 || type == kPartFat32Lba;
}

bool is_extended_partition_type(uint8_t type) {
  return type == kPartExtended || type == kPartExtendedLba;
}

// The 55AAh signature is not part of this test; read_partitions checks it beforehand, probe_disk
// does not ask for it.
bool looks_like_fat_boot_sector(std::span<const uint8_t> b) {
  if (b.size() < 512) return false;
  uint32_t bps = le16(&b[0x0B]);
  uint32_t spc = b[0x0D];
  uint32_t reserved = le16(&b[0x0E]);
  uint32_t fats = b[0x10];
  uint32_t fat16_size = le16(&b[0x16]);
  // On FAT12 and FAT16 other fields lie at 24h, so this value counts only when the 16-bit FAT size
  // is 0.
  uint32_t fat32_size = le32(&b[0x24]);
  uint8_t media = b[0x15];
  if (bps < 512 || bps > 4096 || !power_of_two(bps)) return false;
  if (!power_of_two(spc)) return false;
  if (reserved == 0 || fats == 0 || fats > 16) return false;
  if (media != 0xF0 && media < 0xF8) return false;
  if (fat16_size == 0 && fat32_size == 0) return false;
  uint32_t total16 = le16(&b[0x13]), total32 = le32(&b[0x20]);
  return total16 != 0 || total32 != 0;
}

MbrStatus read_partitions(BlockDevice& disk, std::vector<Partition>& out) {
  out.clear();
  std::array<uint8_t, kSectorBytes> s{};
  if (disk.sector_count() == 0 || disk.read(0, 1, s) != IoStatus::kOk) return MbrStatus::kIoError;
  if (!has_signature(s)) return MbrStatus::kNoSignature;
  if (looks_like_fat_boot_sector(s) || !plausible_table(s)) return MbrStatus::kNotMbr;

  const uint64_t disk_sectors = disk.sector_count();
  uint64_t ext_base = 0;
  bool have_ext = false;
  for (uint32_t i = 0; i < 4; ++i) {
    Partition p = entry_at(s.data() + kTableOffset + kEntryBytes * i, 0);
    // The number comes from the slot, so a skipped slot leaves a gap: slots 0 and 2 in use give
    // partitions 1 and 3.
    p.number = int(i) + 1;
    if (!clip(p, disk_sectors)) continue;
    if (is_extended_partition_type(p.type)) {
      if (!have_ext) ext_base = p.first_lba;
      have_ext = true;
      continue;
    }
    out.push_back(p);
  }
  if (!have_ext) return MbrStatus::kOk;

  // The extended chain: each boot record holds a logical drive (relative to
  // itself) and the link to the next record (relative to the extended base).
  std::vector<uint64_t> seen;
  uint64_t ebr = ext_base;
  int number = 5;
  while (int(seen.size()) < kMaxLogicalDrives) {
    if (ebr >= disk_sectors || std::find(seen.begin(), seen.end(), ebr) != seen.end()) break;
    seen.push_back(ebr);
    // A failed read here still leaves the partitions found so far in out.
    if (disk.read(ebr, 1, s) != IoStatus::kOk) return MbrStatus::kIoError;
    if (!has_signature(s)) break;
    Partition p = entry_at(s.data() + kTableOffset, ebr);
    p.logical = true;
    if (!is_extended_partition_type(p.type) && clip(p, disk_sectors)) {
      p.number = number++;
      out.push_back(p);
    }
    // Links count from the extended base, not from this record: with the base at 1000, a link of
    // 500 leads to 1500 even from a record at 1300.
    Partition link = entry_at(s.data() + kTableOffset + kEntryBytes, ext_base);
    // The stored start is tested, because link.first_lba already has the base added and is not 0
    // for an empty link.
    if (!is_extended_partition_type(link.type) ||
        le32(s.data() + kTableOffset + kEntryBytes + 8) == 0)
      break;
    ebr = link.first_lba;
  }
  return MbrStatus::kOk;
}

DiskKind probe_disk(BlockDevice& disk) {
  std::array<uint8_t, kSectorBytes> s{};
  if (disk.sector_count() == 0 || disk.read(0, 1, s) != IoStatus::kOk) return DiskKind::kUnreadable;
  if (looks_like_fat_boot_sector(s)) return DiskKind::kFatVolume;
  std::vector<Partition> parts;
  if (read_partitions(disk, parts) != MbrStatus::kOk) return DiskKind::kUnknown;
  for (const auto& p : parts)
    if (is_fat_partition_type(p.type)) return DiskKind::kMbrDisk;
  return DiskKind::kUnknown;
}

}  // namespace pc::disk
