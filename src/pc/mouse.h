// The mouse driver (INT 33h), fed by the front end's mouse reports. Positions
// are in pixels of 8 per text cell. The event handler registered with function
// 0Ch is called as the driver would call it: AX event bits (01h moved, 02h left
// press, 04h left release, 08h right press, 10h right release, 20h middle press,
// 40h middle release), BX buttons, CX x, DX y.
//
//   auto r = pc::mouse::call(0, 0, 0, 0);     // reset: AX FFFFh, BX buttons
#pragma once

#include <cstdint>

namespace pc::mouse {

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
using EventHandler = void (*)(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);

// Functions 00h, 01h, 02h, 03h, 04h, 07h, 08h, 21h, 24h, 41h; 0Ch takes the
// handler through set_event_handler (ES:DX cannot be passed as a register here).
Regs call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
void set_event_handler(uint16_t mask, EventHandler handler);  // 0Ch
bool cursor_shown();

// Front-end side: a report at a cell with the buttons now down (bit 0 left,
// bit 1 right, bit 2 middle).
void feed(int col, int row, uint16_t buttons);
void reset();

}  // namespace pc::mouse
