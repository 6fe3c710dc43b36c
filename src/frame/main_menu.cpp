// MENUS::makescreen1 and SCANS::scanpage1.
#include "frame/main_menu.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "diskinfo/drivemap.h"
#include "frame/exit_path.h"
#include "frame/function_keys.h"
#include "frame/menu_actions.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "memory/blocktable.h"
#include "pc/dos/dos.h"
#include "windows/input.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {

// Paints the main window and runs its event loop. makescreen1 draws the frame, drive box and
// buttons and stores the window's edges in mainframe, which later hit tests read, so it must run
// before scanpage1_once. A pass takes one event and offers it to the drive selection, then the
// function keys, then the buttons. The chosen drive is kept in startup.selecteddrive and its BIOS
// number in mainframe.biosdrive. A button's action runs to its end before the screen is drawn
// again.
MainFrame mainframe;

namespace {

constexpr uint16_t kNoBios = 0xFFFF;
// A drive map entry with this value holds no drive; showdrives leaves its cell unprinted.
constexpr uint8_t kEmptyDrive = 29;
// The two arrow values count only for extended keys; as plain characters 0x4B is K and 0x4D is M.
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kEsc = 0x1B;

// hotindex goes only to the drawing call and letter only to the key test, so the two must be kept
// in step by hand.
struct MenuButton {
  const char* label;
  uint8_t hotindex;  // into the label; the key is Alt plus that letter
  char letter;
  const char* helpline;
  uint8_t topic;
  void (*action)();
};

// Gives cleanexit the argument-free form the table needs. Its address also marks the Exit button,
// so that Esc can be matched to it.
void exit_action() {
  cleanexit(kExitUser);
}

// The order here is the order on screen. hotindex counts from 0 and includes the leading blanks:
// in the Analyze label six blanks fill 0 to 5, so index 9 is the "l".
const MenuButton kButtons[] = {
    {"      Analyze       ", 9, 'L', "Analysis of drive cluster configuration.    ", 2,
     analysis::general_analysis},
    {"        Exit        ", 9, 'X', "Quit and return to DOS.                     ", 3,
     exit_action},
    {"  Disk Information  ", 2, 'D', "View the current disks characteristics.     ", 5,
     diskinfo::internaldata},
    {"  Partition Chain   ", 2, 'P', "View the partition chain information.       ", 6,
     diskinfo::ViewPartition},
    {"  Directory Report  ", 4, 'R', "Generate a prioritized slack report.        ", 9,
     analysis::directory_report},
};

// Must agree with the row formula in makescreen1, or clicks miss the drawn buttons. Entry 1 lies
// at top + 8.
int button_row(size_t i) {
  return mainframe.top + 6 + 2 * int(i);
}

// Only kRight changes anything in convert: its error text adds a line with the last drive.
enum class Step { kLeft, kRight, kPick };

// The BIOS drive of the new selection; the error window and the fall-back
// to A: when it has none.
void convert(Step step) {
  mainframe.biosdrive = diskinfo::dostobios(startup.selecteddrive);
  if (mainframe.biosdrive != kNoBios) return;
  int w = windows::ini_wins("SCANS::scanpage1");
  windows::WINS[w].typewriter = 1;
  char drive = char('A' + startup.selecteddrive);
  if (step == Step::kRight) {
    w = windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "Error",
                     "%s is unable to convert the\x7f"
                     "DOS drive into a BIOS drive.\x7f\x7f"
                     "DOS Drive : %c\x7fLast Drive: %c\x7f",
                     kProgramName, drive, char('A' + diskinfo::LASTDRIVE));
  } else {
    w = windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "Error",
                     "%s is unable to convert the\x7f"
                     "DOS drive into a BIOS drive.\x7f\x7f"
                     "DOS Drive: %c\x7f",
                     kProgramName, drive);
  }
  // The error text has already used the old drive letter, so the selection can now become 0, drive
  // A:. The second conversion is stored without a test, so biosdrive may still be 0xFFFF
  // afterwards.
  startup.selecteddrive = 0;
  showdrives(mainframe.left, mainframe.top);
  mainframe.biosdrive = diskinfo::dostobios(startup.selecteddrive);
  windows::free_wins(w);
}

