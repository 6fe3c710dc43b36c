// The directory-entry arithmetic of names (fat_names.h), as measured on the
// entries mcopy -s writes.
#include "analysis/fat_names.h"

namespace analysis {

namespace {

// A character of a name: its code point, or -1 for a byte that is no UTF-8.
// `at` moves past it.
int32_t next_character(std::string_view s, std::size_t& at) {
  auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  bool whole = len != 0 && at + len <= s.size();
  for (std::size_t k = 1; whole && k < len; ++k)
    whole = (static_cast<unsigned char>(s[at + k]) & 0xC0) == 0x80;
  if (!whole) {
    ++at;
    return -1;
  }
  int32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = c << 6 | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  at += len;
  return c;
}

enum class Case : uint8_t { kNone, kUpper, kLower };

// Whether mcopy keeps a character in a short name, and its case there. The
// characters past ASCII were measured on mcopy's entries in a UTF-8 locale:
// it stores the Latin-1 ones in its DOS code page (850, which holds them
// all), upper-cased, with the case bits; the micro sign, whose capital is
// Greek, gets a long name. Latin Extended-A letters and the euro sign it
// stores as the ASCII letter they resemble (the name loses its accents).
// Every other character takes a long name.
bool short_name_character(int32_t c, Case& kind) {
  kind = Case::kNone;
  if (c < 0) return false;
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') {
      kind = Case::kUpper;
      return true;
    }
    if (c >= 'a' && c <= 'z') {
      kind = Case::kLower;
      return true;
    }
    if (c >= '0' && c <= '9') return true;
    // The apostrophe is a valid short-name character, but mcopy gives a
    // name with one a long name: it is left out here as mcopy leaves it.
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '%':
      case '&':
      case '(':
      case ')':
      case '-':
      case '@':
      case '^':
      case '_':
      case '`':
      case '{':
      case '}':
      case '~':
        return true;
      default:
        return false;
    }
  }
  if (c >= 0xA0 && c <= 0xFF) {
    if (c == 0xB5) return false;  // micro sign
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) kind = Case::kUpper;
    if ((c >= 0xDF && c != 0xF7) || c == 0xAA || c == 0xBA) kind = Case::kLower;
    return true;
  }
  if (c >= 0x100 && c <= 0x17F) {
    // Pairs of capital and small letter, the capital first, except in
    // 0139h-0148h and 0179h-017Eh, where the small one comes first; a few
    // letters have no pair.
    bool odd = c & 1;
    bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x138 || c == 0x149 || c == 0x17F)
      kind = Case::kLower;
    else if (c == 0x178)
      kind = Case::kUpper;
    else
      kind = odd != shifted ? Case::kLower : Case::kUpper;
    return true;
  }
  return c == 0x20AC;
}

// A part of 1 to `most` characters mcopy keeps, all in one case.
bool plain_part(std::string_view part, std::size_t most, bool may_be_empty) {
  bool upper = false, lower = false;
  std::size_t count = 0;
  for (std::size_t at = 0; at < part.size();) {
    Case kind;
    if (!short_name_character(next_character(part, at), kind)) return false;
    upper |= kind == Case::kUpper;
    lower |= kind == Case::kLower;
    if (++count > most) return false;
  }
  return (count > 0 || may_be_empty) && !(upper && lower);
}

}  // namespace

bool plain_short_name(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return false;
  return plain_part(base, 8, false) && plain_part(ext, 3, true);
}

uint32_t utf16_units(std::string_view name) {
  uint32_t units = 0;
  for (std::size_t at = 0; at < name.size();) units += next_character(name, at) > 0xFFFF ? 2 : 1;
  return units;
}

uint32_t name_entries(std::string_view name) {
  if (plain_short_name(name)) return 1;
  uint32_t units = utf16_units(name);
  return 1 + (units + kLongNameUnitsPerSlot - 1) / kLongNameUnitsPerSlot;
}

bool has_forbidden_character(std::string_view name) {
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace analysis
