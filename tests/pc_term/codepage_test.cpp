// The code page's upper half shared by the terminal and host names, and the
// one mapping of what goes to the host's standard output and error.
#include "pc/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pc/dos/dos_names.h"
#include "pc/term/cp437.h"

namespace {

using namespace std::string_literals;

struct Case {
  std::string in;
  std::string want;
};

TEST(Codepage, PrintableCp437EscapesEveryControlByteAndDelAndKeepsTheRest) {
  const Case cases[] = {
      {"PLAIN NAME", "PLAIN NAME"},
      {"C:\\DIR\\F.TXT", "C:\\DIR\\F.TXT"},  // the separator is no escape
      {"\x1b]0;PWN\x07", "\\x1B]0;PWN\\x07"},
      {"A\r\nB\t", "A\\x0D\\x0AB\\x09"},
      {"X\0Y"s, "X\\x00Y"},  // a NUL cuts nothing
      {"\x7f\x1f", "\\x7F\\x1F"},
      {"\x81\xDA\xE1\xFF", "\u00FC\u250C\u00DF\u00A0"},  // the upper half as characters
      {"\x9B", "\u00A2"},                                // 9Bh is a letter here, never CSI
  };
  for (const Case& c : cases) EXPECT_EQ(pc::codepage::printable_cp437(c.in), c.want) << c.in;
}

TEST(Codepage, PrintableHostKeepsUtf8AndEscapesControlsC1AndBytesThatAreNotUtf8) {
  const Case cases[] = {
      {"/home/user/Fotos 2024/\u00e9t\u00e9", "/home/user/Fotos 2024/\u00e9t\u00e9"},
      {"dir\x1b[2J\n", "dir\\x1B[2J\\x0A"},
      {"a\0b"s, "a\\x00b"},
      {"\xc2\x9b[31m", "\\xC2\\x9B[31m"},  // U+009B, the C1 CSI
      {"\xc2\xa0|\u2500|\U0001F600", "\xc2\xa0|\u2500|\U0001F600"},
      {"\xff\xfe", "\\xFF\\xFE"},
      {"\xe0\x80\x9b", "\\xE0\\x80\\x9B"},  // an overlong form
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"cut \xe2\x94", "cut \\xE2\\x94"},   // a character cut off at the end
      {"\x7f", "\\x7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::codepage::printable_host(c.in), c.want) << c.in;
}

TEST(Codepage, JsonStringsEscapeQuotesBackslashesAndControlsAsU00NN) {
  const Case cp437[] = {
      {"LABEL", "LABEL"},
      {"\"A\\B\"", "\\\"A\\\\B\\\""},
      {"\x1b]0;\x07\r\n\0Z"s, "\\u001b]0;\\u0007\\u000d\\u000a\\u0000Z"},
      {"\x7f\x81", "\\u007f\u00FC"},
  };
  for (const Case& c : cp437) EXPECT_EQ(pc::codepage::json_cp437(c.in), c.want) << c.in;
  const Case host[] = {
      {"/tmp/\u00e9\"x\\", "/tmp/\u00e9\\\"x\\\\"},
      {"a\x1b\0"s, "a\\u001b\\u0000"},
      {"\xc2\x85", "\\u0085"},
      {"\xff", "\uFFFD"},
  };
  for (const Case& c : host) EXPECT_EQ(pc::codepage::json_host(c.in), c.want) << c.in;
}

// One table for the upper half: the terminal's glyphs and host names agree
// on every byte 80h-FFh; the lower halves differ on purpose (the terminal
// shows glyphs for control bytes, a host name takes ASCII there).
TEST(Codepage, TheUpperHalfIsOneTableForTheTerminalAndForHostNames) {
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    char32_t u = pc::codepage::kCp437Upper[b - 0x80];
    EXPECT_EQ(pc::term::kCp437[std::size_t(b)], u);
    EXPECT_EQ(pc::codepage::upper_byte(u), b);
    std::string one(1, char(b)), utf8;
    pc::codepage::append_utf8(utf8, u);
    EXPECT_EQ(pc::dos::cp437_to_utf8(one), utf8);
    EXPECT_EQ(pc::term::cp437_to_utf8(std::string_view(one)), utf8);
    std::string back;
    EXPECT_TRUE(pc::dos::utf8_to_cp437(utf8, back));
    EXPECT_EQ(back, one);
  }
  EXPECT_EQ(pc::codepage::upper_byte(U'A'), -1);
  EXPECT_EQ(pc::codepage::upper_byte(0x263A), -1);  // 01h's glyph: not in the upper half
  std::string out;
  EXPECT_FALSE(pc::dos::utf8_to_cp437("\u263A", out));  // nor in a host name
  EXPECT_EQ(pc::term::unicode_to_cp437(0x263A), 0x01);  // but typed at the terminal
  EXPECT_EQ(pc::dos::cp437_to_utf8("\x01"), "\x01");
  EXPECT_EQ(pc::term::cp437_to_utf8(std::string_view("\x01")), "\u263A");
}

TEST(Codepage, Utf8EncoderCoversEveryLength) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'A', "A"}, {0xE9, "\xc3\xa9"}, {0x2500, "\xe2\x94\x80"}, {0x1F600, "\xf0\x9f\x98\x80"}};
  for (const auto& [c, want] : cases) {
    std::string out;
    pc::codepage::append_utf8(out, c);
    EXPECT_EQ(out, want) << uint32_t(c);
  }
}

}  // namespace
