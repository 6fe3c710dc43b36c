// BIOS disk service (INT 13h) over the machine's BIOS disks: floppy images at
// 00h, 01h and whole-disk images or block devices at 80h, 81h, ... A drive
// that DOS serves from a partition of such a disk reaches it through the same
// disk object, so a hook installed here sees the reads DOS makes for INT 25h.
//
//   std::array<uint8_t, 512> mbr;
//   auto r = pc::bios::read_sectors(0x80, 0, 0, 1, 1, mbr);   // C/H/S 0/0/1
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pc/disk/block_device.h"
#include "pc/disk/geometry.h"

namespace pc::bios {

struct DiskStatus {
  bool carry = true;
  uint8_t ah = 0x01;  // BIOS status: 00h ok, 01h bad command, 04h sector not found,
                      // 80h timeout (drive not ready), 03h write protected, 20h controller
  uint8_t al = 0;     // sectors transferred
};

// Function 02h. CHS over the disk's geometry (sector is 1-based); the buffer
// must hold count × 512 bytes.
DiskStatus read_sectors(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                        uint8_t count, std::span<uint8_t> out);

struct DriveParams {  // function 08h
  bool carry = true;
  uint16_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectors = 0;
  uint8_t drive_count = 0;
};
DriveParams get_drive_params(uint8_t drive);

// The registers of one INT 13h call, as a hook sees them.
struct Int13Call {
  uint8_t ah = 0, al = 0, ch = 0, cl = 0, dh = 0, dl = 0;
};
// A hook sees every INT 13h call before the BIOS answers it; it cannot change
// the call or its result (the previous hook is called after it).
using Int13Hook = void (*)(const Int13Call&);
Int13Hook set_int13_hook(Int13Hook hook);  // returns the previous hook (the vector's old value)

// ---- the machine side -------------------------------------------------------

// Attaches BIOS disk `drive`; a null device is a drive without media (an empty
// floppy drive: reads fail with 80h, not ready). Floppies are 00h-7Fh, fixed
// disks 80h-FFh.
void attach_disk(uint8_t drive, std::shared_ptr<pc::disk::BlockDevice> device,
                 const pc::disk::Geometry& geometry);
void detach_all();
bool has_disk(uint8_t drive);

// A read DOS makes through the BIOS for a volume on this disk (INT 25h, the
// media test): the hook sees the INT 13h call DOS would issue (function 02h by
// CHS when the LBA is CHS-addressable, else the extended read 42h), then the
// disk answers. `out` must hold count × 512 bytes; count is at most 255.
DiskStatus read_lba(uint8_t drive, uint64_t lba, uint32_t count, std::span<uint8_t> out);

// The critical-error code DOS derives from a BIOS status (80h -> 2 not ready,
// 04h -> 8 sector not found, 03h -> 0 write protect, ...).
uint8_t critical_code_of(uint8_t bios_status);

}  // namespace pc::bios
