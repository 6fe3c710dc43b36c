// MENUS::controlusageexit: the list of control arguments.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "frame/control_args.h"
#include "frame/exit_path.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "pc/machine.h"
#include "util/prompts.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {
namespace {

// Shows the list of control arguments in a window, waits for a key and ends the program with the
// fatal exit code. The window is opened with a blank body that only reserves space, and the text
// is then painted at rows counted from its top edge. The table, the number of line breaks in the
// body and the row offsets therefore have to change together.
constexpr const char* kUsageLines[] = {
    " -L            - ByPass low memory requirement test.",
    " -V            - ByPass DOS version 5 requirement test.",
    " -Pn           - Memory priority.(1-XMS,DISK,2-DISK,XMS)",
    " -In           - Memory security level.(0-Low,1-High)",
    " -A            - Set (B/I) to (I) W/Each video update.",
    " -NM           - Don't use a mouse, even if one is present.",
    " -SH           - ByPass the 'SHARE.EXE' test.",
    " +VC           - Enable internal video cache.",
    " -32           - Disable 32-bit processing.",
    " -B            - Disable typematic reporting.",
    " +G            - Allow fixed disks to enter the green mode.",
    " -?            - Show this list.",
    " +MEM          - Conserve memory where possible.",
    " +SVn          - Enable standard video (0-Default,1-TTY,2-BIOS).",
    " +LB           - Force the use of low intensity background colors.",
    " +LF           - Force the use of low intensity foreground colors.",
    " +P            - Use popup windows instead of cycled windows.",
    " +Rn           - Set text resolution. R1-(80x25),R2-(80x28)",
    "                 R3-(80x50),R4-(80x60),R5-(132x25),R6-(132x43)",
};
// Guards the layout: a twentieth line would need another break in the body, and the window already
// fills a 25-row screen.
static_assert(std::size(kUsageLines) == 19);

}  // namespace

void controlusageexit() {
  int w = windows::ini_wins("MENUS::controlusageexit");
  // 21 body lines fill a 25-row screen; a shadow would fall off its bottom.
  windows::WINS[w].shadow = 0;
  char title[96];
  // The version bytes are printed in hexadecimal, so 0x01 and 0x36 read as V01.36.
  std::snprintf(title, sizeof title, "%s \xFE V%02X.%02X \xFE %s", kProgramName,
                unsigned(kVersionMajor), unsigned(kVersionMinor), kMakersNotice);
  char body[128];
  // 71 spaces set the width, and the 0x7F bytes from index 71 to 91 make the 21 lines.
  std::memset(body, ' ', 71);
  body[71] = 0x7F;
  std::memset(body + 72, 0x7F, 20);
  body[92] = 0;
  w = windows::win(w, nullptr, 0x9F, 1, title, "%s", body);
  int x = windows::WINS[w].left + 2;
  int top = windows::WINS[w].top;
  windows::printxy(x, top + 2, 0x9A, "%s [L,V,Pn,In,A,NM,SH,VC,32,B,G,?,MEM,SVn,LB,LF,B]",
                   kProgramName);
  windows::printxy(x, top + 3, 0x9B, "Control Parameters:");
  // The 19 lines take rows top + 4 to top + 22, directly below the syntax line and the heading.
  for (size_t i = 0; i < std::size(kUsageLines); ++i) {
    windows::printxy(x, top + 4 + int(i), 0x9B, "%s", kUsageLines[i]);
  }
  // Waits here, while the window is still open; freeing it first would remove the list before it
  // was read.
  util::presskey(0, windows::screen.videoinfo.rows, 0x0E, "exit");
  windows::free_wins(w);
  cleanexit(kExitFatal);
  pc::terminate(exitstatus(kExitFatal));  // cleanexit(2) does not come back
}

}  // namespace frame
