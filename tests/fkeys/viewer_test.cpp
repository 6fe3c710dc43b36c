// READ, the text viewer: a CP437 file with CR LF lines becomes the right
// Unicode lines, the keys move the view without passing the ends, escape
// sequences decode to keys, and the built program writes the text as UTF-8.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "pc_dos/fixture.h"

// The viewer's pager is built into this test as well as into `read`.
#include "../../tools/read/pager.cpp"

namespace {

namespace fs = std::filesystem;
using readview::Document;
using readview::Key;
using readview::View;

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) pc::term::append_utf8(out, c);
  return out;
}

// A report-like DOS text: box drawing, accented letters, a tab, control
// glyphs, CR LF, a lone LF, a lone CR, an empty line and the Ctrl-Z end.
const std::string kDosText =
    "\xC9\xCD\xCD\xBB caf\x82 na\xA8ve \x9C"
    "5\r\n"
    "a\tb\r\n"
    "\x01\x02\x7F\r\n"
    "\r\n"
    "lone lf\n"
    "lone cr\r"
    "last"
    "\x1A"
    "after the end mark\r\n";

TEST(Viewer, DecodesCp437TextWithDosLineEnds) {
  Document d = readview::decode(kDosText);
  ASSERT_EQ(d.lines.size(), 7u);
  EXPECT_EQ(utf8(d.lines[0]), "\u2554\u2550\u2550\u2557 caf\u00e9 na\u00bfve \u00a35");
  EXPECT_EQ(utf8(d.lines[1]), "a       b");
  EXPECT_EQ(utf8(d.lines[2]), "\u263a\u263b\u2302");
  EXPECT_EQ(utf8(d.lines[3]), "");
  EXPECT_EQ(utf8(d.lines[4]), "lone lf");
  EXPECT_EQ(utf8(d.lines[5]), "lone cr");
  EXPECT_EQ(utf8(d.lines[6]), "last");
  EXPECT_EQ(d.widest, 18u);
  // A final CR LF ends the last line; it does not start an empty one.
  EXPECT_EQ(readview::decode("one\r\ntwo\r\n").lines.size(), 2u);
  EXPECT_EQ(readview::decode("").lines.size(), 0u);
}

TEST(Viewer, KeysMoveTheViewWithinTheDocument) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
  Document d = readview::decode(text);
  View v;
  v.rows = 24;
  v.cols = 80;
  struct Step {
    Key key;
    size_t top;
  };
  const Step steps[] = {
      {Key::kUp, 0},        {Key::kDown, 1},      {Key::kPageDown, 25}, {Key::kPageDown, 49},
      {Key::kPageDown, 73}, {Key::kPageDown, 76}, {Key::kDown, 76},     {Key::kPageUp, 52},
      {Key::kHome, 0},      {Key::kEnd, 76},      {Key::kPageUp, 52},   {Key::kUp, 51},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(readview::apply(v, d, s.key));
    EXPECT_EQ(v.top, s.top) << int(s.key);
  }
  EXPECT_FALSE(readview::apply(v, d, Key::kQuit));

  // A short document never scrolls; long lines scroll sideways up to their end.
  Document small = readview::decode("short\r\n" + std::string(100, 'x') + "\r\n");
  View w;
  w.rows = 24;
  w.cols = 80;
  readview::apply(w, small, Key::kEnd);
  EXPECT_EQ(w.top, 0u);
  for (int i = 0; i < 10; ++i) readview::apply(w, small, Key::kRight);
  EXPECT_EQ(w.left, 20u);
  readview::apply(w, small, Key::kHome);
  EXPECT_EQ(w.left, 0u);
}

TEST(Viewer, TerminalInputDecodesToKeys) {
  struct Case {
    std::string in;
    Key key;
    size_t used;
  };
  const Case cases[] = {
      {"\033[A", Key::kUp, 3},      {"\033[B", Key::kDown, 3},      {"\033OA", Key::kUp, 3},
      {"\033[5~", Key::kPageUp, 4}, {"\033[6~", Key::kPageDown, 4}, {"\033[H", Key::kHome, 3},
      {"\033[F", Key::kEnd, 3},     {"\033[1~", Key::kHome, 4},     {"\033[4~", Key::kEnd, 4},
      {"\033[1;5A", Key::kUp, 6},   {"\033[2~", Key::kNone, 4},     {"q", Key::kQuit, 1},
      {"Q", Key::kQuit, 1},         {"\x03", Key::kQuit, 1},        {"x", Key::kNone, 1},
      {"\033x", Key::kQuit, 1},     {"\033", Key::kNone, 0},        {"\033[", Key::kNone, 0},
      {"\033[5", Key::kNone, 0},    {"\033[Bq", Key::kDown, 3},
  };
  for (const Case& c : cases) {
    size_t used = 99;
    EXPECT_EQ(readview::decode_key(c.in, used), c.key) << c.in.substr(1);
    EXPECT_EQ(used, c.used) << c.in.substr(1);
  }
}

TEST(Viewer, FrameShowsTheLinesAndTheFigures) {
  Document d = readview::decode(kDosText);
  View v;
  v.rows = 3;
  v.cols = 40;
  std::string f = readview::render(v, d, "DRREPORT.TXT");
  EXPECT_NE(f.find("\033[1;1H\u2554\u2550\u2550\u2557 caf\u00e9"), std::string::npos);
  EXPECT_NE(f.find("\033[3;1H\u263a\u263b\u2302\033[K"), std::string::npos);
  EXPECT_EQ(f.find("lone lf"), std::string::npos);  // below the view
  EXPECT_NE(f.find("\033[4;1H\033[7m READ  DRREPORT.TXT  Lines 1-3 of 7"), std::string::npos);
  readview::apply(v, d, Key::kEnd);
  f = readview::render(v, d, "DRREPORT.TXT");
  EXPECT_NE(f.find("Lines 5-7 of 7"), std::string::npos);
  EXPECT_NE(f.find("\033[3;1Hlast\033[K"), std::string::npos);
}

// The built viewer, beside the program: with its output not a terminal it
// writes the file as UTF-8 lines.
TEST(Viewer, BuiltProgramWritesTheTextAsUtf8) {
  fs::path read = fs::path(DREXA_BINARY).parent_path() / "read";
  if (!fs::exists(read)) GTEST_SKIP() << read << " is not built";
  dostest::TempDir dir;
  dostest::write_file(dir / "R.TXT", kDosText);
  auto r = dostest::run(dostest::quote(read.string()) + " " + dostest::quote(dir / "R.TXT") +
                        " </dev/null | cat");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, readview::plain_text(readview::decode(kDosText)));
  EXPECT_EQ(r.out.substr(0, 16), "\u2554\u2550\u2550\u2557 caf");
  auto missing = dostest::run(dostest::quote(read.string()) + " " + dostest::quote(dir / "NONE"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("NONE"), std::string::npos);
}

}  // namespace
