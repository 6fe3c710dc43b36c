// INFOS::displaydrivemap: the whole drive map in one information window, one
// line per mapped drive, with the letters of all table entries and the
// LASTDRIVE and mapped-drive figures under it.
#include <cstdio>
#include <cstring>

#include "diskinfo/drivemap.h"
#include "memory/blocktable.h"
#include "pc/dos/dos.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace diskinfo {

namespace {

// Indexed by status. Each name is six characters wide so that the columns after it line up, and
// statusname gives six blanks for a value outside the table.
constexpr const char* kStatusNames[] = {"Local ", "SubSt ", "Joined", "Remote"};
constexpr const char* kRemovableNames[] = {"Yes", "No ", "---"};
constexpr int kBlankColumns = 68;
constexpr uint32_t kScratchBytes = 160;

const char* statusname(uint8_t status) {
  return status < std::size(kStatusNames) ? kStatusNames[status] : "      ";
}

}  // namespace

void displaydrivemap() {
  int w = windows::ini_wins("INFOS::displaydrivemap");
  memory::BlockHandle bodyblock = memory::allocblockguarded(kScratchBytes, 1);
  memory::BlockHandle lineblock = memory::allocblockguarded(kScratchBytes, 1);
  if (bodyblock < 0 || lineblock < 0)
    windows::fatalmsg("Unable to allocate memory. (infos::displaydrivemap)");
  std::memset(memory::blockbytes(bodyblock).data(), 0, kScratchBytes);
  std::memset(memory::blockbytes(lineblock).data(), 0, kScratchBytes);

  // The body: one line of blanks wide enough for the table, then a line for
  // the heading, the rule, every mapped drive and the three figures.
  {
    auto body = memory::blockbytes(bodyblock);
    int n = 0;
    for (int i = 0; i < kBlankColumns; ++i) body[n++] = ' ';
    // Three drives (lastmapped 2) give 8 separators: heading, rule, three drives and three
    // figures. With 26 drives the body takes 68 + 31 + 1 = 100 of the 160 bytes.
    for (int i = 0; i < 6 + lastmapped; ++i) body[n++] = windows::kDel;
    body[n] = 0;
  }
  // Set before win, because the table is printed over the window after win returns and winscan is
  // called only at the end.
  windows::WINS[w].noscan = 1;
  {
    char text[kScratchBytes];
    std::memcpy(text, memory::blockbytes(bodyblock).data(), kScratchBytes);
    windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "Drive Map", "%s", text);
  }
  const windows::WindowRecord& r = windows::WINS[w];
  int x = r.left + 2;
  windows::printxy(x, r.top + 2, 0x9F,
                   "DD  BD  SD  FLGS  REM  D-ADDRESS  STATUS  DRIVEN    DESCRIPTION");
  char rule[66];
  std::memset(rule, '=', 65);
  rule[65] = 0;
  windows::printxy(x, r.top + 3, 0x9F, "%s", rule);
  for (int i = 0; i <= lastmapped; ++i) {
    const DriveMapEntry& e = drivemap[i];
    // Four digits, a colon, four digits and the terminator fill the ten bytes exactly.
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", e.deviceaddress.seg,
                  e.deviceaddress.off);
    auto line = memory::blockbytes(lineblock);
    // A removable value above 2 is shown as "---", which keeps the index inside kRemovableNames.
    std::snprintf(reinterpret_cast<char*>(line.data()), line.size(),
                  "%c:  %02X  %02X  %04X  %s  %s  %s  %s  %s", 'A' + e.dosdrive, e.biosdrive,
                  pc::dos::smartdrv_status(e.dosdrive), e.cdsflags,
                  kRemovableNames[e.removable < 3 ? e.removable : 2], address,
                  statusname(e.status), e.driven == 1 ? "Device  " : "SoftWare", e.description);
    windows::printxy(x, r.top + 4 + i, 0x9F, "%s", reinterpret_cast<const char*>(line.data()));
  }
  // The texts are on the screen by now, and nothing below reads either block.
  memory::freeblock(bodyblock);
  memory::freeblock(lineblock);

  // Shows the first 26 of the 52 entries, enough for a full map of A: to Z:. An unfilled entry
  // holds 29 and prints as ^ ('A' + 29 = 94).
  for (int i = 0; i < 26; ++i) {
    char letter[2] = {char('A' + drivemap[i].dosdrive), 0};
    windows::printxy(x + i, r.bottom - 4, 0x9F, "%s", letter);
  }
  windows::printxy(x, r.bottom - 3, 0x9F, "LASTDRIVE........: %c:", 'A' + LASTDRIVE);
  // mappedcount tells an empty map from a map of one drive, which lastmapped + 1 would not.
  windows::printxy(x, r.bottom - 2, 0x9F, "MAPPED DRIVES....: %hd", short(mappedcount()));
  windows::GETP(windows::WINS[w].BWINHANDLE);
  windows::winscan(w);
  windows::free_wins(w);
}

}  // namespace diskinfo
