// The machine's drive table: which DOS drive letter is backed by what (a host
// directory, a FAT volume in an image, a partition of a disk image or a block
// device, or an empty floppy drive), and the BIOS disks behind them.
#pragma once

#include <string>
#include <vector>

#include "pc/dos/program_files.h"

namespace pc::dos {

struct MountRequest {
  char letter = 0;  // 0: the next letter in DOS order
  std::string path;
  bool read_only = false;
  bool one_file_system = false;  // a host directory's walk stays on its file system
};

// Mounts the user's drives in DOS order: floppy-sized FAT images (2.88 MB or
// less) at A: then B: (BIOS 00h, 01h); directories, other FAT images and the
// primary FAT partitions of whole-disk images from C: in command-line order,
// then the logical drives of every disk; whole disks become BIOS disks 80h,
// 81h, ... A fixed letter (--mount) takes that letter (a disk's partitions
// take it and the letters after it); "PATH#N" names partition N alone.
// C: = the current directory when there are no requests; the empty A: floppy
// drive when no image fills A:; the machine file's extra drives; then the
// program drive at the next free letter after the others: the program's data
// directory with DREXA.EXE = the executable, READ.EXE = the viewer and the
// user's own DREXA.INI (program_drive.h), and the run's writable layer over it
// (work_layer.h), so nothing is written into the program's directories.
// Makes the first user drive current. On failure mounts nothing and returns
// false with one line naming the path and the reason (missing, unreadable,
// neither FAT nor MBR with a FAT partition, mounted twice, two mounts on one
// letter, more than 26 drives, no place for the work files).
bool mount_drives(const std::vector<MountRequest>& requests, const ProgramFiles& program,
                  std::string& error);
// The same with every program file in one directory (program_files_in).
bool mount_drives(const std::vector<MountRequest>& requests, const std::string& program_dir,
                  std::string& error);

// Readies a drive for the writes of a command (the report): true when it may
// be written; false with the reason ("C: has file-system errors (...); run
// fsck.fat") when its volume is refused, in use by another program or not
// mounted. A write-protected (,ro) mount is not refused here: its writes
// fail as DOS reports them.
bool prepare_drive_write(int drive0, std::string& why);

// For the command-line modes, before anything is measured or written: false
// with "<PATH>: <the host's reason>" ("photos: Permission denied") when
// drive0 is a host directory whose own listing the host refuses (one that
// may not be read or searched). Any other drive passes.
bool host_root_listable(int drive0, std::string& error);

// Before mount_drives(): every writable FAT drive mounted then starts the
// check that gates writing at once, beside the run (pc::fat::Volume::
// check_ahead), so a session that may write later finds it done at its
// first write. Off by default (a run that only reads needs no check).
void set_check_ahead(bool on);

// Lines about partitions left out while mounting ("disk.img#2: not a usable
// FAT volume (...)"), for standard error.
const std::vector<std::string>& mount_warnings();

// The --list-drives text: one line per drive, in letter order; a drive that
// another program has (locked, mounted, backing a loop device) ends with
// " in-use".

std::string drive_list_text();

// The DOS path of the program file on the program drive ("D:\\DREXA.EXE").
std::string program_dos_path();
// The host file the program drive presents as DREXA.EXE ("/opt/drexa/drexa"),
// which the idle wait watches for a change; empty before mount_drives.
std::string program_host_file();

// The host directory of this run's writable layer of the program drive ("" when
// nothing is mounted).
std::string program_work_dir();

// Unmounts everything (tests).
void unmount_all();

}  // namespace pc::dos
