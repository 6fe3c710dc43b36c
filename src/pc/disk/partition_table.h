// A disk's partition table as util-linux's libfdisk reads it, read-only: the
// GPT of a disk (both headers and their entry arrays checked by their CRCs;
// a damaged one is named, the other one used), or the MBR with its logical
// drives, with the type names fdisk shows. The DOS-order view of an MBR disk
// that mounts stays with mbr.h; this is what mounts a GPT disk and what names
// a disk that does not mount.
//
//   pc::disk::PartitionTable t;
//   std::string error;
//   if (pc::disk::read_partition_table("disk.img", t, error) && t.kind == pc::disk::TableKind::kGpt)
//     for (const auto& p : t.parts) mount(p.first_lba, p.sector_count);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::disk {

enum class TableKind : uint8_t {
  kNone,  // no partition table libfdisk knows
  kGpt,
  kMbr,
  kOther,  // a table of another system (BSD, SGI, Sun)
};

struct TablePartition {
  int number = 0;          // GPT: the entry's index + 1; MBR: 1-4 primary, 5.. logical
  uint64_t first_lba = 0;  // in 512-byte sectors
  uint64_t sector_count = 0;
  std::string type_name;  // "EFI System", "Linux filesystem", "W95 FAT32 (LBA)", ...
};

struct PartitionTable {
  TableKind kind = TableKind::kNone;
  std::vector<TablePartition> parts;  // used entries in table order, no extended containers
  // A GPT whose primary or backup header (or entry array) failed its CRC:
  // libfdisk's one-line account of which one, and that the other is used.
  std::string damage;
};

// The table of the host file or block device at `path`, opened read-only;
// nothing is ever written. False with a one-line reason when the path cannot
// be opened or a table it holds cannot be read (a GPT with both headers
// damaged); a disk without a table is kind kNone and true.
bool read_partition_table(const std::string& path, PartitionTable& out, std::string& error);

}  // namespace pc::disk
