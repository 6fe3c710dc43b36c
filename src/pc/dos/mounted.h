// The machine's mounted drives as the DOS services see them: one slot per
// letter with the drive's storage and what the tables and --list-drives say
// about it. Filled by the drive table (drive_table.cpp), read by the DOS
// services and by the DOS tables in pc::mem.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/dos/drive.h"

namespace pc::dos {

enum class DriveRole : uint8_t {
  kLocal,    // a host directory, a FAT volume or an empty floppy drive
  kSubst,    // SUBST: `target_drive0`:`target_path` stands for its root
  kJoin,     // JOIN: the letter itself is not usable
  kNetwork,  // a redirected drive: remote, no DPB
  kCdrom,    // a CD-ROM extension drive: remote with CDS bit 0080h
};

struct DriveInfo {
  std::string kind = "fixed";  // "floppy", "fixed" or "host"
  int bios = -1;               // BIOS drive (00h, 80h, ...) or -1
  std::string fs = "-";        // "FAT12", "FAT16", "FAT32", "host" or "-"
  std::string path = "-";      // backing path, "#N" for partition N
  std::string label;           // "" when none
  uint64_t size_bytes = 0;
  uint64_t device_bytes = 0;  // what the image, device or partition behind a FAT volume holds
  uint64_t first_sector = 0;  // the volume's first sector on its BIOS disk
  bool read_only = false;
  bool removable = false;
  bool empty = false;     // an empty drive: reads fail "not ready"
  bool ram_disk = false;  // a RAM disk: one FAT, its own driver
  DriveRole role = DriveRole::kLocal;
  int target_drive0 = -1;   // SUBST / JOIN
  std::string target_path;  // SUBST: "\\DOS" on the target drive
};

struct Mounted {
  std::unique_ptr<Drive> drive;  // null for SUBST and JOIN (they borrow the target's)
  DriveInfo info;
};

struct MountTable {
  std::array<std::unique_ptr<Mounted>, 26> drives;
  // The process ends with the drives (Drive::process_ending).
  void process_ending();
  ~MountTable() { process_ending(); }  // at the process's end
};
MountTable& mount_table();

// The slot of a letter (0 = A:), or null when nothing is mounted there.
Mounted* mounted(int drive0);

// The DOS services' own reset (handles, current directories, searches) when
// the drive table changes; and the DOS tables rebuilt in pc::mem.
void reset_dos_state(int default_drive0);
void build_dos_tables();

}  // namespace pc::dos
