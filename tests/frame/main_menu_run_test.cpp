// The main screen on the headless front end: drive selection by digits,
// arrows and clicks read back from the cell attributes, the Alt keys of the
// buttons, and the exit question.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "headless_run.h"

namespace {

using frametest::HeadlessProgram;
using frametest::kExit;
using frametest::kToMainScreen;

// One screen row as code points, so columns count cells.
std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct Screen {
  std::vector<std::u32string> text;
  std::vector<std::string> attrs;
  uint8_t attr(size_t row, size_t col) const {
    return uint8_t(std::stoi(attrs[row].substr(2 * col, 2), nullptr, 16));
  }
};

Screen load(const HeadlessProgram& p, const std::string& name) {
  Screen s;
  for (auto& l : lines(HeadlessProgram::read(p.dir() / (name + ".txt"))))
    s.text.push_back(decode(l));
  s.attrs = lines(HeadlessProgram::read(p.dir() / (name + ".attr")));
  return s;
}

std::string snap(const HeadlessProgram& p, const std::string& name) {
  return "dump " + (p.dir() / (name + ".txt")).string() + "\nattrs " +
         (p.dir() / (name + ".attr")).string() + "\n";
}

// The drive letters of the drive box with their attributes: "A90 C9F D90".
std::string drive_letters(const Screen& s) {
  for (size_t row = 0; row + 1 < s.text.size(); ++row) {
    size_t at = s.text[row].find(U"\u250c Drive ");
    if (at == std::u32string::npos) continue;
    std::string out;
    const std::u32string& letters = s.text[row + 1];
    for (size_t col = at + 2; col < letters.size() && letters[col] != U'\u2502'; col += 2) {
      if (letters[col] == U' ') continue;
      char buf[8];
      std::snprintf(buf, sizeof buf, "%c%02X ", char(letters[col]), s.attr(row + 1, col));
      out += buf;
    }
    return out;
  }
  return "no drive box";
}

class MainMenuRun : public ::testing::Test {
 protected:
  HeadlessProgram p;
};

TEST_F(MainMenuRun, DigitsAndArrowsSelectDrives) {
  // Drives: A: (the empty floppy), C: (the user's directory), D: (the program drive).
  auto r =
      p.run(std::string(kToMainScreen) + snap(p, "start") + "key 1\n" + snap(p, "one") + "key 3\n" +
            snap(p, "three") + "key right\n" + snap(p, "wrap") + "key left\n" + snap(p, "back") +
            "key left\n" + snap(p, "leftc") + "key left\n" + snap(p, "lefta") + kExit);
  ASSERT_EQ(0, r.status) << r.err << r.screen;
  EXPECT_EQ("A90 C9F D90 ", drive_letters(load(p, "start")));  // the start drive
  EXPECT_EQ("A9F C90 D90 ", drive_letters(load(p, "one")));
  EXPECT_EQ("A90 C90 D9F ", drive_letters(load(p, "three")));
  EXPECT_EQ("A9F C90 D90 ", drive_letters(load(p, "wrap")));  // Right on the last wraps to A:
  EXPECT_EQ("A90 C90 D9F ", drive_letters(load(p, "back")));  // Left on A: goes to the last
  EXPECT_EQ("A90 C9F D90 ", drive_letters(load(p, "leftc")));
  EXPECT_EQ("A9F C90 D90 ", drive_letters(load(p, "lefta")));  // B: has no BIOS drive
}

TEST_F(MainMenuRun, ClickOnALetterSelectsItAndTheBoxHasTheMappedWidth) {
  auto r = p.run(std::string(kToMainScreen) + snap(p, "start") + kExit);
  ASSERT_EQ(0, r.status) << r.err << r.screen;
  Screen s = load(p, "start");
  size_t row = 0, col = 0;
  for (; row < s.text.size(); ++row) {
    col = s.text[row].find(U"\u250c Drive ");
    if (col != std::u32string::npos) break;
  }
  ASSERT_LT(row, s.text.size());
  // LASTDRIVE is D: (3): the box is 2 x 3 columns wider than its base of 10.
  EXPECT_EQ(U'\u2510', s.text[row][col + 10 + 6]);
  EXPECT_EQ(U'\u2518', s.text[row + 2][col + 10 + 6]);

  HeadlessProgram q;
  auto r2 = q.run(std::string(kToMainScreen) + "click " + std::to_string(col + 2) + " " +
                  std::to_string(row + 1) + "\n" + snap(q, "clicked") + kExit);
  ASSERT_EQ(0, r2.status) << r2.err << r2.screen;
  EXPECT_EQ("A9F C90 D90 ", drive_letters(load(q, "clicked")));
}

TEST_F(MainMenuRun, AltXAsksToCloseAndPlainXDoesNothing) {
  auto r = p.run(std::string(kToMainScreen) + "key x\n" + snap(p, "plain") +
                 "key alt+x\nexpect This will close DREXA\nkey enter\n");
  EXPECT_EQ(0, r.status) << r.err << r.screen;
  Screen s = load(p, "plain");
  bool close_shown = false;
  for (auto& l : s.text) close_shown |= l.find(U"This will close") != std::u32string::npos;
  EXPECT_FALSE(close_shown);
}

TEST_F(MainMenuRun, MainScreenAttributes) {
  auto r = p.run(std::string(kToMainScreen) + snap(p, "main") + kExit);
  ASSERT_EQ(0, r.status) << r.err << r.screen;
  Screen s = load(p, "main");
  size_t row = 0, col = 0;
  for (; row < s.text.size(); ++row) {
    col = s.text[row].find(U"F1-Help");
    if (col != std::u32string::npos) break;
  }
  ASSERT_LT(row, s.text.size());
  EXPECT_EQ(0x9B, s.attr(row, col));  // footer: (9Fh AND F0h) OR 0Bh
  for (row = 0; row < s.text.size(); ++row) {
    col = s.text[row].find(U"Quit and return to DOS.");
    if (col != std::u32string::npos) break;
  }
  ASSERT_LT(row, s.text.size());
  EXPECT_EQ(0x9F, s.attr(row, col));  // help line
  size_t face = s.text[row].find(U"Exit");
  ASSERT_NE(std::u32string::npos, face);
  EXPECT_EQ(0x74, s.attr(row, face + 1));  // hotkey "x" of "Exit"
  EXPECT_EQ(0x78, s.attr(row, face));      // face (70h, drawn in state 1)
}

}  // namespace

