// Keyboard and mouse, by polling: getkey never waits; the mouse driver's event
// handler keeps the pointer position and the press and release flags, which
// the window loop reads and clears after each handled event.
//
//   uint16_t k = windows::getkey();          // 0 = no key; 100h | scan = extended
//   if (windows::altletter(k) == 'O') ...
//   if (windows::mousepressin(x1, y, x2, y) == 1) ...   // left press inside
#pragma once

#include <cstdint>

namespace windows {

struct MouseState {
  uint8_t present = 0;
  uint16_t cursorstate = 2;      // 1 shown, 2 hidden (the last request)
  uint16_t column = 0, row = 0;  // pointer in text cells
  uint16_t buttons = 0;
  uint8_t leftpress = 0, leftrelease = 0, rightpress = 0, rightrelease = 0;
  uint8_t middlepress = 0, middlerelease = 0, moved = 0;
  uint8_t anypress = 0, anyrelease = 0, anyevent = 0;
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;  // results of the last driver call
  uint8_t busy = 0;
  uint8_t major = 0, minor = 0;  // driver version
  uint16_t modelist[250] = {};
};
extern MouseState mouse;

// The extended flag of the last key read.
extern uint8_t extended;

uint16_t getkey();
uint16_t getkeyclick();
char altletter(uint16_t key);
// Waits for any key (a loop on getkey) and returns it.
uint16_t waitkey();

void mousecall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
int mousein(int x1, int y1, int x2, int y2);
int mousepressin(int x1, int y1, int x2, int y2);
void clearmouseflags();
void mousehandler(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
void ini_mouse();
// Pointer show and hide as the screen primitives use them.
void mouseshow();
void mousehide();

void reset_input();

}  // namespace windows
