// The directory-entry arithmetic of names (fat_names.h), as measured on the
// entries mcopy -s writes.
#include "analysis/fat_names.h"

namespace analysis {

namespace {

bool short_name_character(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The apostrophe is a valid short-name character, but mcopy gives a name
  // with one a long name: it is left out here as mcopy leaves it.
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '(': case ')':
    case '-': case '@': case '^': case '_': case '`': case '{': case '}': case '~':
      return true;
    default:
      return false;
  }
}

// One case across a part: no upper-case letter beside a lower-case one.
bool one_case(std::string_view part) {
  bool upper = false, lower = false;
  for (char c : part) {
    upper |= c >= 'A' && c <= 'Z';
    lower |= c >= 'a' && c <= 'z';
  }
  return !(upper && lower);
}

}  // namespace

bool plain_short_name(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  for (char c : base)
    if (!short_name_character(c)) return false;
  for (char c : ext)
    if (!short_name_character(c)) return false;
  return one_case(base) && one_case(ext);
}

uint32_t utf16_units(std::string_view name) {
  uint32_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    auto b = static_cast<unsigned char>(name[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool whole = len != 0 && i + len <= name.size();
    for (std::size_t k = 1; whole && k < len; ++k)
      whole = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (!whole) len = 1;  // not UTF-8: one character of its own
    units += len == 4 && whole ? 2 : 1;
    i += len;
  }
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
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace analysis
