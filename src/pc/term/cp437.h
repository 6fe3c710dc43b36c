// Code page 437, the PC's character set, and the terminal's Unicode: the full
// 256-entry table (with the graphic glyphs of 01h-1Fh and 7Fh that the PC shows
// for control bytes), the reverse lookup for typed characters, and UTF-8.
//
//   char32_t c = pc::term::kCp437[0xDA];     // U+250C, the top-left frame corner
//   std::string s = pc::term::cp437_to_utf8(bytes);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/codepage.h"

namespace pc::term {

// Index: the CP437 byte; value: the Unicode character the PC shows for it.
// 00h is shown as a blank, FFh is the no-break space.
extern const std::array<char32_t, 256> kCp437;

// The CP437 byte for a Unicode character, or -1 when the code page has none.
int unicode_to_cp437(char32_t c);

using codepage::append_utf8;
std::string cp437_to_utf8(std::span<const uint8_t> bytes);
std::string cp437_to_utf8(std::string_view bytes);
// UTF-8 text to CP437 bytes; characters without a CP437 form become '?'.
std::string utf8_to_cp437(std::string_view text);

using codepage::decode_utf8;

}  // namespace pc::term
