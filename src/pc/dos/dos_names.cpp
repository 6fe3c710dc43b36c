/*
 * Translates file names between host UTF-8, CP437, the dotted form and the blank-padded 11-byte
 * form, and matches compiled patterns against entries. Two routes lead to the 11-byte form:
 * parse_component takes names given by DOS programs and shortens long fields, while host_name_fits
 * takes host names and refuses what it would have to shorten. A refused host name can go through
 * alias_basis and then alias_name, where the caller chooses the number that makes the alias
 * unique. No function here keeps state between calls.
 */
#include "pc/dos/dos_names.h"

#include <cstring>

namespace pc::dos {
namespace {

// CP437 bytes 80h-FFh as Unicode code points (the lower half is ASCII in names).
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// Three bytes are the most this writes, which covers the 16-bit values of the table above. 00C7h
// takes the middle branch and becomes C3h 87h.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Fills one field (name or extension) of the 11-byte form.
NameParse fill_field(std::string_view part, char* field, std::size_t width, bool wildcards) {
  // The caller has already filled the field with blanks, so a short part needs no padding here.
  std::size_t n = 0;
  for (std::size_t i = 0; i < part.size() && n < width; ++i) {
    char c = dos_upper(part[i]);
    if (c == '*') {
      if (!wildcards) return NameParse::kWildcard;
      while (n < width) field[n++] = '?';
      break;
    }
    if (c == '?') {
      if (!wildcards) return NameParse::kWildcard;
      field[n++] = '?';
      continue;
    }
    if (!valid_name_byte(uint8_t(c))) return NameParse::kInvalid;
    field[n++] = c;
  }
  // Bytes past the field's width are dropped, as DOS truncates; but they
  // must still be name bytes.
  for (char c : part) {
    c = dos_upper(c);
    if (c != '*' && c != '?' && !valid_name_byte(uint8_t(c))) return NameParse::kInvalid;
    // This catches a wildcard beyond the field's width: "ABCDEFGH*" fills eight bytes before the
    // first loop sees the star.
    if ((c == '*' || c == '?') && !wildcards) return NameParse::kWildcard;
  }
  return NameParse::kOk;
}

}  // namespace

// A blank passes this test, so callers that cannot store one check for it themselves. Bytes from
// 80h up are accepted without a look at CP437.
bool valid_name_byte(uint8_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80) return true;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

NameParse parse_component(std::string_view comp, FcbName& out, bool wildcards) {
  out.fill(' ');
  // Both names must be taken before the split at the first dot, which would leave them with an
  // empty name part and refuse them.
  if (comp == "." || comp == "..") {
    for (std::size_t i = 0; i < comp.size(); ++i) out[i] = '.';
    return NameParse::kOk;
  }
  if (comp.empty()) return NameParse::kInvalid;
  auto dot = comp.find('.');
  std::string_view name = comp.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : comp.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return NameParse::kInvalid;
  if (name.empty() && !(wildcards && !ext.empty())) return NameParse::kInvalid;
  if (auto r = fill_field(name, out.data(), 8, wildcards); r != NameParse::kOk) return r;
  if (auto r = fill_field(ext, out.data() + 8, 3, wildcards); r != NameParse::kOk) return r;
  if (out[0] == ' ') return NameParse::kInvalid;
  return NameParse::kOk;
}

// Only trailing blanks of each field are trimmed, so a blank inside a name survives. "." and ".."
// sit in the name field with a blank extension and come out unchanged.
std::string fcb_to_dotted(const FcbName& n) {
  std::string s;
  int name_end = 8;
  while (name_end > 0 && n[name_end - 1] == ' ') --name_end;
  int ext_end = 11;
  while (ext_end > 8 && n[ext_end - 1] == ' ') --ext_end;
  s.assign(n.data(), std::size_t(name_end));
  if (ext_end > 8) {
    s += '.';
    s.append(n.data() + 8, std::size_t(ext_end - 8));
  }
  return s;
}

// Only a-z is folded, so accented CP437 letters must agree byte for byte. A blank in the pattern
// is compared like any other byte, which is how "*." demands an empty extension.
bool fcb_matches(const FcbName& pattern, const FcbName& name) {
  for (std::size_t i = 0; i < 11; ++i)
    if (pattern[i] != '?' && dos_upper(pattern[i]) != dos_upper(name[i])) return false;
  return true;
}

// Each sequence is decoded to a code point and then searched for in the table. On failure out
// keeps the part converted so far, so callers must not use it.
bool utf8_to_cp437(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    uint8_t c = uint8_t(in[i]);
    uint32_t cp = 0;
    std::size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is refused before its missing bytes are read.
    if (i + len > in.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      uint8_t d = uint8_t(in[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    i += len;
    if (cp < 0x80) {
      out += char(cp);
      continue;
    }
    bool found = false;
    // The table index gives the byte: 00E9h stands at index 2 and becomes 82h. Code points above
    // FFFFh cannot match a 16-bit entry and are refused.
    for (int k = 0; k < 128; ++k) {
      if (kCp437High[k] == cp) {
        out += char(0x80 + k);
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::string cp437_to_utf8(std::string_view in) {
  std::string out;
  for (char ch : in) {
    uint8_t c = uint8_t(ch);
    append_utf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  }
  return out;
}

bool host_name_fits(std::string_view host_name, FcbName& out) {
  std::string cp;
  if (!utf8_to_cp437(host_name, cp)) return false;
  if (cp.empty() || cp[0] == '.' || cp == "." || cp == "..") return false;
  auto dot = cp.find('.');
  std::string_view s(cp);
  std::string_view name = s.substr(0, dot);
  // The split is at the first dot, so a second dot lands in the extension, where valid_name_byte
  // refuses it.
  std::string_view ext = dot == std::string::npos ? std::string_view{} : s.substr(dot + 1);
  // Lengths are counted in CP437 bytes, one per character: "résumé" is 8 bytes in UTF-8 but 6
  // here.
  if (name.empty() || name.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;  // "NAME." is not a stored form
  out.fill(' ');
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = dos_upper(name[i]);
    if (c == ' ' || !valid_name_byte(uint8_t(c))) return false;
    out[i] = c;
  }
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = dos_upper(ext[i]);
    if (c == ' ' || !valid_name_byte(uint8_t(c))) return false;
    out[8 + i] = c;
  }
  return true;
}

void alias_basis(std::string_view host_name, std::string& base, std::string& ext) {
  std::string cp;
  if (!utf8_to_cp437(host_name, cp)) {
    // Characters without a CP437 byte become '_' one by one.
    cp.clear();
    // Once the conversion has failed, the whole name takes this route and every lead byte gives
    // one '_', even for a character that has a CP437 byte. Continuation bytes are skipped so that
    // a character is not counted twice.
    for (std::size_t i = 0; i < host_name.size(); ++i) {
      uint8_t c = uint8_t(host_name[i]);
      if (c < 0x80) {
        cp += char(c);
      } else if ((c & 0xC0) != 0x80) {
        cp += '_';
      }
    }
  }
  auto clean = [](char c) -> int {
    c = dos_upper(c);
    if (c == ' ' || c == '.') return -1;  // dropped
    if (!valid_name_byte(uint8_t(c))) return '_';
    return uint8_t(c);
  };
  std::size_t start = 0;
  while (start < cp.size() && cp[start] == '.') ++start;
  auto last_dot = cp.rfind('.');
  // A dot among the leading ones does not begin an extension: ".profile" gives the base "PROFIL"
  // and no extension.
  if (last_dot == std::string::npos || last_dot < start) last_dot = cp.size();
  base.clear();
  // The limit counts bytes kept, not bytes read: "My Long Name.text" gives "MYLONG" and "TEX".
  for (std::size_t i = start; i < last_dot && base.size() < 6; ++i)
    if (int c = clean(cp[i]); c >= 0) base += char(c);
  ext.clear();
  for (std::size_t i = last_dot + 1; i < cp.size() && ext.size() < 3; ++i)
    if (int c = clean(cp[i]); c >= 0) ext += char(c);
  // A name of nothing but dots and blanks would otherwise leave the alias without a base.
  if (base.empty()) base = "_";
}

// The number is kept whole and the base gives way: "MYLONG" becomes "MYLONG~1" with 1 and
// "MYLON~12" with 12.
FcbName alias_name(const std::string& base, const std::string& ext, unsigned n) {
  std::string tail = "~" + std::to_string(n);
  std::string b = base.substr(0, 8 - std::min<std::size_t>(tail.size(), 8));
  if (b.size() + tail.size() > 8) b.resize(8 - tail.size());
  b += tail;
  FcbName out;
  out.fill(' ');
  for (std::size_t i = 0; i < b.size() && i < 8; ++i) out[i] = b[i];
  for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = ext[i];
  return out;
}

}  // namespace pc::dos
