/*
 * Checks the conversions between DOS names, host names and the 11-byte form, which has eight bytes
 * of name and three of extension, padded with blanks and without a dot. Each test runs a table of
 * cases or single examples through the functions and shares no state with the others. Patterns are
 * first parsed into the same 11-byte form and then matched against a name built by the local
 * helper.
 */
#include <gtest/gtest.h>

#include "pc/dos/dos_names.h"

namespace {

using pc::dos::FcbName;
using pc::dos::NameParse;

// Copies up to 11 characters and leaves blanks in the rest, so a shorter literal is padded on the
// right. The text is not parsed: the caller must put the extension at the ninth position.
FcbName fcb(const char* s) {
  FcbName f;
  f.fill(' ');
  for (std::size_t i = 0; i < 11 && s[i]; ++i) f[i] = s[i];
  return f;
}

TEST(DosNames, WildcardsMatchAsDosMatches83Names) {
  struct Case {
    const char* pattern;
    const char* name;  // 11-byte form
    bool match;
  } cases[] = {
      {"*.*", "README  TXT", true},
      {"*.*", "DOS        ", true},
      {"*.", "DOS        ", true},
      {"*.", "README  TXT", false},
      {"*", "DOS        ", true},
      {"*", "README  TXT", false},
      {"*.TXT", "README  TXT", true},
      {"*.TXT", "README  TX ", false},
      {"R*.T?T", "README  TXT", true},
      {"R*.T?T", "README  TAB", false},
      {"?.TXT", "A       TXT", true},
      {"?.TXT", "AB      TXT", false},
      {"A?.TXT", "A       TXT", true},     // ? also matches the padding blank
      {"RE*ME.TXT", "RESUME  TXT", true},  // a * ends its field: "ME" is ignored
      {"readme.txt", "README  TXT", true},
      {"README", "README  TXT", false},
      {"*.*", ".          ", true},
      {"*.", "..         ", true},
      {"LONGFILENAME.TEXT", "LONGFILETEX", true},  // truncated as DOS truncates
      {"???????.??", "ABCDEFGHI  ", false},
  };
  for (const auto& c : cases) {
    FcbName p;
    // The last argument permits wildcards. A failed parse ends the test here, since a match
    // against an unfinished pattern would mean nothing.
    ASSERT_EQ(pc::dos::parse_component(c.pattern, p, true), NameParse::kOk) << c.pattern;
    // In the last case the name is ABCDEFGH.I: seven question marks leave the eighth position
    // blank, and H does not match a blank.
    EXPECT_EQ(pc::dos::fcb_matches(p, fcb(c.name)), c.match)
        << c.pattern << " vs '" << c.name << "'";
  }
}

TEST(DosNames, ComponentsRefuseWhatDosRefuses) {
  struct Case {
    const char* text;
    bool wildcards;
    NameParse expect;
  } cases[] = {
      {"FILE.TXT", false, NameParse::kOk},   {"*.TXT", false, NameParse::kWildcard},
      {"A?C", false, NameParse::kWildcard},  {"A+B", false, NameParse::kInvalid},
      {"A.B.C", false, NameParse::kInvalid}, {"", false, NameParse::kInvalid},
      {"A|B", true, NameParse::kInvalid},    {"A\x01", false, NameParse::kInvalid},
      {"\xE5XYZ", false, NameParse::kOk},    {".", false, NameParse::kOk},
      {"..", false, NameParse::kOk},
  };
  for (const auto& c : cases) {
    FcbName f;
    // Only the result code is compared. A wildcard where none is allowed has its own code, apart
    // from kInvalid, while "A|B" stays invalid even with wildcards permitted.
    EXPECT_EQ(pc::dos::parse_component(c.text, f, c.wildcards), c.expect) << c.text;
  }
}

TEST(DosNames, DottedFormAndHostNames) {
  EXPECT_EQ(pc::dos::fcb_to_dotted(fcb("README  TXT")), "README.TXT");
  EXPECT_EQ(pc::dos::fcb_to_dotted(fcb("DOS        ")), "DOS");
  EXPECT_EQ(pc::dos::fcb_to_dotted(fcb("A       B  ")), "A.B");
  struct Case {
    const char* host;
    bool fits;
    const char* fcb;
  } cases[] = {
      {"README.TXT", true, "README  TXT"},
      {"readme.txt", true, "README  TXT"},
      {"Long File.txt", false, ""},
      {".profile", false, ""},
      {"a.b.c", false, ""},
      {"toolongname.c", false, ""},
      {"x.html", false, ""},
      {"A+B", false, ""},
      {"caf\xc3\xa9", true, "CAF\x82       "},  // é is CP437 82h
      {"snow\xe2\x98\x83", false, ""},          // no CP437 byte for it
  };
  for (const auto& c : cases) {
    FcbName f;
    EXPECT_EQ(pc::dos::host_name_fits(c.host, f), c.fits) << c.host;
    if (c.fits) {
      // The 11 bytes have no terminating zero, so the length is given. The array is compared only
      // for names that fit.
      EXPECT_EQ(std::string(f.data(), 11), c.fcb) << c.host;
    }
  }
  std::string base, ext;
  pc::dos::alias_basis("Long File Name.html", base, ext);
  // The blank is dropped and six characters are kept, which leaves room for "~1" in the eight.
  EXPECT_EQ(base, "LONGFI");
  EXPECT_EQ(ext, "HTM");
  EXPECT_EQ(std::string(pc::dos::alias_name(base, ext, 1).data(), 11), "LONGFI~1HTM");
  // A two-digit number takes three places with its tilde, so the base shrinks to five characters.
  EXPECT_EQ(std::string(pc::dos::alias_name(base, ext, 12).data(), 11), "LONGF~12HTM");
  // A leading dot does not start an extension: the whole name goes into the base.
  pc::dos::alias_basis(".bashrc", base, ext);
  EXPECT_EQ(base, "BASHRC");
  EXPECT_EQ(ext, "");
  // The literal is split because a hex escape takes in every hex digit that follows, and the 1
  // would become part of it.
  EXPECT_EQ(pc::dos::cp437_to_utf8("VMS\xFE"
                                   "1.SWP"),
            "VMS\xe2\x96\xa0"
            "1.SWP");
}

}  // namespace
