/*
 * Turns CP437 bytes and host UTF-8 into text fit for printing or for a JSON string, and maps
 * characters back to CP437 bytes. The two CP437 functions go byte by byte through kCp437Upper and
 * append_utf8. The two host functions go character by character through utf8_length, which narrows
 * what decode_utf8 accepts, and move one byte on where it finds no character. The reverse table is
 * the only shared state: it is built at first use and constant afterwards, so the functions can be
 * called in any order.
 */
#include "pc/codepage.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pc::codepage {
namespace {

// (Unicode, byte) pairs of the upper half sorted by Unicode, built once.
struct UpperReverse {
  std::array<std::pair<char32_t, uint8_t>, 128> pairs{};
  UpperReverse() {
    for (std::size_t i = 0; i < 128; ++i) pairs[i] = {kCp437Upper[i], uint8_t(0x80 + i)};
    // Pairs compare by character first, the order that the binary search in upper_byte depends on.
    std::sort(pairs.begin(), pairs.end());
  }
};

const UpperReverse& upper_reverse() {
  static const UpperReverse r;
  return r;
}

void append_hex_escape(std::string& out, uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  // High nibble first: 1Bh gives \x1B.
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

void append_json_escape(std::string& out, uint8_t b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

bool control_byte(uint8_t b) {
  return b < 0x20 || b == 0x7F;
}

// One UTF-8 character at bytes[at]: its length, or 0 when the bytes there
// are not a well-formed character (overlong forms, surrogates, beyond
// U+10FFFF and cut-off sequences are not).
std::size_t utf8_length(std::string_view bytes, std::size_t at, char32_t& out) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t c = 0;
  const int len = decode_utf8(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                               bytes.size() - at),
      c);
  if (len <= 0) return 0;
  // The least value for each length catches overlong forms: E0 80 AF decodes to 2Fh with length 3,
  // below 800h, and is refused.
  if (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return std::size_t(len);
}

}  // namespace

int upper_byte(char32_t c) {
  const auto& p = upper_reverse().pairs;
  // Byte 0 sorts before every stored byte, so the search lands on the pair for c itself if there
  // is one: U+00E9 finds (E9h, 82h) and returns 82h.
  auto it = std::lower_bound(p.begin(), p.end(), std::make_pair(c, uint8_t(0)));
  if (it == p.end() || it->first != c) return -1;
  return it->second;
}

int decode_utf8(std::span<const uint8_t> b, char32_t& out) {
  if (b.empty()) return 0;
  uint8_t lead = b[0];
  int len = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    c = lead & 0x07;
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    // The end is tested before each continuation byte, so E2 82 alone gives 0 (more needed) while
    // E2 41 gives -1. In both cases `out` keeps its old value.
    if (std::size_t(i) >= b.size()) return 0;
    if ((b[std::size_t(i)] & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six low bits: E2 82 AC goes 2h, 82h, 20ACh.
    c = (c << 6) | (b[std::size_t(i)] & 0x3F);
  }
  out = c;
  return len;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // U+00E9 splits into 3 and 29h, giving C3 A9.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string printable_cp437(std::string_view cp437) {
  std::string out;
  // Only a starting size: an escape takes four bytes and an upper-half character two or three, so
  // the string may still grow.
  out.reserve(cp437.size());
  for (char ch : cp437) {
    uint8_t b = uint8_t(ch);
    if (control_byte(b))
      append_hex_escape(out, b);
    else if (b >= 0x80)
      append_utf8(out, kCp437Upper[b - 0x80]);
    else
      out += ch;
  }
  return out;
}

std::string printable_host(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c = 0;
    std::size_t len = utf8_length(bytes, at, c);
    if (len == 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      // A control (C1 ones are two bytes) or a byte that is not UTF-8.
      std::size_t n = len == 0 ? 1 : len;
      // A C1 control is escaped as its encoded bytes, so U+0085 becomes \xC2\x85.
      for (std::size_t i = 0; i < n; ++i) append_hex_escape(out, uint8_t(bytes[at + i]));
      // After a malformed byte only that byte is skipped, so a good character right behind it
      // survives: E2 41 gives \xE2A.
      at += n;
      continue;
    }
    out.append(bytes.substr(at, len));
    at += len;
  }
  return out;
}

std::string json_cp437(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) {
    uint8_t b = uint8_t(ch);
    if (control_byte(b)) {
      append_json_escape(out, b);
    } else if (b >= 0x80) {
      append_utf8(out, kCp437Upper[b - 0x80]);
    } else {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
  }
  return out;
}

std::string json_host(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c = 0;
    std::size_t len = utf8_length(bytes, at, c);
    if (len == 0) {
      // One replacement for each bad byte, so a cut-off E2 82 at the end gives two.
      append_utf8(out, 0xFFFD);
      ++at;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      append_json_escape(out, uint8_t(c));  // C0, DEL and C1 controls
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out.append(bytes.substr(at, len));
    }
    at += len;
  }
  return out;
}

}  // namespace pc::codepage
