// The arithmetic of a fresh mkfs.fat volume (fat_layout.h). Every rule here
// was read off the boot sectors mkfs.fat writes and checked over sweeps of
// sizes; the tests compare it with mkfs.fat itself.
#include "analysis/fat_layout.h"

namespace analysis {

namespace {

constexpr uint64_t div_up(uint64_t a, uint64_t b) {
  return (a + b - 1) / b;
}

// The diskette formats mkfs.fat recognises by their exact size: they keep
// their own root directory and are never aligned.
struct Diskette {
  uint64_t sectors;
  uint32_t sectors_per_cluster;  // its default cluster
  uint32_t root_entries;
};
constexpr Diskette kDiskettes[] = {
    {720, 2, 112},   // 360 KiB
    {1440, 2, 112},  // 720 KiB
    {2400, 1, 224},  // 1.2 MB
    {2880, 1, 224},  // 1.44 MB
    {5760, 2, 224},  // 2.88 MB
};

// The geometry mkfs.fat gives an image file: up to `up_to` sectors, tracks of
// `sectors_per_track`. The volume is cut to whole tracks.
struct Geometry {
  uint64_t up_to;
  uint32_t sectors_per_track;
};
constexpr Geometry kGeometries[] = {
    {4096, 16},    {32768, 32},   {65536, 32},   {262144, 32},  {524288, 32},
    {1032192, 63}, {2064384, 63}, {4128768, 63}, {8257536, 63},
};
constexpr uint32_t kLargeSectorsPerTrack = 63;

// Volumes of at most this many sectors keep their structures unaligned.
constexpr uint64_t kUnalignedUpTo = 8192;
constexpr uint32_t kRootEntriesDefault = 512;
constexpr uint32_t kReservedFat32 = 32;

const Diskette* diskette_of(uint64_t sectors) {
  for (const Diskette& d : kDiskettes)
    if (d.sectors == sectors) return &d;
  return nullptr;
}

uint32_t sectors_per_track(uint64_t sectors) {
  for (const Geometry& g : kGeometries)
    if (sectors <= g.up_to) return g.sectors_per_track;
  return kLargeSectorsPerTrack;
}

bool valid_cluster(uint32_t spc) {
  for (uint32_t s : kClusterSectorChoices)
    if (s == spc) return true;
  return false;
}

}  // namespace

bool mkfs_layout(uint64_t size_bytes, int fat_type, uint32_t spc, FatLayout& out) {
  if ((fat_type != 12 && fat_type != 16 && fat_type != 32) || !valid_cluster(spc)) return false;
  out = FatLayout{};
  out.fat_type = fat_type;
  out.sectors_per_cluster = spc;

  const uint64_t raw = size_bytes / 1024 * 2;
  // The boot sector counts sectors in 32 bits: mkfs.fat leaves the rest of a
  // larger target unused, with a warning.
  if (raw > kMaxSectors) return true;
  const Diskette* diskette = diskette_of(raw);
  uint32_t root_entries = kRootEntriesDefault;
  if (diskette) {
    out.total_sectors = raw;
    root_entries = diskette->root_entries;
  } else {
    uint32_t spt = sectors_per_track(raw);
    out.total_sectors = raw / spt * spt;
  }
  out.aligned = !diskette && out.total_sectors > kUnalignedUpTo;
  auto align = [&](uint64_t n) { return out.aligned ? div_up(n, spc) * spc : n; };

  out.reserved_sectors = uint32_t(align(fat_type == 32 ? kReservedFat32 : 1));
  if (fat_type != 32) {
    out.root_sectors =
        uint32_t(align(div_up(uint64_t(root_entries) * kDirEntryBytes, kSectorBytes)));
    out.root_entries = out.root_sectors * kSectorBytes / kDirEntryBytes;
  }
  const uint64_t fixed = uint64_t(out.reserved_sectors) + out.root_sectors;
  if (out.total_sectors <= fixed) return true;  // not even the structures fit
  const uint64_t data = out.total_sectors - fixed;

  // The first estimate of the clusters shares the sectors between both FATs
  // and the clusters; the FAT is sized for it (plus the two reserved
  // entries) and the clusters are whatever the FATs leave. FAT12 entries are
  // one and a half bytes: the estimate works in half bytes.
  const uint64_t f = out.fats;
  const uint64_t cluster_bytes = uint64_t(spc) * kSectorBytes;
  uint64_t fat_bytes = 0;
  if (fat_type == 12) {
    uint64_t estimate = 2 * (data * kSectorBytes + f * 3) / (2 * cluster_bytes + 3 * f);
    fat_bytes = div_up((estimate + 2) * 3, 2);
  } else {
    uint64_t entry = fat_type == 16 ? 2 : 4;
    uint64_t estimate = (data * kSectorBytes + f * 2 * entry) / (cluster_bytes + f * entry);
    fat_bytes = (estimate + 2) * entry;
  }
  out.fat_sectors = align(div_up(fat_bytes, kSectorBytes));
  if (data <= f * out.fat_sectors) return true;
  out.clusters = (data - f * out.fat_sectors) / spc;

  switch (fat_type) {
    case 12:
      out.made = out.clusters >= 1 && out.clusters <= kMaxClustersFat12;
      break;
    case 16:
      out.made = out.clusters >= kMkfsMinClustersFat16 && out.clusters <= kMaxClustersFat16;
      break;
    default:
      out.made = out.clusters >= 1 && out.clusters <= kMaxClustersFat32;
      out.warns = out.made && out.clusters < kMinClustersFat32;
      break;
  }
  out.valid = out.made && !out.warns;
  return true;
}

MkfsChoice mkfs_default(uint64_t size_bytes) {
  const uint64_t raw = size_bytes / 1024 * 2;
  if (const Diskette* d = diskette_of(raw)) return {12, d->sectors_per_cluster};
  // From 512 MiB on, FAT32 with a cluster that grows with the size.
  constexpr uint64_t kMiB = 2048;  // sectors
  if (raw >= 512 * kMiB) {
    if (raw <= 8192 * kMiB) return {32, 8};
    if (raw <= 16384 * kMiB) return {32, 16};
    if (raw <= 32768 * kMiB) return {32, 32};
    return {32, 64};
  }
  // Below, 2 KiB clusters: FAT12 while they fit it, else FAT16 with the
  // cluster doubled until the count fits.
  FatLayout l;
  mkfs_layout(size_bytes, 12, 4, l);
  if (l.made) return {12, 4};
  for (uint32_t spc = 4; spc <= 128; spc *= 2) {
    mkfs_layout(size_bytes, 16, spc, l);
    if (l.clusters <= kMaxClustersFat16) return {16, spc};
  }
  return {16, 128};
}

}  // namespace analysis
