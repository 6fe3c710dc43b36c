// A DOS drive over a FAT volume (an image, a partition of a disk image, a
// block device). Sector reads for INT 25h go through the BIOS disk that holds
// the volume when it has one, so an INT 13h hook sees them with its drive.
#pragma once

#include <memory>

#include "pc/dos/drive.h"
#include "pc/fat/volume.h"

namespace pc::dos {

// bios: the BIOS drive holding the volume (-1: none, the volume is read
// directly); first_sector: the volume's first 512-byte sector on that disk.
std::unique_ptr<Drive> make_fat_drive(std::unique_ptr<pc::fat::Volume> volume, int bios,
                                      uint64_t first_sector);

// Routes a FAT drive's sector reads through BIOS drive `bios` (no effect on
// other kinds).
void set_fat_drive_bios(Drive& drive, int bios, uint64_t first_sector);

// The volume behind a FAT drive (null for other kinds); tests and checks.
pc::fat::Volume* fat_volume_of(Drive& drive);

}  // namespace pc::dos
