/*
 * Finds the cylinder, head and sector counts under which a disk's CHS addresses make sense, and
 * converts between CHS and LBA with them. probe_geometry() reads sector 0 and picks a source: the
 * boot sector's BPB, the image size for floppies, or the partition table for hard disks. When the
 * source it tries gives nothing, it falls back to 255 heads and 63 sectors. The conversions rely
 * on the resulting Geometry and refuse addresses outside it.
 */
#include "pc/disk/geometry.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "pc/disk/mbr.h"

namespace pc::disk {

namespace {

// Each row satisfies cylinders × heads × sectors × 512 = size_bytes, as in 80 × 2 × 18 × 512 =
// 1474560.
struct FloppyFormat {
  uint64_t size_bytes;  // image size
  uint16_t cylinders;
  uint8_t heads;
  uint8_t sectors;  // per track
};
constexpr FloppyFormat kFloppyFormats[] = {
    {163840, 40, 1, 8},    // 160K
    {184320, 40, 1, 9},    // 180K
    {327680, 40, 2, 8},    // 320K
    {368640, 40, 2, 9},    // 360K
    {737280, 80, 2, 9},    // 720K
    {1228800, 80, 2, 15},  // 1.2M
    {1474560, 80, 2, 18},  // 1.44M
    {2949120, 80, 2, 36},  // 2.88M
};

constexpr uint32_t kMaxBiosCylinders = 1024;
constexpr uint32_t kTranslatedHeads = 255;
constexpr uint32_t kTranslatedSectors = 63;

// Needs nonzero heads and sectors. Counts full cylinders only, but at least one: 2,097,152 sectors
// at 255 × 63 (16065 per cylinder) give 130.
uint32_t cylinders_for(uint64_t total, uint32_t heads, uint32_t sectors, uint32_t cap) {
  uint64_t c = total / (uint64_t(heads) * sectors);
  if (c == 0) c = 1;
  return c > cap ? cap : uint32_t(c);
}

// The partitioner's geometry from the CHS and LBA of the partition starts
// and ends: sectors per track is the largest sector number seen; the heads
// follow from any address past cylinder 0 and must fit every address.
bool geometry_from_partition_ends(const std::array<uint8_t, kSectorBytes>& mbr, Geometry& g) {
  struct Address {
    Chs chs;
    uint64_t lba;
  };
  std::vector<Address> seen;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr.data() + 0x1BE + 16 * i;
    // Little-endian; the top byte is widened to unsigned before the shift so that it cannot run
    // into an int's sign bit.
    uint32_t first = uint32_t(e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24);
    uint32_t count = uint32_t(e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24);
    if (e[4] == 0 || count == 0) continue;
    // The end is computed in 64 bits so that first + count cannot wrap. Cylinder 1023 is left out
    // because partitioning tools store it for addresses beyond the reach of CHS, where it no
    // longer matches the LBA.
    for (Address a : {Address{decode_chs(e + 1), first},
                      Address{decode_chs(e + 5), uint64_t(first) + count - 1}})
      if (a.chs.sector != 0 && a.chs.cylinder < 1023) seen.push_back(a);
  }
  uint32_t max_sector = 0;
  for (const auto& a : seen) max_sector = std::max<uint32_t>(max_sector, a.chs.sector);
  // Zero means no entry gave a usable address.
  if (max_sector == 0 || max_sector > 63) return false;
  auto fits = [&](uint32_t heads, uint32_t sectors) {
    for (const auto& a : seen)
      if (a.chs.head >= heads ||
          (uint64_t(a.chs.cylinder) * heads + a.chs.head) * sectors + a.chs.sector - 1 != a.lba)
        return false;
    return true;
  };
  // Sectors per track from 63 down to the largest sector number seen; for
  // each, the head counts that an address past cylinder 0 implies, then 255.
  for (uint32_t sectors = 63; sectors >= max_sector; --sectors) {
    std::vector<uint32_t> candidates;
    for (const auto& a : seen) {
      if (a.chs.cylinder == 0) continue;
      // Solves lba = (cylinder × heads + head) × sectors + sector - 1 for heads. For 100/15/63 at
      // LBA 101807 with 63 sectors, below is 1007, rest 100800 and per_cyl 6300, giving 16 heads.
      // A remainder rules out this sector count for the address.
      uint64_t below = a.chs.sector - 1 + uint64_t(a.chs.head) * sectors;
      if (below > a.lba) continue;
      uint64_t rest = a.lba - below, per_cyl = uint64_t(a.chs.cylinder) * sectors;
      if (rest % per_cyl == 0 && rest / per_cyl >= 1 && rest / per_cyl <= 255)
        candidates.push_back(uint32_t(rest / per_cyl));
    }
    // Tried last, so implied head counts win. It decides when all addresses lie in cylinder 0,
    // where the head count has no effect on the LBA: 0/1/1 at LBA 63 fits 255 × 63.
    candidates.push_back(kTranslatedHeads);
    for (uint32_t heads : candidates)
      if (fits(heads, sectors)) {
        g.heads = heads;
        g.sectors = sectors;
        return true;
      }
  }
  return false;
}

}  // namespace

