#include "pc/term/colours.h"

namespace pc::term {
namespace {

// Dark PC colours that want white text when the 8-colour form would hide it.
bool dark(int pc_colour) {
  return pc_colour == 0 || pc_colour == 1 || pc_colour == 4 || pc_colour == 5;
}

}  // namespace

CellStyle style_for(uint8_t attr, bool blink_mode, int colours) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & (blink_mode ? 0x07 : 0x0F);
  CellStyle s;
  s.blink = blink_mode && (attr & 0x80) != 0;
  if (colours >= 16) {
    s.fg = kPcToAnsi[fg];
    s.bg = kPcToAnsi[bg];
    return s;
  }
  if (colours >= 8) {
    int fg8 = fg & 7, bg8 = bg & 7;
    s.bold = (fg & 8) != 0;
    // Folding the bright half onto the dark one may put a colour on itself
    // (light blue on blue); show such text in white or black instead.
    if (fg8 == bg8 && fg != bg) {
      fg8 = dark(bg8) ? 7 : 0;
      s.bold = fg8 == 7;
    }
    s.fg = kPcToAnsi[fg8];
    s.bg = kPcToAnsi[bg8];
    return s;
  }
  // No colours: a coloured background becomes reverse video.
  s.fg = 7;
  s.bg = 0;
  s.bold = (fg & 8) != 0;
  s.reverse = (bg & 7) != 0 && (bg & 7) != (fg & 7);
  return s;
}

CellStyle style_without_colour(uint8_t attr, bool blink_mode) {
  CellStyle s;  // light grey on black: the pair of the terminal's own colours
  s.blink = blink_mode && (attr & 0x80) != 0;
  // The background's colour without the blink bit of blink mode: the white
  // of a highlighted button is 0Fh in intensity mode and 07h+blink in blink
  // mode, while the grey of the other buttons is 07h without blink.
  const int bg = (attr >> 4) & 0x0F;
  const int hue = bg & 7;
  if (hue == 2 || bg == 0x0F)
    s.reverse = true;
  else if (hue == 4)
    s.bold = true;
  return s;
}

bool no_colour_asked(const char* no_color_value) {
  return no_color_value != nullptr && no_color_value[0] != 0;
}

}  // namespace pc::term
