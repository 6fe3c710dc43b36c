// TEMPORARY: a drive map of the drives DOS reports, used only while the
// drive map module is not in the tree, so the main menu can be exercised.
#include "frame/drivemap_fallback.h"

#if !__has_include("diskinfo/drivemap.h")
#include "pc/dos/dos.h"

namespace diskinfo {

DriveMapEntry drivemap[52];
uint8_t lastmapped = 0;
uint8_t LASTDRIVE = 0;

uint16_t dostobios(int dosdrive) {
  for (int i = 0; i <= lastmapped; ++i) {
    if (drivemap[i].dosdrive == dosdrive) return drivemap[i].biosdrive;
  }
  return 0xFFFF;
}

void builddrivemap() {
  for (auto& e : drivemap) e = DriveMapEntry{};
  int n = 0;
  for (int d = 0; d < 26; ++d) {
    if (pc::dos::ioctl_remote(d + 1).carry) continue;
    drivemap[n].dosdrive = uint8_t(d);
    drivemap[n].biosdrive = uint8_t(d < 2 ? d : 0x80);
    LASTDRIVE = uint8_t(d);
    ++n;
  }
  lastmapped = uint8_t(n > 0 ? n - 1 : 0);
}

void displaydrivemap() {}

}  // namespace diskinfo
#endif
