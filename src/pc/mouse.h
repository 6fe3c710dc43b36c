// The mouse driver (INT 33h), fed by the front end's mouse reports. Positions
// are in pixels of 8 per text cell. The event handler registered with function
// 0Ch is called as the driver would call it: AX event bits (01h moved, 02h left
// press, 04h left release, 08h right press, 10h right release, 20h middle press,
// 40h middle release), BX buttons, CX x, DX y.
//
//   auto r = pc::mouse::call(0, 0, 0, 0);     // reset: AX FFFFh, BX buttons
//   pc::mouse::set_event_handler(0x7F, handler);
//   pc::mouse::call(1, 0, 0, 0);              // show the pointer
#pragma once

#include <cstdint>

namespace pc::mouse {

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
using EventHandler = void (*)(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);

// Functions 00h (reset), 01h/02h (show/hide counter), 03h (position and
// buttons), 04h (set position), 07h/08h (ranges), 0Ah (text pointer), 0Ch (the
// event mask in CX; the handler itself through set_event_handler, as ES:DX
// cannot be passed as a register here), 21h (software reset), 24h (version),
// 41h (the driver's video modes: CX=0 for the first, CX=a mode for the one
// after it; CX=0 back at the end). Without a driver every call returns its
// registers unchanged, as a bare interrupt vector would.
Regs call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
void set_event_handler(uint16_t mask, EventHandler handler);  // 0Ch
bool cursor_shown();
bool present();  // a driver is installed and the front end has a mouse

// Front-end side: a report at a cell with the buttons now down (bit 0 left,
// bit 1 right, bit 2 middle). Calls the event handler when the mask allows.
void feed(int col, int row, uint16_t buttons);
// Whether the front end can report a mouse at all (terminal or script).
void set_hardware(bool available);
// Pointer cell (for the front end drawing the pointer).
int pointer_col();
int pointer_row();
void reset();

}  // namespace pc::mouse
