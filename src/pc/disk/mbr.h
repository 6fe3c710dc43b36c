// The master boot record and the extended partition chain, and probing what
// an image holds: a FAT volume (a boot sector with a valid BPB), or a whole
// disk with an MBR. A FAT boot sector also ends in 55AAh; the BPB tells them
// apart.
//
//   std::vector<pc::disk::Partition> parts;
//   if (pc::disk::read_partitions(*disk, parts) == pc::disk::MbrStatus::kOk)
//     for (auto& p : parts)
//       if (pc::disk::is_fat_partition_type(p.type)) mount(p.first_lba, p.sector_count);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc/disk/block_device.h"
#include "pc/disk/geometry.h"

namespace pc::disk {

// Partition types.
constexpr uint8_t kPartFat12 = 0x01;
constexpr uint8_t kPartFat16Small = 0x04;  // under 32 MB
constexpr uint8_t kPartExtended = 0x05;
constexpr uint8_t kPartFat16 = 0x06;
constexpr uint8_t kPartFat32 = 0x0B;
constexpr uint8_t kPartFat32Lba = 0x0C;
constexpr uint8_t kPartFat16Lba = 0x0E;
constexpr uint8_t kPartExtendedLba = 0x0F;

bool is_fat_partition_type(uint8_t type);
bool is_extended_partition_type(uint8_t type);

// One partition: a primary entry of the MBR, or a logical drive of the
// extended chain. LBAs are absolute on the disk.
struct Partition {
  int number = 0;  // 1-4 primary (slot + 1), 5.. logical drives in chain order
  bool logical = false;
  bool active = false;  // boot flag 80h
  uint8_t type = 0;
  uint64_t first_lba = 0;
  uint64_t sector_count = 0;
  Chs chs_first;
  Chs chs_last;
};

enum class MbrStatus : uint8_t {
  kOk,
  kNoSignature,  // no 55AAh at 1FEh
  kNotMbr,       // a FAT boot sector (valid BPB), or a table with invalid entries
  kIoError,      // sector 0 or an extended boot record could not be read
};

// The primary partitions (types other than 0, extended entries excluded) then
// the logical drives of the first extended partition, in DOS order. The chain
// walk is bounded (a cycle or an entry outside the disk ends it). Entries
// reaching past the end of the disk are clipped, empty ones skipped.
MbrStatus read_partitions(BlockDevice& disk, std::vector<Partition>& out);

// True when the 512 bytes are a FAT boot sector with a plausible BPB
// (bytes per sector 512..4096 power of two, sectors per cluster a power of
// two, reserved sectors > 0, 1..16 FATs, FAT size > 0, media F0h or F8h-FFh).
bool looks_like_fat_boot_sector(std::span<const uint8_t> sector);

enum class DiskKind : uint8_t {
  kUnknown,     // neither
  kFatVolume,   // a FAT file system starting at sector 0 (floppy or superfloppy)
  kMbrDisk,     // an MBR with at least one FAT partition
  kUnreadable,  // sector 0 cannot be read (empty or truncated file, host error)
};
DiskKind probe_disk(BlockDevice& disk);

}  // namespace pc::disk
