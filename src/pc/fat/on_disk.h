// The on-disk records of a FAT volume, named once: the boot sector's BIOS
// parameter block with its FAT12/16 and FAT32 parts, the FSInfo sector and
// the 32-byte directory entry. The fields are little-endian, as the host is.
// A record is copied out of its bytes whole (read_record), and a single
// field of raw bytes is read or written at its offsetof() (field/set_field);
// no buffer is ever cast to a record.
//
//   const BootSector16 b = read_record<BootSector16>(boot.data());
//   uint32_t bps = b.bpb.bytes_per_sector;
//   uint32_t first = first_cluster(entry, /*fat32=*/true);
//   set_first_cluster(entry, /*fat32=*/true, 1234);
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pc::fat {

static_assert(std::endian::native == std::endian::little, "the records are little-endian");

#pragma pack(push, 1)
// Bytes 00h-23h of every FAT boot sector.
struct BiosParameterBlock {
  uint8_t jump[3] = {};
  char oem_name[8] = {};
  uint16_t bytes_per_sector = 0;
  uint8_t sectors_per_cluster = 0;
  uint16_t reserved_sectors = 0;  // the boot sector and what follows it before the first FAT
  uint8_t fat_count = 0;
  uint16_t root_entries = 0;      // FAT12/16: entries of the fixed root region; FAT32: 0
  uint16_t total_sectors_16 = 0;  // 0: total_sectors_32 holds the count
  uint8_t media = 0;
  uint16_t fat_sectors_16 = 0;  // 0: a FAT32 BPB (Fat32Bpb::fat_sectors_32)
  uint16_t sectors_per_track = 0;
  uint16_t heads = 0;
  uint32_t hidden_sectors = 0;  // sectors before the volume on its disk
  uint32_t total_sectors_32 = 0;
};

// The extended BPB: at 24h on FAT12/16, at 40h on FAT32.
struct ExtendedBpb {
  uint8_t drive_number = 0;
  uint8_t reserved = 0;
  uint8_t signature = 0;  // 29h: serial, label and type follow; 28h: the serial only
  uint32_t serial = 0;
  char label[11] = {};
  char fs_type[8] = {};
};

// FAT32's own fields at 24h.
struct Fat32Bpb {
  uint32_t fat_sectors_32 = 0;
  uint16_t flags = 0;    // bit 7: only the FAT of bits 0-3 is in use (no mirroring)
  uint16_t version = 0;  // 0 is the only version
  uint32_t root_cluster = 0;
  uint16_t fsinfo_sector = 0;  // 0 or FFFFh: none
  uint16_t backup_boot_sector = 0;
  uint8_t reserved[12] = {};
};

struct BootSector16 {  // FAT12 and FAT16
  BiosParameterBlock bpb;
  ExtendedBpb ext;
};

struct BootSector32 {
  BiosParameterBlock bpb;
  Fat32Bpb fat32;
  ExtendedBpb ext;
};

// FAT32's FSInfo sector: the free-cluster count and where to look for one.
struct FsInfo {
  uint32_t lead_signature = 0;  // kFsInfoLead
  uint8_t reserved[480] = {};
  uint32_t struct_signature = 0;  // kFsInfoStruct
  uint32_t free_count = 0;        // FFFFFFFFh: unknown
  uint32_t next_free = 0;         // FFFFFFFFh: no hint
  uint8_t reserved2[12] = {};
  uint32_t trail_signature = 0;
};

// One 32-byte directory entry.
struct DirRecord {
  uint8_t name[11] = {};  // blank-padded name, then extension; name[0] 05h stands for E5h
  uint8_t attributes = 0;
  uint8_t reserved = 0;
  uint8_t created_tenths = 0;
  uint16_t created_time = 0;
  uint16_t created_date = 0;
  uint16_t accessed_date = 0;
  uint16_t first_cluster_high = 0;  // FAT32 only; 0 on FAT12/16
  uint16_t written_time = 0;
  uint16_t written_date = 0;
  uint16_t first_cluster_low = 0;
  uint32_t size = 0;
};

// A long-name slot in the place of an entry (attributes 0Fh).
struct LongNameSlot {
  uint8_t ordinal = 0;  // 40h marks the last slot of a name, which comes first
  uint16_t chars1[5] = {};
  uint8_t attributes = 0;
  uint8_t type = 0;
  uint8_t checksum = 0;  // of the 8.3 name the slots belong to
  uint16_t chars2[6] = {};
  uint16_t first_cluster = 0;
  uint16_t chars3[2] = {};
};
#pragma pack(pop)

static_assert(sizeof(BiosParameterBlock) == 0x24);
static_assert(offsetof(BiosParameterBlock, bytes_per_sector) == 0x0B);
static_assert(offsetof(BiosParameterBlock, root_entries) == 0x11);
static_assert(offsetof(BiosParameterBlock, fat_sectors_16) == 0x16);
static_assert(offsetof(BiosParameterBlock, sectors_per_track) == 0x18);
static_assert(offsetof(BiosParameterBlock, hidden_sectors) == 0x1C);
static_assert(offsetof(BiosParameterBlock, total_sectors_32) == 0x20);
static_assert(sizeof(ExtendedBpb) == 26);
static_assert(offsetof(BootSector16, ext) == 0x24);
static_assert(offsetof(BootSector16, ext.signature) == 0x26);
static_assert(offsetof(BootSector16, ext.serial) == 0x27);
static_assert(offsetof(BootSector16, ext.label) == 0x2B);
static_assert(offsetof(BootSector32, fat32.flags) == 0x28);
static_assert(offsetof(BootSector32, fat32.root_cluster) == 0x2C);
static_assert(offsetof(BootSector32, fat32.fsinfo_sector) == 0x30);
static_assert(offsetof(BootSector32, ext) == 0x40);
static_assert(offsetof(BootSector32, ext.signature) == 0x42);
static_assert(offsetof(BootSector32, ext.serial) == 0x43);
static_assert(offsetof(BootSector32, ext.label) == 0x47);
static_assert(sizeof(BootSector32) == 0x5A);
static_assert(sizeof(FsInfo) == 512);
static_assert(offsetof(FsInfo, struct_signature) == 484);
static_assert(offsetof(FsInfo, free_count) == 488);
static_assert(offsetof(FsInfo, next_free) == 492);
static_assert(sizeof(DirRecord) == 32);
static_assert(offsetof(DirRecord, attributes) == 11);
static_assert(offsetof(DirRecord, accessed_date) == 18);
static_assert(offsetof(DirRecord, first_cluster_high) == 20);
static_assert(offsetof(DirRecord, written_time) == 22);
static_assert(offsetof(DirRecord, written_date) == 24);
static_assert(offsetof(DirRecord, first_cluster_low) == 26);
static_assert(offsetof(DirRecord, size) == 28);
static_assert(sizeof(LongNameSlot) == 32);
static_assert(offsetof(LongNameSlot, attributes) == 11);
static_assert(offsetof(LongNameSlot, checksum) == 13);

constexpr uint32_t kFsInfoLead = 0x41615252;
constexpr uint32_t kFsInfoStruct = 0x61417272;
constexpr uint8_t kExtendedBpbSignature = 0x29;  // serial, label and type follow
constexpr uint8_t kSerialOnlySignature = 0x28;

// A whole record out of its bytes.
template <typename Record>
Record read_record(const uint8_t* bytes) {
  Record r;
  std::memcpy(&r, bytes, sizeof r);
  return r;
}

// One field of a record in raw bytes, at its offset:
//   field<uint32_t>(entry, offsetof(DirRecord, size))
template <typename T>
T field(const uint8_t* record, size_t offset) {
  T v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}
template <typename T>
void set_field(uint8_t* record, size_t offset, T v) {
  std::memcpy(record + offset, &v, sizeof v);
}

constexpr size_t kEntryAttributes = offsetof(DirRecord, attributes);
constexpr size_t kSlotChecksum = offsetof(LongNameSlot, checksum);

// The first cluster of an entry's chain; the high word counts on FAT32 only.
inline uint32_t first_cluster(const uint8_t* entry, bool fat32) {
  const uint32_t low = field<uint16_t>(entry, offsetof(DirRecord, first_cluster_low));
  const uint32_t high = fat32 ? field<uint16_t>(entry, offsetof(DirRecord, first_cluster_high)) : 0;
  return high << 16 | low;
}
// FAT12/16 keep the high word 0.
inline void set_first_cluster(uint8_t* entry, bool fat32, uint32_t cluster) {
  set_field(entry, offsetof(DirRecord, first_cluster_low), uint16_t(cluster));
  set_field(entry, offsetof(DirRecord, first_cluster_high), uint16_t(fat32 ? cluster >> 16 : 0));
}
inline uint32_t entry_size(const uint8_t* entry) {
  return field<uint32_t>(entry, offsetof(DirRecord, size));
}
inline void set_entry_size(uint8_t* entry, uint32_t size) {
  set_field(entry, offsetof(DirRecord, size), size);
}
// The written time and date.
inline void set_written(uint8_t* entry, uint16_t time, uint16_t date) {
  set_field(entry, offsetof(DirRecord, written_time), time);
  set_field(entry, offsetof(DirRecord, written_date), date);
}

}  // namespace pc::fat
