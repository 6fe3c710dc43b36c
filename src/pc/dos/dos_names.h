// DOS 8.3 names: the 11-byte directory form ("NAME    EXT", blank padded,
// CP437), the dotted form the find record carries ("NAME.EXT"), wildcard
// patterns as DOS compiles them (a `*` fills the rest of its field with `?`,
// a `?` matches any byte including the padding blank), and the conversion of
// host file names (UTF-8) to CP437 and back.
//
//   FcbName pat;  parse_component("*.", pat, true);   // "????????   "
//   FcbName n;    parse_component("readme", n, false);
//   fcb_matches(pat, n);                                // true: no extension
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::dos {

using FcbName = std::array<char, 11>;

// True for a byte DOS accepts inside a file name (after upper-casing).
bool valid_name_byte(uint8_t c);

// Upper-cases a-z (DOS leaves the other bytes as they are).
inline char dos_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

enum class NameParse : uint8_t { kOk, kWildcard, kInvalid };

// One path component into the 11-byte form, as DOS truncates it (name to 8,
// extension to 3). "." and ".." come back as themselves. With wildcards
// allowed, `*` and `?` compile into `?`; otherwise a wildcard answers
// kWildcard. A component with a byte DOS refuses answers kInvalid.
NameParse parse_component(std::string_view component, FcbName& out, bool wildcards);

// The find record's form: "NAME.EXT", "NAME", "." or "..".
std::string fcb_to_dotted(const FcbName& name);

// DOS's match of a compiled pattern against an entry name.
bool fcb_matches(const FcbName& pattern, const FcbName& name);

// Host names: UTF-8 to CP437 (false when a character has no CP437 byte) and
// CP437 to UTF-8.
bool utf8_to_cp437(std::string_view utf8, std::string& out);
std::string cp437_to_utf8(std::string_view cp437);

// When the host name is a valid 8.3 DOS name as it stands (upper-cased, no
// blanks, at most one dot, not starting with one), its 11-byte form.
bool host_name_fits(std::string_view host_name, FcbName& out);

// The alias basis of a host name that does not fit: up to 6 name bytes of the
// upper-cased name with invalid bytes as '_', blanks and dots dropped, and the
// first 3 valid bytes after the last dot. alias_name adds "~n".
void alias_basis(std::string_view host_name, std::string& base, std::string& ext);
FcbName alias_name(const std::string& base, const std::string& ext, unsigned n);

}  // namespace pc::dos
