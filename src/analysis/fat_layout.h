// The layout mkfs.fat gives a fresh volume: for a size in bytes, a FAT type
// and a cluster size, the reserved sectors, the two FATs, the root region and
// the data clusters it writes into the boot sector, whether it makes that
// volume without a word, and which type and cluster size it picks by itself.
// The arithmetic is measured against the boot sectors mkfs.fat 4.2 writes for
// an image file (`mkfs.fat -C -F T -s S IMAGE KIB`), 512-byte sectors.
//
//   analysis::FatLayout l;
//   if (analysis::mkfs_layout(size_bytes, 32, 16, l) && l.valid) use(l.clusters);
//   analysis::MkfsChoice d = analysis::mkfs_default(size_bytes);   // 16, 4: -F 16 -s 4
#pragma once

#include <cstdint>

namespace analysis {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kDirEntryBytes = 32;
constexpr uint64_t kMaxClustersFat12 = 4084;
constexpr uint64_t kMinClustersFat16 = 4085;      // the type's own floor ...
constexpr uint64_t kMkfsMinClustersFat16 = 4087;  // ... and where mkfs.fat begins to make one
constexpr uint64_t kMaxClustersFat16 = 65524;
constexpr uint64_t kMinClustersFat32 = 65525;  // fewer: mkfs.fat warns, others read FAT16
constexpr uint64_t kMaxClustersFat32 = 0x0FFFFFF5;
constexpr uint64_t kMaxSectors = 0xFFFFFFFF;  // a boot sector's 32-bit count
constexpr uint32_t kClusterSectorChoices[] = {1, 2, 4, 8, 16, 32, 64, 128};  // 512 B .. 64 KiB

struct FatLayout {
  int fat_type = 0;                  // 12, 16 or 32
  uint32_t sectors_per_cluster = 0;  // 1 .. 128
  uint64_t total_sectors = 0;        // after mkfs.fat rounds to whole tracks
  uint32_t reserved_sectors = 0;
  uint32_t fats = 2;
  uint64_t fat_sectors = 0;   // one FAT
  uint32_t root_entries = 0;  // FAT12/16; 0 on FAT32
  uint32_t root_sectors = 0;
  bool aligned = false;   // structures aligned to the cluster
  uint64_t clusters = 0;  // the data clusters
  bool made = false;      // mkfs.fat makes it (perhaps with a warning)
  bool warns = false;     // ... but says the cluster count is too small
  bool valid = false;     // made, no warning, clusters in the type's range
  uint32_t cluster_bytes() const { return sectors_per_cluster * kSectorBytes; }
  uint64_t fat_bytes() const { return uint64_t(fats) * fat_sectors * kSectorBytes; }
};

// The layout of `mkfs.fat -F fat_type -s sectors_per_cluster` on size_bytes
// (mkfs.fat counts whole KiB). False when the arguments are no FAT type or
// cluster size; otherwise `out` is filled, and out.valid says whether the
// combination is one to offer.
bool mkfs_layout(uint64_t size_bytes, int fat_type, uint32_t sectors_per_cluster, FatLayout& out);

// What mkfs.fat chooses for size_bytes without -F and -s.
struct MkfsChoice {
  int fat_type = 0;
  uint32_t sectors_per_cluster = 0;
};
MkfsChoice mkfs_default(uint64_t size_bytes);

}  // namespace analysis
