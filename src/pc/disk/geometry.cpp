#include "pc/disk/geometry.h"

#include <array>
#include <iterator>

#include "pc/disk/mbr.h"

namespace pc::disk {

namespace {

struct FloppyFormat {
  uint64_t size_bytes;  // image size
  uint16_t cylinders;
  uint8_t heads;
  uint8_t sectors;      // per track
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

uint32_t cylinders_for(uint64_t total, uint32_t heads, uint32_t sectors, uint32_t cap) {
  uint64_t c = total / (uint64_t(heads) * sectors);
  if (c == 0) c = 1;
  return c > cap ? cap : uint32_t(c);
}

}  // namespace

Geometry floppy_geometry_for_size(uint64_t size_bytes) {
  for (const auto& f : kFloppyFormats)
    if (f.size_bytes == size_bytes) return Geometry{f.cylinders, f.heads, f.sectors, true};
  return Geometry{};
}

bool geometry_from_bpb(std::span<const uint8_t> b, uint64_t total_sectors, Geometry& out) {
  if (b.size() < 512 || !looks_like_fat_boot_sector(b)) return false;
  uint32_t spt = uint32_t(b[0x18] | b[0x19] << 8);
  uint32_t heads = uint32_t(b[0x1A] | b[0x1B] << 8);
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
  c.cylinder = uint16_t(p[2] | (p[1] & 0xC0) << 2);
  return c;
}

Geometry probe_geometry(BlockDevice& disk, bool floppy) {
  uint64_t total = disk.sector_count();
  std::array<uint8_t, kSectorBytes> s0{};
  bool have_s0 = total > 0 && disk.read(0, 1, s0) == IoStatus::kOk;
  Geometry g;
  if (floppy) {
    if (have_s0 && geometry_from_bpb(s0, total, g)) {
      g.floppy = true;
      return g;
    }
    g = floppy_geometry_for_size(total * kSectorBytes);
    if (g.heads) return g;
  } else if (have_s0 && s0[510] == 0x55 && s0[511] == 0xAA && !looks_like_fat_boot_sector(s0)) {
    // The partition ends tell the geometry the partitioner used: the largest
    // end head + 1 and the end sector of any entry.
    uint32_t heads = 0, sectors = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = s0.data() + 0x1BE + 16 * i;
      if (e[4] == 0) continue;
      Chs end = decode_chs(e + 5);
      if (end.sector == 0) continue;
      if (end.head + 1u > heads) heads = end.head + 1u;
      if (end.sector > sectors) sectors = end.sector;
    }
    if (heads >= 1 && sectors >= 1 && sectors <= 63) {
      g.heads = heads;
      g.sectors = sectors;
      g.cylinders = cylinders_for(total, heads, sectors, kMaxBiosCylinders);
      return g;
    }
  } else if (have_s0 && geometry_from_bpb(s0, total, g)) {
    g.cylinders = cylinders_for(total, g.heads, g.sectors, kMaxBiosCylinders);
    return g;
  }
  g.floppy = floppy;
  g.heads = kTranslatedHeads;
  g.sectors = kTranslatedSectors;
  g.cylinders = cylinders_for(total, g.heads, g.sectors, kMaxBiosCylinders);
  return g;
}

bool chs_to_lba(const Geometry& g, Chs chs, uint64_t& lba) {
  if (chs.sector < 1 || chs.sector > g.sectors || chs.head >= g.heads ||
      chs.cylinder >= g.cylinders)
    return false;
  lba = (uint64_t(chs.cylinder) * g.heads + chs.head) * g.sectors + (chs.sector - 1u);
  return true;
}

bool lba_to_chs(const Geometry& g, uint64_t lba, Chs& out) {
  if (g.heads == 0 || g.sectors == 0) return false;
  uint64_t cyl = lba / (uint64_t(g.heads) * g.sectors);
  if (cyl >= g.cylinders) return false;
  uint64_t rest = lba % (uint64_t(g.heads) * g.sectors);
  out.cylinder = uint16_t(cyl);
  out.head = uint8_t(rest / g.sectors);
  out.sector = uint8_t(rest % g.sectors + 1);
  return true;
}

}  // namespace pc::disk
