// PC text attributes as terminal colours: bits 0-3 the foreground, bits 4-6
// the background and bit 7 either a bright background (intensity mode) or
// blinking, as the adapter's mode-control byte says. Terminals with 16
// colours show all of them; with 8, a bright foreground becomes bold and a
// bright background its dark twin, keeping the text readable; without colours
// the background becomes reverse video.
//
//   CellStyle s = pc::term::style_for(0x9F, false, 256);   // white on bright blue
#pragma once

#include <cstdint>

namespace pc::term {

// Terminal colour numbers (the ANSI order) of the 16 PC colours.
constexpr int kPcToAnsi[16] = {
    0,   // black
    4,   // blue
    2,   // green
    6,   // cyan
    1,   // red
    5,   // magenta
    3,   // brown
    7,   // light grey
    8,   // dark grey
    12,  // light blue
    10,  // light green
    14,  // light cyan
    9,   // light red
    13,  // light magenta
    11,  // yellow
    15,  // white
};

struct CellStyle {
  int fg = 7;  // terminal colour number
  int bg = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;  // terminals without colour
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

// `colours` is the terminal's colour count (0 or 1 for none).
CellStyle style_for(uint8_t attr, bool blink_mode, int colours);

// The style of a cell when the user asked for no colour (NO_COLOR set and not
// empty): the terminal's own colours everywhere, and only what the colours
// said that matters kept as a rendition. A green background (the current row
// of the slack table) and a white one (the highlighted button, which the
// window draws on a white face, and the title bars drawn the same way) in
// reverse video; a red background (the rows over the cluster limit, the error
// windows) in bold; everything else normal. Frames are characters and stay.
CellStyle style_without_colour(uint8_t attr, bool blink_mode);

// True when the environment asks for no colour: NO_COLOR set to any
// non-empty value.
bool no_colour_asked(const char* no_color_value);

}  // namespace pc::term
