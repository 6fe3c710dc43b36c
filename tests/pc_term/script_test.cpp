// The headless script runner against a tiny program loop on the virtual clock.
#include "pc/term/script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/mouse.h"
#include "pc/term/screen_text.h"
#include "pc/video/video.h"

namespace {

using pc::term::ScriptCommand;
using pc::term::ScriptRunner;

void put_text(int col, int row, const char* text, uint8_t attr = 0x1F) {
  auto page = pc::video::page_bytes();
  for (int i = 0; text[i]; ++i) {
    // Each cell takes two bytes, the character and then its attribute, with 80 cells to a row:
    // column 0 of row 2 starts at byte 320. Nothing clips at column 79, so longer text runs on
    // into the next row.
    std::size_t at = std::size_t((row * 80 + col + i) * 2);
    page[at] = uint8_t(text[i]);
    page[at + 1] = attr;
  }
}

std::string slurp(const std::string& path) {
  // Binary, so that line ends are compared as they were written. A file that cannot be opened
  // gives an empty string, which then fails the caller's comparison.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Key {
  int code;        // character, or 0x100 | scan
  uint64_t at_ms;  // virtual time it was read
};

// The mouse handler is a plain function and cannot reach the fixture, so it records its calls
// here; SetUp empties the list.
std::vector<pc::mouse::Regs> g_mouse;
void on_mouse(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  g_mouse.push_back({ax, bx, cx, dx});
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::set_machine(pc::MachineConfig{});
    pc::mem::reset();
    pc::clock::reset();
    pc::clock::set_virtual(true);
    pc::video::reset();
    pc::keyboard::reset();
    pc::mouse::set_hardware(true);
    pc::mouse::reset();
    g_mouse.clear();
    char tmpl[] = "/tmp/drexa_script_XXXXXX";
    // mkdtemp writes the finished name into its argument, which is why the template is a local
    // array and not a literal.
    dir_ = mkdtemp(tmpl);
    err_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(err_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    pc::clock::reset();
  }

  std::vector<ScriptCommand> parse(const std::string& text) {
    std::vector<ScriptCommand> cmds;
    std::string error;
    // An EXPECT, since an ASSERT returns without a value and would not compile in a function that
    // returns the commands.
    EXPECT_TRUE(pc::term::parse_script(text, cmds, error)) << error;
    return cmds;
  }

  // A program that polls the keyboard the way the window loop does; `busy_ms`
  // keeps it changing the screen (a progress display) for that long first,
  // and `flush_each_poll` drops type-ahead before every poll.
  int run(ScriptRunner& runner, uint64_t busy_ms = 0, bool flush_each_poll = false) {
    // Returns the runner's status once the script ends, 0 when all went well. Each round is either
    // busy, drawing and moving the clock itself, or idle, polling for a key.
    const uint64_t start = pc::clock::now_ms();
    for (int i = 0; i < 1000000; ++i) {
      uint64_t now = pc::clock::now_ms();
      if (now - start < busy_ms) {
        char buf[16];
        // The time differs in each busy round, so the screen really changes and the runner cannot
        // take it for still.
        std::snprintf(buf, sizeof buf, "%6llu", static_cast<unsigned long long>(now));
        put_text(0, 24, buf);
        if (auto st = runner.step(false)) return *st;
        // The busy loop has to move the clock itself, because a step that is not an empty poll
        // adds no time and the loop would not reach its end.
        pc::clock::advance_ms(5);
        continue;
      }
      // A key pushed by the step below is read in the same round, before the next flush. A second
      // key pushed along with it would be dropped here, so the runner must hand keys over one at a
      // time.
      if (flush_each_poll) pc::keyboard::flush();
      if (pc::keyboard::buffer_empty()) {
        if (auto st = runner.step(true)) return *st;
        if (pc::keyboard::buffer_empty()) continue;
      }
      int c = pc::keyboard::console_read();
      // An extended key arrives as 0 and then its scan code, so F10 is recorded as 144h and cannot
      // be confused with the character 44h.
      if (c == 0) c = 0x100 | pc::keyboard::console_read();
      keys_.push_back({c, pc::clock::now_ms()});
      react(c);
    }
    // Reached only after a million rounds: a script that does not end fails the check for its
    // status instead of hanging the test.
    return -1;
  }

  // Enter shows the second screen; 'q' a question.
  void react(int c) {
    if (c == 0x0D) put_text(0, 2, "Second screen");
    if (c == 'q') put_text(0, 3, "Question?");
  }

  std::string dir_;
  std::FILE* err_ = nullptr;
  std::vector<Key> keys_;
};

TEST_F(ScriptTest, ParsesEveryCommand) {
  auto cmds = parse(
      "# a comment\n"
      "key enter esc f1 s-f7 alt+l x\n"
      "\n"
      "type Ab 1\n"
      "click 10 5\n"
      "rclick 0 24\n"
      "expect   Drive  C:  \n"
      "dump out.txt\r\n"
      "attrs out.hex\n");
  ASSERT_EQ(cmds.size(), 7u);
  EXPECT_EQ(cmds[0].input.size(), 6u);
  EXPECT_EQ(cmds[0].input[3].key.scan, 0x5A);
  EXPECT_EQ(cmds[0].line, 2);
  ASSERT_EQ(cmds[1].input.size(), 4u);  // A b space 1
  EXPECT_EQ(cmds[1].input[2].key.ch, ' ');
  ASSERT_EQ(cmds[2].input.size(), 2u);  // press and release
  EXPECT_EQ(cmds[2].input[0].mouse.col, 10);
  EXPECT_EQ(cmds[2].input[0].mouse.button, 0);
  EXPECT_EQ(cmds[3].input[0].mouse.button, 1);
  EXPECT_EQ(cmds[4].kind, ScriptCommand::Kind::kExpect);
  // Only the one blank after the command word separates; of the three typed, two belong to the
  // text.
  EXPECT_EQ(cmds[4].text, "  Drive  C:  ");  // inner and trailing blanks kept
  EXPECT_EQ(cmds[5].text, "out.txt");
  EXPECT_EQ(cmds[6].kind, ScriptCommand::Kind::kAttrs);

  struct Bad {
    const char* text;
    const char* message;
  };
  // Each text is only part of the message looked for, so the wording around it may change, but the
  // line number must count blank lines too.
  const Bad bad[] = {
      {"key\n", "line 1"},
      {"\n\nkey nosuchkey\n", "line 3: unknown key name 'nosuchkey'"},
      {"click 1\n", "line 1"},
      {"click a b\n", "line 1"},
      {"expect\n", "line 1"},
      {"dump\n", "line 1"},
      {"press enter\n", "unknown command 'press'"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    std::vector<ScriptCommand> out;
    std::string error;
    EXPECT_FALSE(pc::term::parse_script(b.text, out, error));
    EXPECT_NE(error.find(b.message), std::string::npos) << error;
  }
}

TEST_F(ScriptTest, KeysWaitUntilTheScreenIsStill) {
  ScriptRunner runner(parse("key enter\nexpect Second screen\n"), err_);
  put_text(0, 0, "Main menu");
  const uint64_t start = pc::clock::now_ms();
  EXPECT_EQ(run(runner, 300), 0);
  ASSERT_EQ(keys_.size(), 1u);
  EXPECT_EQ(keys_[0].code, 0x0D);
  // The progress display kept changing for 300 ms; the key came 50 ms after it stopped.
  EXPECT_GE(keys_[0].at_ms - start, 300u + pc::term::kStillMs - 5);
  // The last drawing falls 295 ms after the start, hence the 5 ms allowed below. The 20 ms above
  // leave room for two empty polls, as the clock moves 10 ms at each.
  EXPECT_LE(keys_[0].at_ms - start, 300u + pc::term::kStillMs + 20);
}

TEST_F(ScriptTest, EmptyPollsCostTenMillisecondsOfVirtualTime) {
  ScriptRunner runner(parse("expect never\n"), err_);
  uint64_t t0 = pc::clock::now_ms();
  runner.step(false);  // a pump from a delay or a busy loop costs nothing
  EXPECT_EQ(pc::clock::now_ms(), t0);
  for (int i = 0; i < 5; ++i) runner.step(true);
  EXPECT_EQ(pc::clock::now_ms(), t0 + 5 * uint64_t(pc::keyboard::kPollWaitMs));
}

TEST_F(ScriptTest, KeysSurviveAKeyboardFlush) {
  ScriptRunner runner(parse("type qq\nkey f10 alt+o\n"), err_);
  EXPECT_EQ(run(runner, 0, true), 0);
  ASSERT_EQ(keys_.size(), 4u);
  EXPECT_EQ(keys_[0].code, 'q');
  EXPECT_EQ(keys_[1].code, 'q');
  EXPECT_EQ(keys_[2].code, 0x144);
  EXPECT_EQ(keys_[3].code, 0x118);
}

TEST_F(ScriptTest, ExpectTimesOutAfterSixtySecondsOfVirtualTime) {
  put_text(5, 7, "Nothing here");
  ScriptRunner runner(parse("expect Analyze\nkey enter\n"), err_);
  const uint64_t start = pc::clock::now_ms();
  EXPECT_EQ(run(runner), pc::term::kExpectFailedStatus);
  EXPECT_GE(pc::clock::now_ms() - start, pc::term::kExpectTimeoutMs);
  EXPECT_LE(pc::clock::now_ms() - start, pc::term::kExpectTimeoutMs + 100);
  EXPECT_TRUE(keys_.empty());  // the script stopped at the expect
  // The runner wrote to this same stream, and C requires a repositioning between writing and
  // reading.
  std::rewind(err_);
  char buf[8192] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, err_);
  std::string err(buf, n);
  EXPECT_NE(err.find("\"Analyze\""), std::string::npos) << err;
  // A failed expect also prints the screen; the five blanks are columns 0 to 4 in front of the
  // text.
  EXPECT_NE(err.find("     Nothing here"), std::string::npos) << err;
}

TEST_F(ScriptTest, DumpAndAttrsShowTheScreenAfterTheKeys) {
  put_text(0, 0, "\xDA\xC4\xBF Main", 0x4E);
  std::string text = dir_ + "/screen.txt", attrs = dir_ + "/screen.hex";
  ScriptRunner runner(parse("key enter\ndump " + text + "\nattrs " + attrs + "\n"), err_);
  EXPECT_EQ(run(runner), 0);
  std::string t = slurp(text);
  std::vector<std::string> lines;
  std::stringstream ss(t);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "\u250C\u2500\u2510 Main" + std::string(72, ' '));  // trailing blanks kept
  EXPECT_EQ(lines[2].substr(0, 13), "Second screen");  // the dump waited for the key
  EXPECT_EQ(lines[24], std::string(80, ' '));
  std::string a = slurp(attrs);
  // Two hex digits for each of 80 cells and a line end make 161 bytes a row. The heading fills 8
  // cells, so cell 7, at offset 14, is the last with 4E, and cell 8, at offset 16, has the default
  // 07.
  ASSERT_EQ(a.size(), 25u * 161u);
  EXPECT_EQ(a.substr(0, 10), "4E4E4E4E4E");
  EXPECT_EQ(a.substr(14, 2), "4E");
  EXPECT_EQ(a.substr(16, 2), "07");
  EXPECT_EQ(a.substr(160, 1), "\n");
}

