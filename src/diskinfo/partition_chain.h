// The partition chain screen: the four primary entries of the master boot
// record of the BIOS fixed disk behind the selected drive, side by side.
// Extended partitions are named, not followed.
//
//   diskinfo::ViewPartition();        // for frame::startup.selecteddrive
//
//   diskinfo::PartitionEntry e = diskinfo::decode_partition(mbr.data() + 446, 512);
//   std::puts(diskinfo::systemtypename(e.type));   // "BigDos  "
#pragma once

#include <cstdint>

namespace diskinfo {

constexpr int kPartitionTableOffset = 446;
constexpr int kPartitionEntryBytes = 16;

struct PartitionEntry {
  bool active = false;  // boot indicator 80h
  uint8_t starthead = 0;
  uint16_t startsector = 0;    // 1-63
  uint16_t startcylinder = 0;  // 10 bits
  uint8_t type = 0;
  uint8_t endhead = 0;
  uint16_t endsector = 0;
  uint16_t endcylinder = 0;
  uint32_t relativesectors = 0;
  uint32_t partitionsectors = 0;
  uint32_t sizemb = 0;  // sectors x bytes per sector / 1,048,576 + 0.6, truncated
};

// One 16-byte table entry; bytes_per_sector from the selected drive's boot
// sector (the partition's own sector size is not known here).
PartitionEntry decode_partition(const uint8_t* entry, uint16_t bytes_per_sector);

// The 8-character name of a system type (types above 20 share the last one).
const char* systemtypename(uint8_t type);

// "Partition Chain Information" for the selected drive.
void ViewPartition();

}  // namespace diskinfo
