#include "pc/term/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

#include "pc/codepage.h"

namespace pc::term {

namespace {

// 00h-7Fh as the PC shows them: the glyphs of the control bytes, ASCII, the
// house for DEL. The upper half is the code page's own (pc/codepage.h).
// clang-format off
constexpr char32_t kLower[128] = {
    // 00h-0Fh: blank, faces, card suits, bullets, gender signs, notes, sun
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 10h-1Fh: pointers, arrows, pilcrow, section, bars
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20h-7Eh: ASCII
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    // 78h-7Fh: ASCII, then the house glyph for DEL
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
};
// clang-format on

constexpr std::array<char32_t, 256> whole_table() {
  std::array<char32_t, 256> t{};
  for (std::size_t i = 0; i < 128; ++i) t[i] = kLower[i];
  for (std::size_t i = 0; i < 128; ++i) t[128 + i] = codepage::kCp437Upper[i];
  return t;
}

}  // namespace

const std::array<char32_t, 256> kCp437 = whole_table();

namespace {

// (Unicode, byte) pairs of the lower half sorted by Unicode, built once from
// the table; the upper half is the code page's own reverse lookup.
struct LowerReverse {
  std::array<std::pair<char32_t, uint8_t>, 128> pairs{};
  LowerReverse() {
    for (int i = 0; i < 128; ++i) pairs[std::size_t(i)] = {kLower[i], uint8_t(i)};
    // 00h shares U+0020 with the space; the space must win.
    pairs[0] = {0, 0};
    std::sort(pairs.begin(), pairs.end());
  }
};

const LowerReverse& lower_reverse() {
  static const LowerReverse r;
  return r;
}

}  // namespace

int unicode_to_cp437(char32_t c) {
  const auto& p = lower_reverse().pairs;
  auto it = std::lower_bound(p.begin(), p.end(), std::make_pair(c, uint8_t(0)));
  if (it != p.end() && it->first == c) return it->second;
  return codepage::upper_byte(c);
}

std::string cp437_to_utf8(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) append_utf8(out, kCp437[b]);
  return out;
}

std::string cp437_to_utf8(std::string_view bytes) {
  return cp437_to_utf8(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string utf8_to_cp437(std::string_view text) {
  std::string out;
  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  while (!bytes.empty()) {
    char32_t c = 0;
    int n = decode_utf8(bytes, c);
    if (n <= 0) {
      out += '?';
      bytes = bytes.subspan(1);
      continue;
    }
    int b = unicode_to_cp437(c);
    out += b < 0 ? '?' : char(b);
    bytes = bytes.subspan(std::size_t(n));
  }
  return out;
}

}  // namespace pc::term