TEST_F(ScriptTest, ClickPressesAndReleasesAtTheCell) {
  pc::mouse::call(0, 0, 0, 0);
  pc::mouse::set_event_handler(0x7F, on_mouse);
  ScriptRunner runner(parse("click 10 5\nrclick 79 24\n"), err_);
  EXPECT_EQ(run(runner), 0);
  // One event each for two presses and two releases: the move to the cell comes in the same call
  // as the press, so the presses are checked by their bit alone and the releases by the whole
  // value.
  ASSERT_EQ(g_mouse.size(), 4u);
  EXPECT_EQ(g_mouse[0].ax & 0x02, 0x02);  // moved there and pressed
  EXPECT_EQ(g_mouse[0].bx, 1);
  // The driver reports pixels, 8 to a cell, so column 10 is 80 and row 5 is 40.
  EXPECT_EQ(g_mouse[0].cx, 80);
  EXPECT_EQ(g_mouse[0].dx, 40);
  EXPECT_EQ(g_mouse[1].ax, 0x04);
  EXPECT_EQ(g_mouse[1].bx, 0);
  EXPECT_EQ(g_mouse[2].ax & 0x08, 0x08);
  EXPECT_EQ(g_mouse[2].cx / 8, 79);
  EXPECT_EQ(g_mouse[2].dx / 8, 24);
  EXPECT_EQ(g_mouse[3].ax, 0x10);
}