namespace {

TEST(MainMenuKeys, F2AdditionalSelectionsAndF3AboutComeBackToTheMainScreen) {
  HeadlessProgram p;
  auto r = p.run(std::string(kToMainScreen) + "key f2\nexpect Additional Selections\ndump " +
                 (p.dir() / "f2.txt").string() +
                 "\nkey enter\nexpect Directory Report\n"
                 "key f3\nexpect Feb 26 1996, 21:57:27\nkey enter\nexpect Directory Report\n" +
                 kExit);
  EXPECT_EQ(0, r.status) << r.err << r.screen;
  std::string f2 = HeadlessProgram::read(p.dir() / "f2.txt");
  for (const char* text : {"Function Keys                      Shift + Function Keys",
                           "F4  - Read the DREXA.TXT file.", "F7  - View the DRREPORT.TXT file.",
                           "SF6 - N/A.", "SF10- N/A.", "F10 - N/A."}) {
    EXPECT_NE(std::string::npos, f2.find(text)) << text << "\n" << f2;
  }
}

TEST(MainMenuKeys, DebugLevelTwelveShowsTheDriveMapFirst) {
  HeadlessProgram p;
  auto r = p.run(
      "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
      "expect MAPPED DRIVES....: 3\nkey enter\nexpect Directory Report\n" +
          std::string(kExit),
      "-D12");
  EXPECT_EQ(0, r.status) << r.err << r.screen;
}

TEST(MainMenuKeys, DiskErrorWindowForTheEmptyFloppy) {
  HeadlessProgram p;
  // A: is an empty floppy drive: reading it fails "not ready" through the
  // critical-error handler, whose window names the drive and the reason.
  auto r = p.run(std::string(kToMainScreen) +
                 "key 1\nkey alt+d\nexpect A:\nkey enter\nexpect Disk Error Drive A\n" + "dump " +
                 (p.dir() / "error.txt").string() + "\nkey enter\n");
  std::string error = HeadlessProgram::read(p.dir() / "error.txt");
  EXPECT_NE(std::string::npos, error.find("Reason : Not ready.")) << error;
  EXPECT_NE(std::string::npos, error.find("OK")) << error;
  EXPECT_NE(std::string::npos, error.find("Exit Now")) << error;
  EXPECT_EQ(0, r.status) << r.err << r.screen;  // the script ran out while the program waited
}

TEST(MainMenuKeys, LowMemoryStopsUnlessBypassed) {
  {
    HeadlessProgram p;
    p.machine("farheap_kb = 100\n");
    auto r = p.run(
        "expect Version 01.36\nkey enter\nexpect .INI file can not be found\n"
        "key enter\nexpect The memory low level has been breached.\nkey enter\n");
    EXPECT_EQ(2, r.status) << r.err << r.screen;
  }
  for (const char* bypass : {"-L", "-H"}) {
    SCOPED_TRACE(bypass);
    HeadlessProgram p;
    p.machine("farheap_kb = 100\n");
    auto r = p.run(std::string(kToMainScreen) + kExit, bypass);
    EXPECT_EQ(0, r.status) << r.err << r.screen;
  }
}

}  // namespace

namespace {

TEST(MainMenuArgs, ArgumentsThatLetTheMainLoopStart) {
  for (const char* args : {"/B", "C:", "/b -a +g"}) {
    SCOPED_TRACE(args);
    HeadlessProgram p;
    auto r = p.run(std::string(kToMainScreen) + kExit, args);
    EXPECT_EQ(0, r.status) << r.err << r.screen;
  }
}

TEST(MainMenuArgs, LowIntensityBackgroundsDropTheBrightBit) {
  HeadlessProgram p;
  auto r = p.run(std::string(kToMainScreen) + snap(p, "main") + kExit, "+LB");
  ASSERT_EQ(0, r.status) << r.err << r.screen;
  Screen s = load(p, "main");
  for (size_t row = 0; row < s.text.size(); ++row) {
    size_t col = s.text[row].find(U"F1-Help");
    if (col == std::u32string::npos) continue;
    EXPECT_EQ(0x1B, s.attr(row, col));  // 9Bh without bit 7
    return;
  }
  ADD_FAILURE() << "no footer";
}

}  // namespace

namespace {

// Each button reaches its own function: its first window appears (the run
// then ends there, waiting for an answer, with status 0).
TEST(MainMenuButtons, EachButtonRunsItsFunction) {
  struct Case {
    const char* keys;
    const char* first_window;
  };
  const Case cases[] = {
      {"key alt+l\n", "be analyzed?"},
      {"key alt+d\n", "have data gathered?"},
      {"key alt+p\n", "Do you want to continue?"},
      {"key alt+r\n", "Which directory analysis reporting procedure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    HeadlessProgram p;
    auto r = p.run(std::string(kToMainScreen) + c.keys + "expect " + c.first_window + "\n");
    EXPECT_EQ(0, r.status) << r.err << r.screen;
  }
}

}  // namespace