// The drive selection of one event; key: the upper-cased character.
void select_drive(uint8_t ch, bool ext) {
  for (int i = 0; i <= int(diskinfo::lastmapped); ++i) {
    // Same cell position as in showdrives. A cell is two columns wide: entry 2 answers to clicks
    // at left + 8 and left + 9.
    int x = mainframe.left + 4 + 2 * i;
    bool click = windows::mousepressin(x, mainframe.top + 3, x + 1, mainframe.top + 3) == 1;
    bool digit = !ext && ch == '1' + i;
    // An arrow key is true for whichever entry is tested, so it is handled at i = 0, and the
    // return there keeps one key press from moving the selection again.
    bool left = ext && ch == kScanLeft;
    bool right = ext && ch == kScanRight;
    if (!click && !digit && !left && !right) continue;
    windows::helptopic = 1;
    uint16_t& d = startup.selecteddrive;
    if (left) {
      // From A: the step wraps to the last drive without a search, and convert deals with a
      // missing BIOS number. Otherwise drives without one are passed over, but the search stops at
      // 0: from C: with no BIOS number for B:, it ends on A:.
      if (d == 0) {
        d = diskinfo::LASTDRIVE;
      } else {
        --d;
        while (d > 0 && diskinfo::dostobios(d) == kNoBios) --d;
      }
      showdrives(mainframe.left, mainframe.top);
      convert(Step::kLeft);
      return;
    }
    if (right) {
      if (d == diskinfo::LASTDRIVE) {
        d = 0;
      } else {
        ++d;
        while (diskinfo::dostobios(d) == kNoBios && d <= diskinfo::LASTDRIVE) ++d;
      }
      showdrives(mainframe.left, mainframe.top);
      convert(Step::kRight);
      return;
    }
    // Picking the drive already selected causes neither a redraw nor a new conversion.
    if (diskinfo::drivemap[i].dosdrive == d) continue;
    d = diskinfo::drivemap[i].dosdrive;
    showdrives(mainframe.left, mainframe.top);
    convert(Step::kPick);
  }
}

// SCANS::testforLZ77OVL's query: the program file must stay reachable.
void test_program_file() {
  while (pc::dos::get_attributes(paths.programpath).error != pc::dos::kOk) {
    int w = windows::ini_wins("TORVANE::testforLZ77OVL");
    windows::WINS[w].playtones = 1;
    windows::WINS[w].typewriter = 1;
    w = windows::win(
        w, "  Exit   \x7f@02Try Again\x7f@00", 0x4F, 1, "Overlay Manager Query-Error",
        "Unable to access %s!!!\x7f@4e\x7fThe file '%s' has been damaged, or may\x7f@4b"
        "have been erased.\x7f@4b",
        paths.programpath, paths.programpath);
    // Read before the window is given back. Choice 1 is Exit; any other answer asks DOS for the
    // attributes again.
    uint8_t choice = windows::WINS[w].choice;
    windows::free_wins(w);
    if (choice == 1) cleanexit(kExitFatal);
  }
}

}  // namespace

// Repaints every occupied cell, so the old highlight disappears without a separate erase. Call it
// after each change of startup.selecteddrive.
void showdrives(int left, int top) {
  for (int i = 0; i <= int(diskinfo::lastmapped); ++i) {
    uint8_t d = diskinfo::drivemap[i].dosdrive;
    if (d == kEmptyDrive) continue;
    windows::printxy(left + 4 + 2 * i, top + 3, d == startup.selecteddrive ? 0x9F : 0x90, "%c",
                     char('A' + d));
  }
}

