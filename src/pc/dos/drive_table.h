// The machine's drive table: which DOS drive letter is backed by what (a host
// directory, a FAT volume in an image, a partition of a disk image or a block
// device, or an empty floppy drive), and the BIOS disks behind them.
#pragma once

#include <string>
#include <vector>

namespace pc::dos {

struct MountRequest {
  char letter = 0;  // 0: the next letter in DOS order
  std::string path;
  bool read_only = false;
};

// Mounts the user's drives in DOS order (A:/B: for floppy images, C: on for
// the rest, partitions of disk images in DOS order), C: = the current
// directory when there are none, the empty A: floppy drive, and the program
// drive (program_dir) at the next free letter. Makes the first user drive
// current. On failure mounts nothing and returns false with one line naming
// the path and the reason.
bool mount_drives(const std::vector<MountRequest>& requests, const std::string& program_dir,
                  std::string& error);

// The --list-drives text: one line per drive, in letter order.
std::string drive_list_text();

// The DOS path of the program file on the program drive ("D:\\DREXA.EXE").
std::string program_dos_path();

// Unmounts everything (tests).
void unmount_all();

}  // namespace pc::dos
