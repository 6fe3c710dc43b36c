// The drive map: the program's table of DOS drives, built once at start-up
// from DOS's own tables (list of lists, CDS, DPBs, device driver chain), the
// IOCTL answers, the drive data tables of INT 2Fh 0803h and one probing disk
// read watched through an INT 13h hook. The main menu offers exactly the
// mapped drives and asks it for the BIOS drive behind the selected one.
//
//   diskinfo::builddrivemap();              // ends the program when <= 1 drive
//   for (int i = 0; i <= diskinfo::lastmapped; ++i) use(diskinfo::drivemap[i]);
//   uint16_t bios = diskinfo::dostobios(2);   // C: -> 80h; FFFFh not mapped
//   if (debuglevel == 12) diskinfo::displaydrivemap();
#pragma once

#include <cstdint>

#include "pc/mem.h"

namespace diskinfo {

// status: how DOS sees the drive.
constexpr uint8_t kStatusLocal = 0;
constexpr uint8_t kStatusSubst = 1;
constexpr uint8_t kStatusJoined = 2;
constexpr uint8_t kStatusRemote = 3;

// cdsflags bits.
constexpr uint16_t kCdsNetwork = 0x8000;
constexpr uint16_t kCdsPhysical = 0x4000;
constexpr uint16_t kCdsJoined = 0x2000;
constexpr uint16_t kCdsSubst = 0x1000;
constexpr uint16_t kCdsCdrom = 0x0080;  // taken as a CD-ROM when the drive is remote

constexpr uint8_t kEmptyDosDrive = 29;   // dosdrive of an empty entry
constexpr uint8_t kNoBiosDrive = 0xFF;   // biosdrive undetermined
constexpr uint16_t kNotMapped = 0xFFFF;  // dostobios of a drive that is not mapped
constexpr int kDriveMapEntries = 52;
constexpr int kDeviceDriverEntries = 100;

struct DriveMapEntry {
  uint8_t status = 0;                 // 0 Local, 1 SubSt, 2 Joined, 3 Remote
  uint8_t dosdrive = kEmptyDosDrive;  // 0 = A:
  uint8_t biosdrive = 0;              // 00h.. diskettes, 80h.. fixed disks, FFh undetermined
  uint16_t cdsflags = 0;              // flags word of the drive's CDS entry
  uint8_t removable = 0;              // 0 removable, 1 fixed, 2 the check failed
  pc::FarPtr deviceaddress;           // driver header from the DPB; null without a DPB
  uint8_t driven = 0;                 // 1: a marked block driver serves it ("Device  ")
  char description[40] = {};          // zero-terminated
  char cdspath[67] = {};              // first 67 bytes of the CDS entry
};

struct DeviceDriverEntry {
  pc::FarPtr header;             // null marks the end of the used entries
  uint16_t attributes = 0xFFFF;  // bit 15 set = character device
  uint8_t mark = 0;              // 0, or the unit count of a marked block driver
  uint8_t name[8] = {};          // header name field (block driver: unit count first)
};

extern DriveMapEntry drivemap[kDriveMapEntries];
extern uint8_t lastmapped;  // index of the last mapped entry
extern uint8_t LASTDRIVE;   // highest dosdrive among the mapped entries
extern DeviceDriverEntry devicedrivers[kDeviceDriverEntries];

// Builds devicedrivers, drivemap, lastmapped and LASTDRIVE. A map of at most
// one drive shows the error window and ends the program (cleanexit(2)).
void builddrivemap();
// The biosdrive of the mapped entry for dosdrive (0 = A:), FFFFh when none.
uint16_t dostobios(int dosdrive);
// The "Drive Map" window; returns when the user closes it.
void displaydrivemap();

// ---- the pieces of the build, for tests ----------------------------------

void builddevicetable();
// Fills `entry` for DOS drive d (0-25); false when IOCTL 4409h says the drive
// does not exist (the entry stays cleared).
bool filldriveentry(int d, DriveMapEntry& entry);
// The BIOS drive behind DOS drive d: drive data tables, else the INT 13h probe.
uint8_t probebiosdrive(int d);
// Builds the table without the one-drive error (builddrivemap = this + it).
void mapdrives();
// The number of mapped drives (lastmapped + 1, or 0 before a build).
int mappedcount();
// Puts the map and the device table back to their empty start state.
void reset_drivemap();

}  // namespace diskinfo
