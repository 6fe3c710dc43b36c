// Drive characteristics: the boot-sector record shared by the analysis, the
// directory report, the partition view and the compressed-drive probe; the
// decoding of its BIOS parameter block for FAT12, FAT16 and FAT32; the
// volume's real layout; and the "Physical Disk Characteristics" screen.
//
//   if (diskinfo::read_boot_sector(drive0)) {
//     diskinfo::BootFields f = diskinfo::decode_boot_sector(diskinfo::bootsector);
//     diskinfo::DiskLayout l = diskinfo::compute_layout(f);
//   }
//   diskinfo::internaldata();             // the screen, for frame::startup.selecteddrive
//
// The layout follows the BPB: the reserved sectors, every FAT copy and, on
// FAT32, the 32-bit sectors-per-FAT and the extended fields at their own
// offsets (drive number 40h, signature 42h, serial 43h, label 47h, type 52h).
#pragma once

#include <array>
#include <cstdint>

namespace diskinfo {

constexpr int kBootSectorBytes = 512;
constexpr int kMaxSectorBytes = 4096;

// Logical sector 0 of the drive read last (by the analysis, the report, this
// screen, the partition view or the probe).
extern std::array<uint8_t, kBootSectorBytes> bootsector;

// Reads logical sector 0 of drive0 into bootsector (a larger sector's first
// 512 bytes): the classic INT 25h form, or the packet form when the drive has
// more than 65,535 sectors. Failures go through the critical-error handler.
// 1 on success, 0 on failure.
int read_boot_sector(int drive0);

struct BootFields {
  bool fat32 = false;  // sectors per FAT (16-bit) 0 and root entries 0
  char oem[8] = {};
  uint16_t bytes_per_sector = 0;
  uint8_t sectors_per_cluster = 0;
  uint16_t reserved_sectors = 0;
  uint8_t fats = 0;
  uint16_t root_entries = 0;
  uint16_t small_sectors = 0;
  uint8_t media = 0;
  uint32_t sectors_per_fat = 0;  // 16-bit field, or the FAT32 32-bit one
  uint16_t sectors_per_track = 0;
  uint16_t heads = 0;
  uint32_t hidden_sectors = 0;
  uint32_t large_sectors = 0;
  uint8_t drive_number = 0;
  uint8_t signature = 0;  // extended boot record signature (29h)
  uint32_t serial = 0;
  char label[11] = {};
  char fs_type[8] = {};
  uint32_t root_cluster = 0;  // FAT32
};
BootFields decode_boot_sector(const std::array<uint8_t, kBootSectorBytes>& sector);

// The four tests of the screen, in order; the message of the first that fails,
// or nullptr. (They also keep every later division from dividing by zero.)
const char* validate_boot_fields(const BootFields& f);

// Sector numbers from the start of the volume.
struct DiskLayout {
  uint32_t total_sectors = 0;  // the small form, or the large one when it is 0
  uint32_t tracks = 0;
  uint32_t fat1_start = 0, fat1_end = 0;
  bool has_fat2 = false;
  uint32_t fat2_start = 0, fat2_end = 0;
  uint32_t dir_start = 0, dir_end = 0;  // dir_end = dir_start - 1 when there is no root region
  uint32_t dat_start = 0, dat_end = 0;
  uint32_t clusters = 0;
  uint64_t disk_bytes = 0;  // (total + hidden sectors) x bytes per sector
  uint32_t dir_sectors = 0;
  uint32_t system_sectors = 0;
  double drive_space_meg = 0;     // disk_bytes / 1,024,000
  bool advertised_whole = false;  // F8h: whole megabytes of 1,000,000 (+0.6, truncated)
  uint64_t advertised_meg = 0;
  double advertised_meg_f = 0;
};
// Requires validate_boot_fields(f) == nullptr.
DiskLayout compute_layout(const BootFields& f);

// A character field as the screen writes it: letters and digits as they are,
// any other byte as `other`.
char shown_char(uint8_t c, char other);

// The screen, for the selected drive.
void internaldata();

}  // namespace diskinfo
