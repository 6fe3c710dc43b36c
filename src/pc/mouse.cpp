#include "pc/mouse.h"

#include <algorithm>
#include <iterator>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/term/frontend.h"
#include "pc/video/video.h"

namespace pc::mouse {
namespace {

constexpr uint16_t kButtons = 2;
constexpr uint64_t kPositionPollUs = 1000;  // virtual time one 03h call costs
constexpr uint8_t kTypePs2 = 4;
// Video modes the driver reports (function 41h): the text and graphics modes of
// a VGA and the numbers of the extended text modes 80x60 (26h), 132x43 (54h)
// and 132x25 (55h). Mode 0 cannot be listed: CX = 0 ends the list.
constexpr uint16_t kDriverModes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0D, 0x0E,
                                     0x0F, 0x10, 0x11, 0x12, 0x13, 0x26, 0x54, 0x55};

struct State {
  bool hardware = true;
  int show_count = -1;  // 0: pointer shown
  int x = 0, y = 0;     // pixels
  int min_x = 0, max_x = 639, min_y = 0, max_y = 199;
  uint16_t buttons = 0;
  uint16_t mask = 0;
  EventHandler handler = nullptr;
  uint16_t text_pointer = 0;
  bool in_handler = false;
};
State& state() {
  static State s;
  return s;
}

bool installed() {
  return machine().mouse && state().hardware;
}

void clamp_position() {
  State& s = state();
  s.x = std::clamp(s.x, s.min_x, s.max_x);
  s.y = std::clamp(s.y, s.min_y, s.max_y);
}

// What function 00h and 21h put back: ranges over the whole screen, the
// pointer hidden in the middle, no handler.
void driver_reset() {
  State& s = state();
  s.show_count = -1;
  s.min_x = 0;
  s.max_x = video::cols() * 8 - 1;
  s.min_y = 0;
  s.max_y = video::rows() * 8 - 1;
  s.x = (s.max_x + 1) / 2;
  s.y = (s.max_y + 1) / 2;
  s.mask = 0;
  s.handler = nullptr;
}

}  // namespace

Regs call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  Regs r{ax, bx, cx, dx};
  if (!installed()) return r;
  State& s = state();
  switch (ax) {
    case 0x00:
    case 0x21:
      driver_reset();
      r.ax = 0xFFFF;
      r.bx = kButtons;
      break;
    case 0x01:
      if (s.show_count < 0) ++s.show_count;
      break;
    case 0x02:
      --s.show_count;
      break;
    case 0x03:
      // A loop on the position waits for the mouse: let reports arrive (and,
      // on the virtual clock, let a little time pass so a release can follow).
      term::pump(0);
      clock::advance_us(kPositionPollUs);
      r.bx = s.buttons;
      r.cx = uint16_t(s.x);
      r.dx = uint16_t(s.y);
      break;
    case 0x04:
      s.x = int16_t(cx);
      s.y = int16_t(dx);
      clamp_position();
      break;
    case 0x07:
      s.min_x = std::min<int>(int16_t(cx), int16_t(dx));
      s.max_x = std::max<int>(int16_t(cx), int16_t(dx));
      clamp_position();
      break;
    case 0x08:
      s.min_y = std::min<int>(int16_t(cx), int16_t(dx));
      s.max_y = std::max<int>(int16_t(cx), int16_t(dx));
      clamp_position();
      break;
    case 0x0A:
      s.text_pointer = bx;
      break;
    case 0x0C:
      s.mask = cx;
      break;
    case 0x24: {
      const MachineConfig& m = machine();
      r.bx = uint16_t(m.mouse_major << 8 | m.mouse_minor);
      r.cx = uint16_t(kTypePs2 << 8 | 0);
      break;
    }
    case 0x41: {
      // CX = 0 starts the list; otherwise the mode after the one in CX.
      const uint16_t* begin = std::begin(kDriverModes);
      const uint16_t* end = std::end(kDriverModes);
      const uint16_t* next = begin;
      if (cx != 0) {
        const uint16_t* at = std::find(begin, end, cx);
        next = at == end ? end : at + 1;
      }
      r.cx = next == end ? 0 : *next;
      r.bx = 0;
      r.dx = 0;
      break;
    }
    default:
      break;
  }
  return r;
}

void set_event_handler(uint16_t mask, EventHandler handler) {
  if (!installed()) return;
  state().mask = mask;
  state().handler = handler;
}

bool cursor_shown() {
  return installed() && state().show_count == 0;
}
bool present() {
  return installed();
}

void feed(int col, int row, uint16_t buttons) {
  if (!installed()) return;
  State& s = state();
  const int old_x = s.x, old_y = s.y;
  s.x = col * 8;
  s.y = row * 8;
  clamp_position();
  uint16_t events = 0;
  if (s.x != old_x || s.y != old_y) events |= 0x01;
  // Bit pairs per button: (press, release) for left, right, middle.
  constexpr uint16_t kPress[3] = {0x02, 0x08, 0x20};
  constexpr uint16_t kRelease[3] = {0x04, 0x10, 0x40};
  for (int b = 0; b < 3; ++b) {
    bool was = (s.buttons >> b) & 1, now = (buttons >> b) & 1;
    if (now && !was) events |= kPress[b];
    if (!now && was) events |= kRelease[b];
  }
  s.buttons = uint16_t(buttons & 0x07);
  if ((events & s.mask) == 0 || s.handler == nullptr || s.in_handler) return;
  s.in_handler = true;
  s.handler(events, s.buttons, uint16_t(s.x), uint16_t(s.y));
  s.in_handler = false;
}

void set_hardware(bool available) {
  state().hardware = available;
}
int pointer_col() {
  return state().x / 8;
}
int pointer_row() {
  return state().y / 8;
}

void reset() {
  bool hw = state().hardware;
  state() = State{};
  state().hardware = hw;
}

}  // namespace pc::mouse
