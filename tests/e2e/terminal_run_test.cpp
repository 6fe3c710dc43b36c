// The real program in a real terminal (tmux): start-up windows, the main
// screen, the exit question, and the user's terminal given back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/tmux_session.h"

namespace {

namespace fs = std::filesystem;

class TerminalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    dir_ = fs::temp_directory_path() /
           ("drexa-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "drive");
    std::FILE* f = std::fopen((dir_ / "drive" / "FILE.TXT").c_str(), "w");
    std::fputs("some bytes\n", f);
    std::fclose(f);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(TerminalRun, StartsShowsMainScreenAndExitsCleanly) {
  std::string cmd = std::string(DREXA_BINARY) + " '" + (dir_ / "drive").string() + "'";
  e2e::TmuxSession tmux("start-exit-" + std::to_string(::getpid()), dir_.string(), cmd);

  // About window first, then the missing-settings warning, then the main screen.
  ASSERT_TRUE(tmux.wait_for("Version 01.36")) << tmux.screen();
  ASSERT_TRUE(tmux.press_until("Enter", ".INI file can not be found")) << tmux.screen();
  ASSERT_TRUE(tmux.press_until("Enter", "Analyze")) << tmux.screen();
  std::string main_screen = tmux.screen();
  EXPECT_NE(main_screen.find("DREXA V01.36"), std::string::npos) << main_screen;
  EXPECT_NE(main_screen.find("F1-Help F2-Additional Selections"), std::string::npos);
  EXPECT_NE(main_screen.find("Directory Report"), std::string::npos);

  // The title's colour sweep takes the first key to end itself, as a person
  // sees it: press Esc again until the question comes.
  ASSERT_TRUE(tmux.press_until("Escape", "Thank you for using DREXA.")) << tmux.screen();
  int status = -1;
  for (int i = 0; i < 6 && status < 0; ++i) {
    tmux.keys("Enter");
    status = tmux.wait_exit(3);
  }
  EXPECT_EQ(status, 0) << tmux.screen();
  // Back on the user's terminal: the alternate screen is gone.
  EXPECT_EQ(tmux.screen().find("Analyze"), std::string::npos) << tmux.screen();
}

// Keys and the title's colour sweep: at start-up the keys typed during the
// sweep are dropped, after a function the sweep keeps them; either way a key
// typed once the sweep is over (four seconds on) is taken the first time.
TEST_F(TerminalRun, AltXAfterTheSweepBringsTheCloseQuestionAtStartAndAfterDiskInformation) {
  std::string cmd = std::string(DREXA_BINARY) + " '" + (dir_ / "drive").string() + "'";
  e2e::TmuxSession tmux("sweep-keys-" + std::to_string(::getpid()), dir_.string(), cmd);
  auto gone = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (tmux.screen().find(text) == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  ASSERT_TRUE(tmux.wait_for("Version 01.36")) << tmux.screen();
  ASSERT_TRUE(tmux.press_until("Enter", ".INI file can not be found")) << tmux.screen();
  ASSERT_TRUE(tmux.press_until("Enter", "Analyze")) << tmux.screen();
  ASSERT_TRUE(gone(".INI file can not be found")) << tmux.screen();

  // Four seconds after the main screen came, one Alt+X.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  tmux.keys("M-x");
  ASSERT_TRUE(tmux.wait_for("This will close DREXA", 5)) << "at start-up\n" << tmux.screen();
  tmux.keys("M-r");  // Resume
  ASSERT_TRUE(gone("This will close DREXA")) << tmux.screen();

  // Disk Information, left with Ok; four seconds later one Alt+X again.
  // The sweep after Resume ends on the first key: press again until the question comes.
  bool asked = false;
  for (int i = 0; i < 10 && !asked; ++i) {
    tmux.keys("M-d");
    asked = tmux.wait_for("have data gathered?", 1);
  }
  ASSERT_TRUE(asked) << tmux.screen();
  ASSERT_TRUE(tmux.press_until("Enter", "From Disk")) << tmux.screen();
  tmux.keys("Enter");
  ASSERT_TRUE(gone("From Disk")) << tmux.screen();
  ASSERT_TRUE(tmux.wait_for("Analyze")) << tmux.screen();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  tmux.keys("M-x");
  ASSERT_TRUE(tmux.wait_for("This will close DREXA", 5)) << "after Disk Information\n"
                                                         << tmux.screen();
  tmux.keys("Enter");
  EXPECT_EQ(tmux.wait_exit(10), 0) << tmux.screen();
}

// The main loop checks that the program file is still there. While the main
// screen idles the process sleeps, and taking the file away wakes it: the
// query comes at once; with the file back, Try Again goes on to the main screen.
TEST_F(TerminalRun, ProgramFileTakenAwayWhileIdleBringsTheQueryAndTryAgainGoesOn) {
  fs::create_directories(dir_ / "prog");
  fs::copy_file(DREXA_BINARY, dir_ / "prog" / "drexa");
  std::string cmd =
      "'" + (dir_ / "prog" / "drexa").string() + "' '" + (dir_ / "drive").string() + "'";
  e2e::TmuxSession tmux("program-file-" + std::to_string(::getpid()), dir_.string(), cmd);
  ASSERT_TRUE(tmux.wait_for("Version 01.36")) << tmux.screen();
  ASSERT_TRUE(tmux.press_until("Enter", ".INI file can not be found")) << tmux.screen();
  ASSERT_TRUE(tmux.press_until("Enter", "Analyze")) << tmux.screen();
  // The title's colour sweep ends; then nothing on the screen moves.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_EQ(tmux.screen().find("Query-Error"), std::string::npos) << tmux.screen();

  fs::rename(dir_ / "prog" / "drexa", dir_ / "prog" / "drexa.away");
  ASSERT_TRUE(tmux.wait_for("Overlay Manager Query-Error", 10)) << tmux.screen();
  ASSERT_TRUE(tmux.wait_for("have been erased.", 10)) << tmux.screen();
  fs::rename(dir_ / "prog" / "drexa.away", dir_ / "prog" / "drexa");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tmux.keys("Right");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.keys("Enter");
  bool back = false;
  for (int i = 0; i < 100 && !back; ++i) {
    std::string s = tmux.screen();
    back = s.find("Query-Error") == std::string::npos && s.find("Analyze") != std::string::npos;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(back) << tmux.screen();
}

// A terminal smaller than the page: the message names both sizes in full,
// even when the terminal is much narrower than the page.
TEST_F(TerminalRun, TooSmallTerminalShowsBothSizesInFull) {
  std::string cmd = std::string(DREXA_BINARY) + " '" + (dir_ / "drive").string() + "'";
  e2e::TmuxSession tmux("too-small-" + std::to_string(::getpid()), dir_.string(), cmd, 40, 20);
  ASSERT_TRUE(tmux.wait_for("Please make the window larger.")) << tmux.screen();
  std::string s = tmux.screen();
  EXPECT_NE(s.find("This screen needs 80 x 25 characters;"), std::string::npos) << s;
  EXPECT_NE(s.find("the terminal has 40 x 20."), std::string::npos) << s;
}

// NO_COLOR set to a value: the screen is drawn in the terminal's own colours,
// with reverse video for the highlighted button, as the user's terminal gets
// it; without it the same screen has its colours.
TEST_F(TerminalRun, NoColorDrawsWithoutColourAndKeepsTheHighlightedButtonReversed) {
  // An SGR sequence that sets a colour: 30-37, 40-47, 90-97, 100-107, or the
  // 38/48 forms (39 and 49, the terminal's own colours, set none).
  auto sets_colour = [](const std::string& styled) {
    for (std::size_t at = styled.find("\x1b["); at != std::string::npos;
         at = styled.find("\x1b[", at + 1)) {
      std::size_t end = styled.find('m', at);
      if (end == std::string::npos) break;
      std::string params = styled.substr(at + 2, end - at - 2);
      std::size_t p = 0;
      while (p <= params.size()) {
        std::size_t q = params.find(';', p);
        if (q == std::string::npos) q = params.size();
        int n = std::atoi(params.substr(p, q - p).c_str());
        if ((n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 97) ||
            (n >= 100 && n <= 107))
          return true;
        p = q + 1;
      }
    }
    return false;
  };
  for (const char* env : {"NO_COLOR=1 ", ""}) {
    SCOPED_TRACE(env);
    std::string cmd = std::string(env) + DREXA_BINARY + " '" + (dir_ / "drive").string() + "'";
    e2e::TmuxSession tmux(
        std::string("no-color-") + (*env ? "on-" : "off-") + std::to_string(::getpid()),
        dir_.string(), cmd);
    ASSERT_TRUE(tmux.wait_for("Version 01.36")) << tmux.screen();
    std::string styled = tmux.screen_with_styles();
    if (*env) {
      EXPECT_FALSE(sets_colour(styled)) << styled;
      EXPECT_NE(styled.find("\x1b[7m"), std::string::npos) << styled;  // the Ok button
    } else {
      EXPECT_TRUE(sets_colour(styled)) << styled;
    }
    // The frames are characters and stay.
    EXPECT_NE(tmux.screen().find("\xE2\x94\x82"), std::string::npos) << tmux.screen();
  }
}

}  // namespace
