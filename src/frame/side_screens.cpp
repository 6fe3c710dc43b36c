// INFOS::showaddsel and the control-argument settings screen.
#include "frame/side_screens.h"

#include <cstdint>
#include <cstring>

#include "frame/settings.h"
#include "frame/startup.h"
#include "frame/system_probe.h"
#include "util/prompts.h"
#include "windows/input.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {

namespace {

// Draws two read-only screens. One is a window whose size comes from a blank body string, after
// which its text is painted over it at positions taken from the window record. The other is a full
// screen driven by two tables: each row pairs a label with a member pointer, and the loops read
// that member from ControlSettings or profile. Neither function writes to those records, so both
// show the values as they stand when called.
constexpr uint8_t kKeyText = 0x9E;
constexpr uint8_t kOpenKeyText = 0x9A;
constexpr uint8_t kSettingsText = 0x0F;

// One row of the settings screen: its text with the value's format, and the
// field shown.
struct SettingsRow {
  // Used as a printf format that receives exactly one short; a null pointer leaves the screen row
  // blank.
  const char* text;
  // Only byte-sized settings fit this pointer type, which is why the 32-bit polynomial has no
  // field here.
  const uint8_t ControlSettingsRecord::*field;
};

using R = ControlSettingsRecord;
// One entry per screen row from row 0; row 3 is empty and row 18 shows the
// 32-bit polynomial in its own format.
constexpr SettingsRow kSettingsRows[] = {
    {"(-H)          Bypass hard disk test...................: %-2hd", &R::BYPASSHARDDISK},
    {"(-L)          Bypass low memory test..................: %-2hd", &R::LOWMEMORYBYPASS},
    {"(-V)          Bypass DOS version 5 requirement........: %-2hd", &R::BYPASSDOSVERSION},
    {nullptr, nullptr},
    {"(-Pn)         Set priority level......................: %-2hd", &R::PRIORITY},
    {"(-In)         Set virtual memory security level.......: %-2hd", &R::SECURITY},
    {"(-X)          Expand the executable...................: %-2hd", &R::EXPANDEXE},
    {"(-D)          Debug flag..............................: %-2hd", &R::debuglevel},
    {"(-E)          Extract EHS file records................: %-2hd", &R::EXTRACTEHS},
    {"(-?)          Show a list of the control arguments....: %-2hd", &R::SHOWUSAGE},
    {"(-A)          Set (B/I) to (I) with each video update.: %-2hd", &R::INTENSITYRESET},
    {"(..)          ........................................: %-2hd", &R::DOORSOPEN},
    {"(-NE)         Do no exclude any drives................: %-2hd", &R::NODRIVEEXCLUSION},
    {"(-NM)         Do not use a mouse......................: %-2hd", &R::NOMOUSE},
    {"(-SH)         Bypass the 'SHARE.EXE' exclusion test...: %-2hd", &R::BYPASSSHARE},
    {"(-32)         Disable 32-bit processing...............: %-2hd", &R::BIT32DISABLE},
    {"(+VC)         Enable an internal video cache..........: %-2hd", &R::VIDEOCACHE},
    {"(-B)          Disable typematic print buffer..........: %-2hd", &R::TYPEMATIC},
    {nullptr, nullptr},  // the polynomial, a 32-bit field
    {"(+G)          Allow fixed disks to enter green mod....: %-2hd", &R::GREENMODE},
    {"(+MEM)        Conserve memory when possible...........: %-2hd", &R::OPTIMIZEMEMORY},
    {"(+SVn)        Enable standard video(0-Default,1-Slow).: %-2hd", &R::BIOSVIDEO},
    {"(+AFC)        Force alternate CRC calc.(<v1.8x).......: %-2hd", &R::ALTERNATECRC},
};
// Must equal the index of the second empty entry in kSettingsRows. A row inserted above that entry
// shifts it, and the loop would then print the polynomial in place of a real setting.
constexpr int kPolynomialRow = 18;

struct WindowsRow {
  const char* text;
  const uint8_t SystemProfile::*flag;
};
constexpr WindowsRow kWindowsRows[] = {
    {"WIN    : %s", &SystemProfile::winflag},
    {"WIN386 : %s", &SystemProfile::win386flag},
    {"VMM32  : %s", &SystemProfile::vmm32flag},
    {"IFSHLP : %s", &SystemProfile::ifshlpflag},
};
// The settings text ends left of this column, and the longest Windows entry, 12 characters, fills
// columns 65 to 76, so both tables fit side by side on 80 columns.
constexpr int kWindowsColumn = 65;

}  // namespace

