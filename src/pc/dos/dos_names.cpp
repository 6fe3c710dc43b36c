/*
 * Converts file names between the 11-byte directory form, the dotted form and the host's UTF-8. A
 * DOS path component is split at its dot and copied into blank-padded fields of 8 and 3 bytes,
 * where too long a part is cut. A host name is first turned into CP437 and must then fit those
 * fields exactly. One that does not fit is reduced to a short basis, to which a numbered tail is
 * added. The functions keep no state between calls, and an output argument may be left half
 * written when one reports failure.
 */
#include "pc/dos/dos_names.h"

#include <cstring>

#include "pc/codepage.h"

namespace pc::dos {
namespace {

// Fills one field (name or extension) of the 11-byte form.
NameParse fill_field(std::string_view part, char* field, std::size_t width, bool wildcards) {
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
    // This pass also covers what follows a '*', where the first loop stopped: "A*+" is refused for
    // its '+'.
    c = dos_upper(c);
    if (c != '*' && c != '?' && !valid_name_byte(uint8_t(c))) return NameParse::kInvalid;
    if ((c == '*' || c == '?') && !wildcards) return NameParse::kWildcard;
  }
  return NameParse::kOk;
}

}  // namespace

// A blank passes here, so callers that cannot take one must test for it themselves.
bool valid_name_byte(uint8_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80) return true;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

NameParse parse_component(std::string_view comp, FcbName& out, bool wildcards) {
  out.fill(' ');
  // Handled before the split, which would leave these two with an empty name.
  if (comp == "." || comp == "..") {
    for (std::size_t i = 0; i < comp.size(); ++i) out[i] = '.';
    return NameParse::kOk;
  }
  if (comp.empty()) return NameParse::kInvalid;
  auto dot = comp.find('.');
  std::string_view name = comp.substr(0, dot);
  // "NAME" and "NAME." both give an empty extension, so they fill the same 11 bytes.
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : comp.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return NameParse::kInvalid;
  if (name.empty() && !(wildcards && !ext.empty())) return NameParse::kInvalid;
  if (auto r = fill_field(name, out.data(), 8, wildcards); r != NameParse::kOk) return r;
  if (auto r = fill_field(ext, out.data() + 8, 3, wildcards); r != NameParse::kOk) return r;
  if (out[0] == ' ') return NameParse::kInvalid;
  return NameParse::kOk;
}

std::string fcb_to_dotted(const FcbName& n) {
  std::string s;
  // Only trailing blanks are padding; a blank between other bytes stays in the result.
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

bool fcb_matches(const FcbName& pattern, const FcbName& name) {
  for (std::size_t i = 0; i < 11; ++i)
    if (pattern[i] != '?' && dos_upper(pattern[i]) != dos_upper(name[i])) return false;
  return true;
}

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
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the
    // input fails instead of being read past.
    if (i + len > in.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      uint8_t d = uint8_t(in[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
      cp = cp << 6 | (d & 0x3F);
    }
    i += len;
    if (cp < 0x80) {
      out += char(cp);
      continue;
    }
    // Above ASCII only the upper half: a name's lower half is ASCII.
    int b = codepage::upper_byte(cp);
    if (b < 0) return false;
    out += char(b);
  }
  return true;
}

std::string cp437_to_utf8(std::string_view in) {
  std::string out;
  for (char ch : in) {
    // Unsigned first, so that bytes from 0x80 up index the table from 0 even where char is signed.
    uint8_t c = uint8_t(ch);
    codepage::append_utf8(out, c < 0x80 ? char32_t(c) : codepage::kCp437Upper[c - 0x80]);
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
  std::string_view ext = dot == std::string::npos ? std::string_view{} : s.substr(dot + 1);
  // Lengths count CP437 bytes, not UTF-8 ones. A long name is refused here, while parse_component
  // would cut it.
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
    // A second dot ends up in the extension and fails here, as in "A.B.C".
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
    // Starts over from the host name, counting one '_' per lead byte and skipping continuation
    // bytes. Once one character fails, those that do have a CP437 byte become '_' too.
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
    // Returned unsigned, so a byte from 0x80 up is not taken for the negative "dropped" answer.
    return uint8_t(c);
  };
  std::size_t start = 0;
  while (start < cp.size() && cp[start] == '.') ++start;
  auto last_dot = cp.rfind('.');
  // A leading dot does not begin an extension: ".bashrc" gives the base "BASHRC" and no extension.
  if (last_dot == std::string::npos || last_dot < start) last_dot = cp.size();
  base.clear();
  // The limit counts kept bytes, not those scanned: "My.Long Name.html" gives "MYLONG" and "HTM".
  for (std::size_t i = start; i < last_dot && base.size() < 6; ++i)
    if (int c = clean(cp[i]); c >= 0) base += char(c);
  ext.clear();
  for (std::size_t i = last_dot + 1; i < cp.size() && ext.size() < 3; ++i)
    if (int c = clean(cp[i]); c >= 0) ext += char(c);
  if (base.empty()) base = "_";
}

FcbName alias_name(const std::string& base, const std::string& ext, unsigned n) {
  std::string tail = "~" + std::to_string(n);
  // The base gives way as the number grows: "MYLONG" becomes "MYLONG~1", then "MYLON~12". Whether
  // the alias is already taken is not checked here; the caller chooses n.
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