int g_breaks = 0;
void on_break() {
  ++g_breaks;
}

TEST_F(ScriptTest, CtrlCReachesTheBreakHandler) {
  g_breaks = 0;
  // The handler is global, so the old one is kept and put back at the end for the tests that
  // follow.
  auto old = pc::dos::set_break_handler(on_break);
  ScriptRunner runner(parse("key ctrl+c\n"), err_);
  // The break is taken by the next console call.
  for (int i = 0; i < 100 && g_breaks == 0; ++i) {
    runner.step(true);
    // The step only posts the break; this console call is what runs the handler. The loop stops at
    // the first one, and the limit of 100 rounds keeps a lost break from looping forever.
    pc::keyboard::key_waiting();
  }
  EXPECT_EQ(g_breaks, 1);
  pc::dos::set_break_handler(old);
}

TEST_F(ScriptTest, AfterTheProgramEndsTheRestRunsOnTheFinalScreen) {
  put_text(0, 0, "Thank you");
  std::string text = dir_ + "/final.txt";
  {
    ScriptRunner runner(parse("expect Thank you\nkey enter\ndump " + text + "\n"), err_);
    // No program loop is left to read the Enter, yet the script must get past it and write the
    // dump.
    EXPECT_EQ(runner.finish(), -1);  // the program's own status stands
    EXPECT_EQ(slurp(text).substr(0, 9), "Thank you");
  }
  {
    ScriptRunner runner(parse("expect Goodbye\ndump " + text + "2\n"), err_);
    EXPECT_EQ(runner.finish(), pc::term::kExpectFailedStatus);
  }
}

TEST_F(ScriptTest, LeftoverIsWhatDosLeavesOnScreen) {
  pc::video::tty_write("DREXA \xFE V01.36\r\n\xC4\xC4\xC4\r\n");
  // The bytes come out as UTF-8 with plain line ends, without the blanks that fill each row and
  // without the empty rows below the last text.
  EXPECT_EQ(pc::term::screen_leftover(), "DREXA \u25A0 V01.36\n\u2500\u2500\u2500\n");
  put_text(0, 10, "far down");
  EXPECT_EQ(pc::term::screen_leftover().substr(0, 6), "DREXA ");
  // Empty rows between texts are kept as empty lines; only those after the last text go.
  EXPECT_NE(pc::term::screen_leftover().find("\n\nfar down\n"), std::string::npos);
}

}  // namespace
