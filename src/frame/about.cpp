// MENUS::about.
#include "frame/about.h"

#include "frame/startup.h"
#include "windows/windows.h"

namespace frame {

void about(int mode) {
  // The topic is global, so the caller's value is saved here and put back once the window is gone.
  uint8_t savedtopic = windows::helptopic;
  windows::helptopic = 4;
  int w = windows::ini_wins("MENUS::about");
  windows::WINS[w].nohelp = mode == 0 ? 1 : 0;
  // The version bytes print in hexadecimal: 10h reads as 10, while decimal 10 would read as 0A.
  w = windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "About",
                   "%s\x7fVersion %02X.%02X\x7f%s, %s\x7f\x7f"
                   "Cluster slack analysis for FAT drives\x7f@9E"
                   "on a virtual PC in a Linux terminal.\x7f@9E",
                   kProgramName, unsigned(kVersionMajor), unsigned(kVersionMinor), kBuildDate,
                   kBuildTime);
  windows::free_wins(w);
  windows::helptopic = savedtopic;
}

}  // namespace frame