void makescreen1() {
  int w = windows::ini_wins("MENUS::makescreen1");
  windows::WINS[w].centretitle = 0;
  memory::BlockHandle block = memory::allocblock(140);
  if (block < 0) windows::fatalmsg("Unable to allocate memory. (menus::makescreen1)");
  char title[140];
  std::snprintf(title, sizeof title, "\xFE %s V%02X.%02X \xFE", kProgramName,
                unsigned(kVersionMajor), unsigned(kVersionMinor));
  std::snprintf(reinterpret_cast<char*>(memory::blockbytes(block).data()), 140, "%s", title);

  // One row of 71 blanks sets the width; the 14 bytes of 0x7F at 71 to 84 end that row and add the
  // empty ones that set the height.
  char body[96];
  std::memset(body, ' ', 71);
  body[71] = 0x7F;
  std::memset(body + 72, 0x7F, 13);
  body[85] = 0;
  w = windows::win(w, nullptr, 0x9F, 1, title, "%s", body);

  const windows::WindowRecord& r = windows::WINS[w];
  int left = r.left, top = r.top, right = r.right, bottom = r.bottom;
  windows::printxy(left + 2, top + 2, 0x9E, "\xDA Drive \xC4\xC4");
  windows::printxy(left + 2, top + 3, 0x9E, "\xB3         ");
  windows::printxy(left + 2, top + 4, 0x9E, "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4");
  windows::printxy(windows::screen.boxstate.Left + 10, windows::screen.boxstate.Top + 2, 0x9F,
                   "\x1A\x1B ");
  int lastdrive = diskinfo::LASTDRIVE;
  // The box grows by two columns per drive. With LASTDRIVE 4 the lines run from left + 12 to left
  // + 19 and the right edge stands at left + 20.
  for (int x = left + 12; x <= left + 11 + 2 * lastdrive; ++x) {
    windows::printxy(x, top + 2, 0x9E, "\xC4");
    windows::printxy(x, top + 4, 0x9E, "\xC4");
  }
  int edge = left + 12 + 2 * lastdrive;
  windows::printxy(edge, top + 2, 0x9E, "%c", '\xBF');
  windows::printxy(edge, top + 3, 0x9E, "%c", '\xB3');
  windows::printxy(edge, top + 4, 0x9E, "%c", '\xD9');
  for (size_t i = 0; i < std::size(kButtons); ++i) {
    // Uses the local top because mainframe is not filled until further down.
    int row = top + 6 + 2 * int(i);
    windows::putbutton(1, left + 2, row, 0x90, 0x70, kButtons[i].label, 0x74, kButtons[i].hotindex);
    windows::printxy(left + 29, row, 0x9F, "%s", kButtons[i].helpline);
  }
  windows::printxy(left + 2, bottom, uint8_t((0x9F & 0xF0) | 0x0B),
                   " F1-Help F2-Additional Selections ");

  // biosdrive is left alone, so a redraw keeps the converted drive.
  mainframe.left = uint16_t(left);
  mainframe.top = uint16_t(top);
  mainframe.right = uint16_t(right);
  mainframe.bottom = uint16_t(bottom);
  showdrives(left, top);
  windows::rainbow(left, right, top, 20, 2);
  memory::freeblock(block);
  windows::free_wins(w);
}

bool scanpage1_once() {
  // Topic 1, set by the drive selection, survives into the next pass; other topics fall back to 0.
  if (windows::helptopic != 1) windows::helptopic = 0;
  if (windows::mouse.present && windows::mouse.cursorstate == 2) windows::mousecall(1, 0, 0, 0);

  uint16_t key = windows::getkey();
  bool ext = windows::extended != 0;
  uint8_t ch = uint8_t(std::toupper(key & 0xFF));
  char alt = windows::altletter(key);
  if (key == 0 && alt == 0 && !windows::mouse.leftpress && !windows::mouse.rightpress) return false;

  select_drive(ch, ext);

  if (ext || windows::mouse.rightpress) {
    // Bit 8 marks an extended key: F1, scan code 0x3B, is passed as 0x13B. An Alt letter goes on
    // to the buttons below.
    ScanForFunctions(uint16_t((ext ? 0x100 : 0) | ch), makescreen1);
    if (alt == 0) return true;
  }
  if (ext && alt == 0) return true;

  for (size_t i = 0; i < std::size(kButtons); ++i) {
    int row = button_row(i);
    // The whole row answers to the mouse, help line included, not just the button face.
    bool hit = windows::mousepressin(mainframe.left + 2, row, mainframe.right - 1, row) == 1 ||
               alt == kButtons[i].letter || (kButtons[i].action == exit_action && ch == kEsc);
    if (!hit) continue;
    windows::helptopic = kButtons[i].topic;
    windows::inbutton(mainframe.left + 2, row);
    kButtons[i].action();
    makescreen1();
  }
  // Without this the next pass would see the same press again.
  windows::clearmouseflags();
  return true;
}

void scanpage1() {
  // Drops keys typed before the loop starts, so they cannot trigger a button.
  while (windows::getkey() != 0) {
  }
  for (;;) {
    windows::scan_for_open_windows();
    // Runs on every pass, so GREENMODE saves a DOS call on the program file each time round.
    if (!ControlSettings.GREENMODE) test_program_file();
    scanpage1_once();
  }
}

void reset_main_menu() {
  mainframe = MainFrame{};
}

}  // namespace frame
