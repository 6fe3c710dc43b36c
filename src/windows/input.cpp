// Keyboard and mouse of the window system (WINDOWS1): the polling key reader,
// the Alt+letter table, the mouse driver calls, the event handler and the
// mouse set-up with its three "Mouse Initialization" windows.
#include "windows/input.h"

#include <cstring>

#include "frame/settings.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/mouse.h"
#include "pc/port.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace windows {

MouseState mouse;
uint8_t extended = 0;

namespace {

// Scan codes of the letter keys A-Z of the PC keyboard.
constexpr uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

void speaker_divisor(uint16_t divisor) {
  pc::port::out8(0x43, 0xB6);
  // Both halves go to the same port, low byte first, so these two writes must not be swapped or
  // separated.
  pc::port::out8(0x42, uint8_t(divisor & 0xFF));
  pc::port::out8(0x42, uint8_t(divisor >> 8));
}
void speaker_on() {
  // Port 61h is read first so that its other bits keep their values; speaker_off likewise clears
  // just the low two.
  pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) | 0x03));
}
void speaker_off() {
  pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) & 0xFC));
}

}  // namespace

uint16_t getkey() {
  if (!pc::keyboard::key_waiting()) return 0;
  int c = pc::keyboard::console_read();
  if (c < 0) return 0;
  // A zero byte announces an extended key, whose scan code is the next byte. Both must be read in
  // one call, or the scan code would later pass for a plain character.
  if (c == 0) {
    int scan = pc::keyboard::console_read();
    if (scan < 0) scan = 0;
    extended = 1;
    return uint16_t(0x100 | (scan & 0xFF));
  }
  // A plain character typed with Ctrl held also counts as extended.
  if (pc::keyboard::shift_flags() & 0x04) {
    extended = 1;
    return uint16_t(0x100 | (c & 0xFF));
  }
  // The flag changes when a key is read, so an idle poll that returns 0 leaves the last key's
  // value.
  extended = 0;
  return uint16_t(c & 0xFF);
}

uint16_t getkeyclick() {
  uint16_t key = getkey();
  if (key != 0 && frame::ControlSettings.KEYCLICK) {
    speaker_divisor(596);
    speaker_on();
    pc::clock::delay_ms(10);
    speaker_off();
  }
  return key;
}

// Turns an extended key into its letter by position in the scan table: 0x11E has scan 0x1E, entry
// 0, so it gives A. Plain keys and other scans give 0.
char altletter(uint16_t key) {
  if (key < 0x100) return 0;
  uint8_t scan = uint8_t(key & 0xFF);
  for (int i = 0; i < 26; ++i) {
    if (kLetterScans[i] == scan) return char('A' + i);
  }
  return 0;
}

uint16_t waitkey() {
  uint16_t key = 0;
  while ((key = getkey()) == 0) {
  }
  return key;
}

void mousecall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  pc::mouse::Regs r = pc::mouse::call(ax, bx, cx, dx);
  mouse.ax = r.ax;
  mouse.bx = r.bx;
  mouse.cx = r.cx;
  mouse.dx = r.dx;
  // Recorded here rather than in mouseshow and mousehide so that direct calls of functions 1 and 2
  // are tracked too.
  if (ax == 1) mouse.cursorstate = 1;
  if (ax == 2) mouse.cursorstate = 2;
}

void mouseshow() {
  if (mouse.present) mousecall(1, 0, 0, 0);
}

void mousehide() {
  if (mouse.present) mousecall(2, 0, 0, 0);
}

int mousein(int x1, int y1, int x2, int y2) {
  int x = mouse.column, y = mouse.row;
  return (x >= x1 && x <= x2 && y >= y1 && y <= y2) ? 1 : 0;
}

// Reports 1 for left or 2 for right and consumes that flag, so one press is handled once. If both
// are set, left is taken and right waits for the next call. A press outside the rectangle is kept.
int mousepressin(int x1, int y1, int x2, int y2) {
  if (!mouse.present || !mousein(x1, y1, x2, y2)) return 0;
  if (mouse.leftpress) {
    mouse.leftpress = 0;
    return 1;
  }
  if (mouse.rightpress) {
    mouse.rightpress = 0;
    return 2;
  }
  return 0;
}

void clearmouseflags() {
  mouse.leftpress = mouse.leftrelease = 0;
  mouse.rightpress = mouse.rightrelease = 0;
  mouse.middlepress = mouse.middlerelease = 0;
  mouse.moved = mouse.anypress = mouse.anyrelease = mouse.anyevent = 0;
}