Geometry floppy_geometry_for_size(uint64_t size_bytes) {
  for (const auto& f : kFloppyFormats)
    if (f.size_bytes == size_bytes) return Geometry{f.cylinders, f.heads, f.sectors, true};
  // Zero heads tell the caller that no format matched.
  return Geometry{};
}

bool geometry_from_bpb(std::span<const uint8_t> b, uint64_t total_sectors, Geometry& out) {
  if (b.size() < 512 || !looks_like_fat_boot_sector(b)) return false;
  uint32_t spt = uint32_t(b[0x18] | b[0x19] << 8);
  uint32_t heads = uint32_t(b[0x1A] | b[0x1B] << 8);
  // Rejecting zeros here also protects the division in cylinders_for(); out is still untouched at
  // this point.
  if (spt < 1 || spt > 63 || heads < 1 || heads > 255) return false;
  out.heads = heads;
  out.sectors = spt;
  out.cylinders = cylinders_for(total_sectors, heads, spt, 65535);
  return true;
}

Chs decode_chs(const uint8_t* p) {
  Chs c;
  c.head = p[0];
  c.sector = uint8_t(p[1] & 0x3F);
  // The top two bits of the sector byte are cylinder bits 8 and 9: bytes C1h and 05h after the
  // head give cylinder 773, sector 1.
  c.cylinder = uint16_t(p[2] | (p[1] & 0xC0) << 2);
  return c;
}

Geometry probe_geometry(BlockDevice& disk, bool floppy) {
  uint64_t total = disk.sector_count();
  std::array<uint8_t, kSectorBytes> s0{};
  // An empty disk or a failed read is no error; it just leaves the choice to the size or the
  // default.
  bool have_s0 = total > 0 && disk.read(0, 1, s0) == IoStatus::kOk;
  Geometry g;
  if (floppy) {
    if (have_s0 && geometry_from_bpb(s0, total, g)) {
      g.floppy = true;
      return g;
    }
    g = floppy_geometry_for_size(total * kSectorBytes);
    // A FAT boot sector ends in 55h AAh as well, so the signature alone does not prove a partition
    // table; reading boot code as entries would give nonsense.
    if (g.heads) return g;
  } else if (have_s0 && s0[510] == 0x55 && s0[511] == 0xAA && !looks_like_fat_boot_sector(s0)) {
    if (geometry_from_partition_ends(s0, g)) {
      g.cylinders = cylinders_for(total, g.heads, g.sectors, kMaxBiosCylinders);
      return g;
    }
  } else if (have_s0 && geometry_from_bpb(s0, total, g)) {
    // Replaces the count from geometry_from_bpb(), which is capped at 65535 rather than 1024.
    g.cylinders = cylinders_for(total, g.heads, g.sectors, kMaxBiosCylinders);
    return g;
  }
  // Floppies of an unlisted size and without a usable BPB end here too, keeping their floppy flag.
  g.floppy = floppy;
  g.heads = kTranslatedHeads;
  g.sectors = kTranslatedSectors;
  g.cylinders = cylinders_for(total, g.heads, g.sectors, kMaxBiosCylinders);
  return g;
}

bool chs_to_lba(const Geometry& g, Chs chs, uint64_t& lba) {
  // Sector numbers start at 1, so 0 is refused before the subtraction below. At 255 × 63, address
  // 1/0/1 becomes LBA 16065. A zero geometry refuses everything.
  if (chs.sector < 1 || chs.sector > g.sectors || chs.head >= g.heads ||
      chs.cylinder >= g.cylinders)
    return false;
  lba = (uint64_t(chs.cylinder) * g.heads + chs.head) * g.sectors + (chs.sector - 1u);
  return true;
}

bool lba_to_chs(const Geometry& g, uint64_t lba, Chs& out) {
  // Guards the divisions against a zero geometry.
  if (g.heads == 0 || g.sectors == 0) return false;
  uint64_t cyl = lba / (uint64_t(g.heads) * g.sectors);
  // Tested before the narrowing to 16 bits. At 255 × 63, LBA 16132 is cylinder 1 with rest 67,
  // hence head 1, sector 5.
  if (cyl >= g.cylinders) return false;
  uint64_t rest = lba % (uint64_t(g.heads) * g.sectors);
  out.cylinder = uint16_t(cyl);
  out.head = uint8_t(rest / g.sectors);
  out.sector = uint8_t(rest % g.sectors + 1);
  return true;
}

}  // namespace pc::disk
