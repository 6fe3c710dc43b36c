// The conversions that report their own failures: hexdec and ATOL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pc/keyboard.h"
#include "pc/mem.h"
#include "pc/term/frontend.h"
#include "pc/video/video.h"
#include "util/numfmt.h"
#include "windows/fixture.h"
#include "windows/window_record.h"
#include "windows/windows.h"

namespace {

// The text is uppercased where it stands, even when a bad digit makes the conversion fail, as
// "12g4" becoming "12G4" shows. Failure returns 0xFFFFFFFF, which is also the value of "FFFFFFFF",
// so the result alone can't tell the two apart. Empty text counts as 0, but a leading space is an
// error.
TEST(Hexdec, ConvertsAndUppercasesInPlace) {
  struct Case {
    const char* text;
    uint32_t expect;
    const char* after;
  } cases[] = {
      {"ff", 255, "FF"},
      {"0", 0, "0"},
      {"", 0, ""},
      {"4f", 0x4F, "4F"},
      {"12G4", 0xFFFFFFFFu, "12G4"},
      {"12g4", 0xFFFFFFFFu, "12G4"},
      {"deadBEEF", 0xDEADBEEFu, "DEADBEEF"},
      {"FFFFFFFF", 0xFFFFFFFFu, "FFFFFFFF"},
      {"00000001", 1, "00000001"},
      {" 1", 0xFFFFFFFFu, " 1"},
  };
  for (const Case& c : cases) {
    // hexdec writes into its argument, so the literal has to be copied first.
    char text[16];
    std::strcpy(text, c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(util::hexdec(text), c.expect);
    EXPECT_STREQ(text, c.after);
  }
}

TEST(HexdecDeathTest, MoreThanEightDigitsEndsTheProgram) {
  char text[] = "123456789";
  EXPECT_EXIT(
      {
        pc::keyboard::push(0x0D, 0x1C);  // the key fatalmsg waits for
        util::hexdec(text);
      },
      ::testing::ExitedWithCode(5), "");
}

using AtolTest = testwin::WindowTest;

TEST_F(AtolTest, GoodTextsShowNoWindow) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"0", 0}, {"4294967295", 4294967295u}, {"65536", 65536}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An unchanged counter across the call is the evidence that no window was opened.
    uint16_t shown = windows::W.Acces;
    EXPECT_EQ(util::ATOL(c.text), c.value);
    EXPECT_EQ(windows::W.Acces, shown);
  }
  // The record taken for the conversion is given back every time.
  EXPECT_EQ(windows::W.Alloc, windows::W.Freed);
}

// The windows themselves, read off the screen by a headless script while the
// window waits for its key (in a child process: the script runner owns it).
TEST(AtolWindowDeathTest, WindowsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* lines[2];
  } cases[] = {
      {"4294967296", {"Overflow in stream <=0xFFFFFFFF.", "Please adjust and retry!"}},
      {"12a",
       {"Non-Compensatory character sent in stream. 'a'", "Allowable characters '0123456789'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char path[] = "/tmp/drexa-atol-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The steps run in order: title, both message lines and the button must be seen before Enter
    // closes the window and lets ATOL return.
    std::string script = std::string("expect ATOL Error\nexpect ") + c.lines[0] + "\nexpect " +
                         c.lines[1] + "\nexpect   Ok  \nkey enter\n";
    ASSERT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
    close(fd);
    // Exit codes separate the outcomes: 10 when the script can't start, 11 when ATOL returns
    // something other than 0 after its error window.
    EXPECT_EXIT(
        {
          testwin::start_machine();
          std::string error;
          if (!pc::term::start_script(path, error)) _exit(10);
          uint32_t v = util::ATOL(c.text);
          _exit(v == 0 ? 0 : 11);
        },
        ::testing::ExitedWithCode(0), "");
    unlink(path);
  }
}

}  // namespace