void showaddsel() {
  int w = windows::ini_wins("INFOS::showaddsel");
  // Holds back the input scan inside win, so that the text can be painted first; winscan is called
  // explicitly at the end.
  windows::WINS[w].noscan = 1;
  char body[96];
  // The 70 spaces give the window its width and the 13 bytes of 0x7F, the line break of window
  // text, give it its height. The string ends at index 83, inside the 96-byte buffer.
  std::memset(body, ' ', 70);
  body[70] = 0x7F;
  std::memset(body + 71, 0x7F, 12);
  body[83] = 0;
  w = windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "Additional Selections", "%s", body);
  // Taken only after win has returned, because w is reassigned there and the text positions depend
  // on the placed window.
  const windows::WindowRecord& r = windows::WINS[w];
  int x = r.left + 2, top = r.top;
  // Start of the right-hand column: a window from column 4 to 76 puts it at 40.
  int cx = (r.left + r.right) / 2;
  windows::printxy(x, top + 2, kKeyText,
                   "Function Keys                      Shift + Function Keys ");
  windows::printxy(x, top + 3, kKeyText,
                   "=======================================================================");
  windows::printxy(x, top + 4, kKeyText, "F1  - Help");
  windows::printxy(x, top + 5, kKeyText, "F2  - This Screen.");
  windows::printxy(x, top + 6, kKeyText, "F3  - About.");
  windows::printxy(x, top + 7, kKeyText, "F4  - Read the %s.TXT file.", kProgramName);
  windows::printxy(x, top + 9, kKeyText, "F6  - DOS Shell.");
  windows::printxy(x, top + 10, kKeyText, "F7  - View the %c%cREPORT.TXT file.", kProgramName[0],
                   kProgramName[1]);
  windows::printxy(x, top + 11, kKeyText, "F8  - N/A.");
  windows::printxy(x, top + 12, kKeyText, "F9  - N/A.");
  windows::printxy(x, top + 13, kKeyText, "F10 - N/A.");
  // Key n goes on row top + 3 + n, level with the plain function key of the same number: SF1 on
  // top + 4 beside F1.
  for (int i = 1; i <= 5; ++i) windows::printxy(cx, top + 3 + i, kKeyText, "SF%d - N/A.", i);
  // This only chooses which labels appear, and in which colour; it does not enable the keys. Both
  // branches fill the same rows, top + 9 to top + 11.
  if (ControlSettings.DOORSOPEN) {
    windows::printxy(cx, top + 9, kOpenKeyText, "SF6 - Special debug menu.");
    windows::printxy(cx, top + 10, kOpenKeyText, "SF7 - Windowing information.");
    windows::printxy(cx, top + 11, kOpenKeyText, "SF8 - Control argument settings.");
  } else {
    for (int i = 6; i <= 8; ++i) windows::printxy(cx, top + 3 + i, kKeyText, "SF%d - N/A.", i);
  }
  windows::printxy(cx, top + 12, kKeyText, "SF9 - N/A.");
  windows::printxy(cx, top + 13, kKeyText, "SF10- N/A.");
  windows::GETP(windows::WINS[w].BWINHANDLE);
  windows::winscan(w);
  windows::free_wins(w);
}

// Hides the mouse pointer for as long as the screen is up. The mouse driver counts hide calls, so
// the show call at the end must stay paired with this one on every path.
void showcontrolsettings() {
  if (windows::mouse.present) windows::mousecall(2, 0, 0, 0);
  windows::clearscreen(kSettingsText);
  int row = 0;
  for (const SettingsRow& s : kSettingsRows) {
    // Tested before the text pointer, since the entry for this row is null and would otherwise be
    // skipped.
    if (row == kPolynomialRow) {
      // Printed as two 16-bit halves to suit the 16-bit style format: 0xEDB88320 gives EDB8
      // followed by 8320.
      windows::printxy(0, row, kSettingsText,
                       "(+POLYxxxx)   Specific constructor table polynomial...: %04X%04X",
                       unsigned(ControlSettings.CUSTOMPOLY >> 16),
                       unsigned(ControlSettings.CUSTOMPOLY & 0xFFFF));
    } else if (s.text) {
      windows::printxy(0, row, kSettingsText, s.text, short(ControlSettings.*s.field));
    }
    // Advances for empty entries too, so that table index and screen row stay equal.
    ++row;
  }
  row = 0;
  // Starts again at the top, beside the first settings; "NO " is padded to the width of "YES".
  for (const WindowsRow& wr : kWindowsRows)
    windows::printxy(kWindowsColumn, row++, kSettingsText, wr.text,
                     profile.*wr.flag ? "YES" : "NO ");
  util::presskey(0, windows::screen.videoinfo.rows, 0x0E, "continue");
  if (windows::mouse.present) windows::mousecall(1, 0, 0, 0);
}

}  // namespace frame
