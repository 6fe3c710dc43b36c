// Push buttons (WINDOWS1): the drawn button with its hotkey and shadow, and
// the press animation.
#include <cstdio>
#include <cstring>

#include "frame/settings.h"
#include "pc/clock.h"
#include "windows/input.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace windows {

// Draws a push button straight onto the text screen and plays its press. putbutton lays out the
// label, a half-block shadow and the hotkey letter; inbutton is given just a position and reads
// width, letters and colours back from the screen, so it relies on the button having a background
// unlike its surroundings. It holds a page between GETP and PUTP, so the animation leaves no
// trace.
void putbutton(int state, int x, int y, uint8_t back, uint8_t face, const char* label, uint8_t hot,
               int index) {
  int w = int(std::strlen(label)) + 4;
  if (w > 80)
    fatalmsg("Error : 'windows1::(putbutton)'\nMemory overrun requested. Cannot continue.");
  uint8_t a;
  if (state == 1) {
    a = uint8_t(face ^ 0x08);
  } else {
    // Background F, foreground from the window's background. If that equals the hotkey colour it
    // moves down by 3: back 0x70 with hot 0x07 gives 0xF7, then 0xF4, and the intensity flip makes
    // 0xFC.
    a = uint8_t(0xF0 | (back >> 4));
    if ((a & 0x0F) == (hot & 0x0F)) a = uint8_t((a & 0xF0) | ((a - 3) & 0x0F));
    a ^= 0x08;
  }
  char text_[90];
  snprintf(text_, sizeof text_, "  %s  ", label);
  plotxy(x, y, a, text_);
  plotxy(x + w, y, back, "\xDC");
  char under[90];
  std::memset(under, 0xDF, size_t(w));
  under[w] = 0;
  plotxy(x + 1, y + 1, back, under);
  if (hot != 0 && index >= 0 && index < w - 4) {
    char c[2] = {label[index], 0};
    plotxy(x + 2 + index, y, state == 1 ? hot : uint8_t((hot & 0x0F) | 0xF0), c);
  }
}

int inbutton(int x, int y) {
  VmHandle temp = wm::vm_allocate(screen.videoinfo.pagesize);
  if (temp == 0) fatalmsg("Allocating temporary virtual page memory. 'windows1::(inbutton)'");
  GETP(temp);
  bool shown = mouse.present && mouse.cursorstate == 1;
  if (shown) mousehide();
  uint8_t bg = readcell(x, y).attr & 0xF0;
  int n = 0;
  Cell cells[81];
  // The width is the run of cells sharing the first cell's background nibble. The pointer is
  // hidden so that it cannot disturb these reads.
  for (int cx = x; cx < screen.videoinfo.cols && (readcell(cx, y).attr & 0xF0) == bg; ++cx) {
    if (n >= 80)
      fatalmsg("Error : 'windows1::(inbutton)'\nMemory overrun requested. Cannot continue.");
    cells[n++] = readcell(cx, y);
  }
  uint8_t winbg = uint8_t((x > 0 ? readcell(x - 1, y).attr : 0) >> 4);
  if (shown) mouseshow();
  if (frame::ControlSettings.debuglevel == 2 && x + n > screen.boxstate.Right) {
    int w = ini_wins("WINDOWS1::inbutton");
    win(w, "  Ok  \x7f@02", 0x4F, 1, "Error Debug-2",
        "Button and window color contamination error.\x7f@4e\x7f"
        "A button can not be the same color as a window.\x7f");
    free_wins(w);
  }
  char blocks[82];
  std::memset(blocks, 0xDB, size_t(n));
  blocks[n] = 0;
  uint8_t erase = uint8_t(winbg & 0x0F);
  if (n > 0) {
    plotxy(x, y, erase, blocks);
    // The shifted copy is skipped when it would pass the right edge.
    if (x + 1 + n <= screen.videoinfo.cols) {
      plotxy(x + 1, y, erase, blocks);
      plotxy(x + 1, y + 1, erase, blocks);
    }
  }
  for (int k = 0; k < n && x + 1 + k < screen.videoinfo.cols; ++k) {
    char c[2] = {char(cells[k].ch), 0};
    plotxy(x + 1 + k, y, uint8_t((cells[k].attr & 0x0F) | 0xF0), c);
  }
  pc::clock::delay_ms(250);
  PUTP(temp);
  if (frame::ControlSettings.KEYCLICK) {
    speaker_tone_on(994);
    pc::clock::delay_ms(100);
    speaker_silent();
  }
  if (wm::vm_release(temp) != 1)
    fatalmsg("Error : Freeing temporary virtual page memory. 'windows1::(inbutton)'");
  return 1;
}

}  // namespace windows
