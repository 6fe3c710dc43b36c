// The text input line: typing, editing, picking characters and the buttons.
#include "windows/input_line.h"

#include "windows/fixture.h"

namespace {

using namespace testwin;

// windows::input_line is global and start_machine does not touch it. Without the reset, a mask or
// upper flag set by one test would carry over into the next.
class InputLine : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    windows::reset_input_line();
  }
  // Queues one event per character, each delivered only once the screen has settled. The character
  // is copied into the lambda because p has moved on by the time the event runs.
  static void type(const char* text) {
    for (const char* p = text; *p; ++p) {
      char c = *p;
      later([c] { key(uint8_t(c), 0); });
    }
  }
  static void later_(void (*f)()) { later(f); }
  const char* buffer() { return windows::input_line.inputbuffer; }
};

TEST_F(InputLine, InitialTextAndEnter) {
  later_([] { enter(); });
  // The result is the number of the chosen button: 1 for Ok, which Enter takes by default, and 2
  // for Cancel.
  EXPECT_EQ(windows::getinput("Name:", "Input", "DREXA"), 1);
  EXPECT_STREQ(buffer(), "DREXA");
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
  EXPECT_EQ(cell(0, 0).ch, 0xFA);  // the screen from before is back
}

TEST_F(InputLine, TypingBackspaceAndTheButtons) {
  struct Case {
    const char* name;
    const char* typed;
    void (*finish)();
    int result;
    const char* text;
  } cases[] = {
      {"typed and Enter", "abc", [] { enter(); }, 1, "abc"},
      {"Esc chooses the highlighted Ok", "x", [] { esc(); }, 1, "x"},
      {"Alt+C is Cancel", "y", [] { alt('C'); }, 2, "y"},
      {"a plain C is typed", "C", [] { enter(); }, 1, "C"},
      {"Backspace removes the last", "ab\b", [] { enter(); }, 1, "a"},
      {"Backspace on an empty field does nothing", "\b\bq", [] { enter(); }, 1, "q"},
  };
  // Events are queued first because getinput blocks until it is answered. The field is not reset
  // between cases, so each expected text also shows that a null initial text starts it empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    type(c.typed);
    later(c.finish);
    EXPECT_EQ(windows::getinput("Text:", "Input", nullptr), c.result);
    EXPECT_STREQ(buffer(), c.text);
  }
}

TEST_F(InputLine, RightThenEscIsCancel) {
  later_([] { right(); });
  // Esc takes the highlighted button, so once Right has moved to Cancel it gives 2 instead of 1.
  later_([] { esc(); });
  EXPECT_EQ(windows::getinput("Text:", "Input", nullptr), 2);
}

TEST_F(InputLine, TheThirtySeventhCharacterIsIgnored) {
  type("0123456789012345678901234567890123456");  // 37 characters
  int left = 0, bottom = 0;
  later([&] {
    for (const auto& r : windows::WINS)
      if (r.allocated) {
        left = r.left;
        bottom = r.bottom;
      }
    enter();
  });
  EXPECT_EQ(windows::getinput("Text:", "Input", nullptr), 1);
  // The field holds 36 characters. The last one typed, '6', is dropped and the text ends in "345".
  EXPECT_EQ(std::string(buffer()), "012345678901234567890123456789012345");
  (void)left;
  (void)bottom;
}

TEST_F(InputLine, ScreenWhileTyping) {
  type("ab");
  std::string row, labels;
  uint8_t typed_attr = 0;
  // Reads the window from inside an event, after both letters have been drawn, because getinput
  // restores the old screen before it returns. Capturing by reference works since the event runs
  // while these locals are still alive.
  later([&] {
    for (const auto& r : windows::WINS)
      if (r.allocated) {
        row = row_text(r.left + 2, r.bottom - 4, 38);
        labels = row_text(r.left + 2, r.bottom - 5, 30);
        typed_attr = cell(r.left + 3, r.bottom - 4).attr;
      }
    enter();
  });
  windows::getinput("Text:", "Input", nullptr);
  // 38 cells: two brackets around 36 places, of which "ab" fills two and the filler 34.
  EXPECT_EQ(row, "[ab" + std::string(34, '\xF9') + "]");
  EXPECT_EQ(labels, "Length: 2        Character: b ");
  EXPECT_EQ(typed_attr, 0x0F);
}

TEST_F(InputLine, HomeEmptiesTheField) {
  type("abc");
  later_([] { ext(0x47); });
  type("z");
  later_([] { enter(); });
  EXPECT_EQ(windows::getinput("Text:", "Input", nullptr), 1);
  EXPECT_STREQ(buffer(), "z");
}

TEST_F(InputLine, MaskShowsStars) {
  // mask changes only what is drawn, while upper changes the stored text, so the screen shows
  // stars and the buffer holds "AB".
  windows::input_line.mask = 1;
  windows::input_line.upper = 1;
  type("ab");
  std::string row;
  later([&] {
    for (const auto& r : windows::WINS)
      if (r.allocated) row = row_text(r.left + 3, r.bottom - 4, 2);
    enter();
  });
  windows::getinput("Code:", "Access", nullptr);
  EXPECT_EQ(row, "**");
  EXPECT_STREQ(buffer(), "AB");
}

TEST_F(InputLine, PickingFromTheTable) {
  start_mouse();
  // The window: a 38-character first line, Sizex 42, left 18, Sizey 13, top 6,
  // bottom 19; the table from column 23 on rows 11-13.
  later_click(23 + ('A' - 0x40), 12);  // "A"
  // A table row covers 32 codes and the column is the code's offset in it: 'b' is 0x62 - 0x60 = 2,
  // so column 25. The arrow at offset 31 then deletes this letter, which leaves "Az" at the end.
  later_click(23 + ('b' - 0x60), 13);  // "b"
  later_click(23 + 31, 13);            // the arrow: Backspace
  later_click(23 + ('z' - 0x60), 13);  // "z"
  later_([] { enter(); });
  EXPECT_EQ(windows::getinput("Text:", "Input", nullptr), 1);
  EXPECT_STREQ(buffer(), "Az");
}

TEST_F(InputLine, OverlongMessageStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto go = [] {
    // The exit path prints the page to stderr, where EXPECT_EXIT can match the on-screen message,
    // and ends the child process with the code it was given.
    windows::set_exit_path(dump_and_exit);
    key(' ', 0x39);
    std::string message(133, 'm');
    windows::getinput(message.c_str(), "Input", nullptr);
  };
  EXPECT_EXIT(go(), ::testing::ExitedWithCode(5), "Memory overrun requested\\. Cannot continue\\.");
}

}  // namespace