void mousehandler(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  // A call arriving while another is being handled is dropped, so the state is not updated by two
  // at once.
  if (mouse.busy) return;
  mouse.busy = 1;
  // Driver positions come in units of an eighth of a cell: 639 becomes column 79.
  uint16_t column = uint16_t(cx / 8), row = uint16_t(dx / 8);
  if (column != mouse.column || row != mouse.row) {
    mouse.column = column;
    mouse.row = row;
    mouse.moved = 1;
  }
  mouse.buttons = bx;
  // Flags are set here but not cleared, so a quick press and release between two polls is still
  // seen.
  if (ax & 0x02) mouse.leftpress = 1;
  if (ax & 0x08) mouse.rightpress = 1;
  if (ax & 0x20) mouse.middlepress = 1;
  if (mouse.leftpress || mouse.rightpress || mouse.middlepress) mouse.anypress = 1;
  if (ax & 0x04) mouse.leftrelease = 1;
  if (ax & 0x10) mouse.rightrelease = 1;
  if (ax & 0x40) mouse.middlerelease = 1;
  if (mouse.leftrelease || mouse.rightrelease || mouse.middlerelease) mouse.anyrelease = 1;
  if (mouse.moved || mouse.buttons || mouse.anypress || mouse.anyrelease) mouse.anyevent = 1;
  mouse.busy = 0;
}

namespace {

// Lists the driver's video modes (version 7 or later) into modelist and says
// whether one of them matches the current video mode.
bool list_driver_modes() {
  for (auto& m : mouse.modelist) m = 0xFFFF;
  bool match = false;
  uint16_t cx = 0;
  for (int n = 0; n < 250; ++n) {
    // Each call passes the previous mode in cx and gets the next one back, starting from 0 and
    // ending at 0. The bound of 250 is the size of modelist. The walk goes on after a match so
    // that the list is filled.
    mousecall(0x41, 0, cx, 0);
    if (mouse.cx == 0) break;
    uint16_t mode = mouse.cx;
    mouse.modelist[n] = mode;
    if (screen.vesamode != 0) {
      for (uint16_t mm : screen.mousemodes) {
        if (mm != 0xFFFF && mm == mode) match = true;
      }
    } else if (mode == screen.videoinfo.mode) {
      match = true;
    }
    cx = mode;
  }
  return match;
}

}  // namespace

void ini_mouse() {
  mouse.present = 0;
  int w = ini_wins("WINDOWS1::ini_mouse");
  WINS[w].nohelp = 1;
  if (frame::ControlSettings.NOMOUSE) {
    free_wins(w);
    return;
  }
  mousecall(0, 0, 0, 0);
  // The bx result of the reset call decides: zero means no usable mouse.
  mouse.present = mouse.bx != 0 ? 1 : 0;
  if (!mouse.present) {
    win(w, "  Ok  \x7f@02", 0x4F, 1, "Mouse Initialization",
        "Mouse driver not found.\x7f@4e\x7fWhile not necessary a mouse does make\x7f"
        "running this program more enjoyable!\x7f");
    free_wins(w);
    return;
  }
  mousecall(0x24, 0, 0, 0);
  // The version arrives with the major number in the high byte. The messages print it in
  // hexadecimal, so 0x0820 reads 08.20.
  mouse.major = uint8_t(mouse.bx >> 8);
  mouse.minor = uint8_t(mouse.bx & 0xFF);
  for (auto& m : mouse.modelist) m = 0xFFFF;
  if (mouse.major >= 7) {
    if (!list_driver_modes()) {
      win(w, "Continue\x7f@00Exit Now\x7f@00No Mouse\x7f@00", 0x4F, 1, "Mouse Initialization",
          "The current video mode may not be supported by the\x7f@4emouse driver software you "
          "are using.\x7f@4e\x7fWhile not necessary a mouse does make running this\x7fprogram "
          "more enjoyable! You may want to switch to a\x7f"
          "different video mode (I.E /R2) an run the program\x7f"
          "again, or obtain a more resent release of your\x7fmouse driver software. The "
          "current mouse driver you\x7f"
          "are using is version %02X.%02X\x7f",
          mouse.major, mouse.minor);
      if (WINS[w].choice == 2) {
        free_wins(w);
        exit_program(2);
      }
      // No Mouse resets the driver and leaves before the handler is installed; Continue falls
      // through to the normal set-up.
      if (WINS[w].choice == 3) {
        free_wins(w);
        mousecall(0x21, 0, 0, 0);
        mouse.present = 0;
        return;
      }
    }
  } else {
    win(w, "  Ok  \x7f@02", 0x4F, 1, "Mouse Initialization",
        "The current mouse driver software you are using\x7fis version %02X.%02X and does not "
        "support advanced\x7fmouse functions. You may want to obtain a more resent\x7f"
        "release of this software.\x7f",
        mouse.major, mouse.minor);
  }
  if (mouse.major >= 7) list_driver_modes();
  mousecall(0x21, 0, 0, 0);
  // Limits in driver units: 80 columns give 639. Here rows is the last row's index, so 24 gives
  // 192, which still divides to row 24.
  mousecall(7, 0, 0, uint16_t(screen.videoinfo.cols * 8 - 1));
  mousecall(8, 0, 0, uint16_t(screen.videoinfo.rows * 8));
  // The mask covers the bits 0x02 to 0x40 tested in mousehandler. The range is set beforehand, so
  // reported positions already lie on the screen.
  pc::mouse::set_event_handler(0x7F, mousehandler);
  mousecall(4, 0, 0, 0);
  mousecall(1, 0, 0, 0);
  free_wins(w);
}

void reset_input() {
  mouse = MouseState{};
  extended = 0;
}

}  // namespace windows
