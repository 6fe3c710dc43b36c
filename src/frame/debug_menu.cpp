// INFOS::<** KDV **>: the service menu.
#include "frame/debug_menu.h"

#include <cstdio>
#include <cstring>

#include "frame/exit_path.h"
#include "frame/settings.h"
#include "help/lz.h"
#include "util/numfmt.h"
#include "windows/input_line.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {

namespace {

constexpr const char* kLocation = "INFOS::<** KDV **>";
// Five buttons, whose order has to stay in step with Choice.
constexpr const char* kButtons = "Enter\x7f@01 NE  \x7f@01Debug\x7f@00  X  \x7f@02Lines\x7f@00";
constexpr uint8_t kValueAttr = 0x0E;

// Counted from 1 as the window's choice is; showvalue counts buttons from 0, hence the - 1 in its
// calls.
enum Choice { kEnter = 1, kNoExclusion = 2, kDebug = 3, kExpand = 4, kLines = 5 };

// The decimal value of an entry, low 8 bits.
uint8_t entryvalue() {
  // Reads the buffer shared by all input lines, so call it right after getinput has returned 1. An
  // entry of 300 gives 44.
  return uint8_t(util::ATOL(windows::input_line.inputbuffer) & 0xFF);
}

// The value above button `button` (0-based): one row above it, two columns in.
void showvalue(int w, int button, int value) {
  const windows::WindowRecord& r = windows::WINS[w];
  windows::printxy(windows::get16(r.bx, button) + 2, r.by - 1, kValueAttr, "%-2hd", value);
}

}  // namespace

void setborderlines(uint8_t value) {
  if (value <= 3) {
    windows::setframestyle(value);
  } else if (value == 4) {
    // The style is set directly and the frame characters are then overwritten. The menu therefore
    // shows 3, not 4, after this choice.
    windows::screen.framestyle = 3;
    std::memset(windows::screen.framechars, 0xDB, sizeof windows::screen.framechars);
  }
}

// One window serves the whole loop: each pass draws it again under the same handle, which is how a
// changed setting becomes visible.
void debugmenu() {
  int w = windows::ini_wins(kLocation);
  for (bool done = false; !done;) {
    windows::helpactive = 1;
    // The window must not wait for a choice inside win, because the four values are printed
    // between the drawing and the winscan call below.
    windows::WINS[w].noscan = 1;
    w = windows::win(w, kButtons, 0x04, 1, "DOORS",
                     "Greetings\x7f@05"
                     "                                              \x7f"
                     "All the doors are open...\x7f@02\x7f"
                     "D1  - General.                                \x7f"
                     "D2  - Enable button containment testing.      \x7f"
                     "D3  - Disable fatal windows error checking.   \x7f"
                     "D4  - Show window source.                     \x7f"
                     "D5  - Show EHS date.                          \x7f"
                     "D6  - Enable window memory confirmation.      \x7f"
                     "D7  - Enable detailed window data display.    \x7f"
                     "D8  - Enable percent display time stats.      \x7f"
                     "D9  - Disable video range checking.           \x7f"
                     "D10 - Enable window line analysis display.    \x7f\x7f\x7f");
    showvalue(w, kNoExclusion - 1, ControlSettings.NODRIVEEXCLUSION);
    showvalue(w, kDebug - 1, ControlSettings.debuglevel);
    showvalue(w, kExpand - 1, ControlSettings.EXPANDEXE);
    showvalue(w, kLines - 1, windows::screen.framestyle);
    windows::GETP(windows::WINS[w].BWINHANDLE);
    windows::winscan(w);
    // Cleared before the choice is carried out, so the input lines and the exit question run
    // without it; the next pass sets it again.
    windows::helpactive = 0;

    switch (windows::WINS[w].choice) {
      case kEnter:
        done = true;
        break;
      case kNoExclusion:
        // Can only be switched on here; choosing it again changes nothing.
        ControlSettings.NODRIVEEXCLUSION = 1;
        break;
      case kDebug: {
        // The longest text, with a level of 255, takes 32 characters and the NUL.
        char prompt[48];
        std::snprintf(prompt, sizeof prompt, "Enter debug flag: Currently :%hd",
                      short(ControlSettings.debuglevel));
        // Any other result leaves the level as it is.
        if (windows::getinput(prompt, "Debug Flag", nullptr) == 1)
          ControlSettings.debuglevel = entryvalue();
        break;
      }
      case kExpand:
        // Set before the expansion starts. If the user resumes, it stays set and the next pass
        // shows it.
        ControlSettings.EXPANDEXE = 1;
        help::expandexeorsh();
        cleanexit(kExitUser);  // "Resume" comes back here
        break;
      case kLines:
        if (windows::getinput("Enter lines", "Border Lines", nullptr) == 1)
          setborderlines(entryvalue());
        break;
      default:
        break;
    }
  }
  // Reached only through Enter; an exit confirmed under kExpand ends the program inside cleanexit.
  windows::free_wins(w);
}

}  // namespace frame
