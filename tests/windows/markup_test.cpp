// The window markup: line attributes, inline word attributes, spans, hotkey
// indexes, and the faulty texts that end the program.
#include "windows/fixture.h"

namespace {

using namespace testwin;
using windows::WINS;

class Markup : public WindowTest {
 protected:
  int draw(const char* buttons, int percellnum, const char* body, uint8_t attr = 0x1F) {
    int w = windows::ini_wins("TEST::markup");
    WINS[w].noscan = 1;
    windows::win(w, buttons, attr, percellnum, nullptr, "%s", body);
    return w;
  }
};

TEST_F(Markup, LineAttributesAndSpans) {
  struct Case {
    const char* body;
    int lines;
    int span0, span1;
    uint8_t attr0, attr1;
  } cases[] = {
      {"Hello\x7f", 1, 5, 0, 0x1F, 0x1F},
      {"0123456789\x7f@4eabcd\x7f", 2, 13, 5, 0x4E, 0x1F},
      {"first\x7f@9Esecond\x7f@2f", 2, 8, 10, 0x9E, 0x2F},
      {"\x7f\x7f", 2, 0, 1, 0x1F, 0x1F},            // empty lines
      {"bad\x7f@zz", 1, 6, 0, 0xFF, 0x1F},          // non-hex code: attribute FFh
      {"shown\x7fnot shown", 1, 5, 0, 0x1F, 0x1F},  // the tail is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    int w = draw(nullptr, 0, c.body);
    const auto& r = WINS[w];
    EXPECT_EQ(r.linecount, c.lines);
    EXPECT_EQ(windows::get16(r.set0, 0), c.span0);
    EXPECT_EQ(windows::get8(r.CLC, 0), c.attr0);
    if (c.lines > 1) {
      EXPECT_EQ(windows::get16(r.set0, 1), c.span1);
      EXPECT_EQ(windows::get8(r.CLC, 1), c.attr1);
    }
    windows::free_wins(w);
  }
}

TEST_F(Markup, LineAttributePaintsTheRow) {
  int w = draw(nullptr, 0, "Warning line\x7f@4e");
  const auto& r = WINS[w];
  int row = r.top + 2;
  EXPECT_EQ(cell(r.left + 1, row).attr, 0x4E);
  EXPECT_EQ(cell(r.left + r.Sizex - 2, row).attr, 0x4E);
  EXPECT_EQ(cell(r.left, row).attr, 0x1F);  // the frame keeps the window attribute
  // The tail after the last delimiter never shows.
  windows::free_wins(w);
  w = draw(nullptr, 0, "shown\x7fnot shown");
  EXPECT_EQ(page_text().find("not shown"), std::string::npos);
}

TEST_F(Markup, InlineWordAttributes) {
  // Six characters: a letter with a code, a space and a second letter.
  int w = draw(nullptr, 0, "A`4f B\x7f@9e");
  const auto& r = WINS[w];
  EXPECT_EQ(r.wordcount, 2);
  EXPECT_EQ(r.codecount, 1);
  int row = r.top + 2;
  int x0 = r.midx - (6 - 3) / 2;  // centred as if it were 3 characters long
  EXPECT_EQ(cell(x0, row).ch, 'A');
  EXPECT_EQ(cell(x0, row).attr, 0x4F);
  EXPECT_EQ(cell(x0 + 2, row).ch, 'B');
  EXPECT_EQ(cell(x0 + 2, row).attr, 0x9E);
  EXPECT_EQ(cell(x0 + 1, row).attr, 0x1F);  // the gap keeps the interior colour
  windows::free_wins(w);

  // An inline code of 00 is the line attribute; the example of the drive map.
  w = draw(nullptr, 0, "Drive %c: is enabled thru the secondary`9f port,\x7f@9e");
  const auto& r2 = WINS[w];
  std::string row2 = row_text(0, r2.top + 2, 80);
  size_t at = row2.find("secondary");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(cell(int(at), r2.top + 2).attr, 0x9F);
  EXPECT_EQ(cell(int(at) + 10, r2.top + 2).ch, 'p');
  EXPECT_EQ(cell(int(at) + 10, r2.top + 2).attr, 0x9E);
  EXPECT_EQ(row2.find('`'), std::string::npos);
  windows::free_wins(w);

  w = draw(nullptr, 0, "x`00 y\x7f@2e");
  const auto& r3 = WINS[w];
  int x3 = r3.midx - (6 - 3) / 2;
  EXPECT_EQ(cell(x3, r3.top + 2).attr, 0x2E);
}

TEST_F(Markup, HotkeyIndexes) {
  struct Case {
    const char* buttons;
    int n;
    char hot0, hot1;
  } cases[] = {
      {" Yes\x7f@01 No \x7f@01", 2, 'Y', 'N'},
      {"Proceed\x7f"
       "Exit Now\x7f",
       2, 'P', 'E'},  // no index: the first character
      {"  Ok  \x7f@02", 1, 'O', 0},
      {"Continue\x7f@00Exit Now\x7f@00No Mouse\x7f@00", 3, 'C', 'E'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    int w = draw(c.buttons, 1, "Body\x7f");
    const auto& r = WINS[w];
    EXPECT_EQ(r.nbuttons, c.n);
    auto hot = [&](int i) {
      const char* label = windows::text(r.B1BUFF[i]);
      return label[windows::get8(r.HLC, i)];
    };
    EXPECT_EQ(hot(0), c.hot0);
    if (c.n > 1) {
      EXPECT_EQ(hot(1), c.hot1);
    }
    windows::free_wins(w);
  }
}

// Faulty texts end the program: the message is shown (warnmsg and a key), with
// some a raw dump follows, then the exit path with code 2 (5 for "Fatal Error").
class MarkupDeath : public WindowTest {
 protected:
  static void run(const char* buttons, int percellnum, const char* title, const char* body) {
    windows::set_exit_path(dump_and_exit);
    for (int i = 0; i < 4; ++i) key(' ', 0x39);
    int w = windows::ini_wins("TEST::faulty");
    WINS[w].noscan = 1;
    windows::win(w, buttons, 0x1F, percellnum, title, "%s", body);
  }
};

TEST_F(MarkupDeath, FaultyTextsEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* buttons;
    int percellnum;
    const char* body;
    int code;
    const char* shown;
  } cases[] = {
      {"body without a delimiter", nullptr, 0, "Hello", 2, "Windowing Error"},
      {"button list without a delimiter", "  Ok  ", 1, "Hello\x7f", 2, "Missing delimter\\."},
      {"hotkey index with a letter", " Yes\x7f@0x", 1, "Hello\x7f", 2, "Invalid digit\\."},
      {"percellnum beyond the buttons", "  Ok  \x7f@02", 2, "Hello\x7f", 2,
       "Button percellnum error\\."},
      {"hotkey index equal to the label length", "Ok\x7f@02", 1, "Hello\x7f", 2,
       "Invalid highlighted character position\\."},
      {"hotkey on a space", "  Ok  \x7f@00", 1, "Hello\x7f", 2, "Invalid highlighted character\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(run(c.buttons, c.percellnum, "T", c.body), ::testing::ExitedWithCode(c.code),
                c.shown);
  }
}

TEST_F(MarkupDeath, WindowWiderThanTheScreen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string wide(90, 'x');
  wide += "\x7f";
  EXPECT_EXIT(run(nullptr, 0, "Wide", wide.c_str()), ::testing::ExitedWithCode(2),
              "Windowing Error.*\n.*Title : Wide");
}

TEST_F(MarkupDeath, BodyFormatLongerThanTheBuffer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static std::string format(3201, 'x');
  auto go = [] {
    windows::set_exit_path(dump_and_exit);
    key(' ', 0x39);
    int w = windows::ini_wins("TEST::long");
    windows::win(w, nullptr, 0x1F, 0, nullptr, format.c_str());
  };
  EXPECT_EXIT(go(), ::testing::ExitedWithCode(5), "Print buffer length exceeds maximum");
}

TEST_F(MarkupDeath, TooManyWordsInALine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only a line wider than the screen can hold 51 words: the size checks are
  // off in debug level 9, so the word split is what stops it.
  frame::ControlSettings.debuglevel = 9;
  std::string line = "a`4f";
  for (int i = 0; i < 50; ++i) line += " b";
  line += "\x7f";
  EXPECT_EXIT(run(nullptr, 0, nullptr, line.c_str()), ::testing::ExitedWithCode(5),
              "Number of word requested exceeds maximum\\(50\\)");
}

TEST_F(Markup, DebugLevelNineLetsAFaultyBodyThrough) {
  frame::ControlSettings.debuglevel = 9;
  int w = draw(nullptr, 0, "Hello");
  EXPECT_EQ(WINS[w].linecount, 0);
}

}  // namespace
