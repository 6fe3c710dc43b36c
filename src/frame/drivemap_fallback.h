// TEMPORARY: the drive map's interface as the main menu reads it, used only
// while diskinfo/drivemap.h is not in the tree. It goes away with it.
#pragma once

#if __has_include("diskinfo/drivemap.h")
#include "diskinfo/drivemap.h"
#else
#include <cstdint>

#include "pc/mem.h"

namespace diskinfo {

struct DriveMapEntry {
  uint8_t status = 0;
  uint8_t dosdrive = 29;
  uint8_t biosdrive = 0;
  uint16_t cdsflags = 0;
  uint8_t removable = 0;
  pc::FarPtr deviceaddress;
  uint8_t driven = 0;
  char description[40] = {};
  char cdspath[67] = {};
};
extern DriveMapEntry drivemap[52];
extern uint8_t lastmapped;
extern uint8_t LASTDRIVE;
uint16_t dostobios(int dosdrive);
void builddrivemap();
void displaydrivemap();

}  // namespace diskinfo
#endif
