// BIOS disk service (INT 13h) over the machine's BIOS disks: floppy images at
// 00h, 01h and whole-disk images or block devices at 80h, 81h, ... A drive
// that DOS serves from a partition of such a disk reaches it through the same
// disk object, so a hook installed here sees the reads DOS makes for INT 25h.
//
//   std::array<uint8_t, 512> mbr;
//   auto r = pc::bios::read_sectors(0x80, 0, 0, 1, 1, mbr);   // C/H/S 0/0/1
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace pc::bios
