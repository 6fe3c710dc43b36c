// The real program in a terminal (tmux): F7 shows the selected drive's report
// in the built viewer READ with its CP437 text as Unicode, q comes back to
// the main screen; F6 gives a working shell and EXIT comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/tmux_session.h"
#include "pc_dos/fixture.h"

namespace {

namespace fs = std::filesystem;

// Presses a key until `text` shows (a window that is still opening, or the
// main screen's colour sweep, may take the first press).
bool press_until(const e2e::TmuxSession& t, const std::string& key, const std::string& text) {
  for (int i = 0; i < 10; ++i) {
    t.keys(key);
    if (t.wait_for(text, 2)) return true;
  }
  return false;
}

TEST(FunctionKeysTerminal, ViewerAndShellGiveTheTerminalBack) {
  fs::path built = fs::path(DREXA_BINARY).parent_path();
  if (!e2e::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(built / "read"))
    GTEST_SKIP() << built / "read"
                 << " is not built";
  dostest::TempDir dir;
  fs::create_directories(dir / "prog");
  fs::copy_file(DREXA_BINARY, dir / "prog/drexa");
  fs::copy_file(built / "read", dir / "prog/read");
  dostest::write_file(dir / "drive/DRREPORT.TXT",
                      "\xC9\xCD\xCD\xBB slack report caf\x82\r\nsecond line\r\n");
  e2e::TmuxSession t("fkeys-" + std::to_string(::getpid()), dir.path(),
                     "SHELL=/bin/sh ./prog/drexa ./drive", 80, 25);
  ASSERT_TRUE(t.wait_for("Version 01.36")) << t.screen();
  // A window takes keys only once it waits for them: press again when the
  // first press came too early.
  ASSERT_TRUE(press_until(t, "Enter", ".INI file can not be found")) << t.screen();
  ASSERT_TRUE(press_until(t, "Enter", "Directory Report")) << t.screen();

  ASSERT_TRUE(press_until(t, "F7", "READ  DRREPORT.TXT")) << t.screen();
  std::string s = t.screen();
  EXPECT_NE(s.find("\u2554\u2550\u2550\u2557 slack report caf\u00e9"), std::string::npos) << s;
  EXPECT_NE(s.find("Lines 1-2 of 2"), std::string::npos) << s;
  t.keys("q");
  ASSERT_TRUE(t.wait_for("Directory Report")) << t.screen();

  ASSERT_TRUE(press_until(t, "F6", "Type 'EXIT' to return from the shell...")) << t.screen();
  t.keys("'echo MARK-$((6*7))' Enter");
  ASSERT_TRUE(t.wait_for("MARK-42")) << t.screen();
  t.keys("'exit' Enter");
  ASSERT_TRUE(t.wait_for("Directory Report")) << t.screen();

  ASSERT_TRUE(press_until(t, "Escape", "Thank you for using DREXA.")) << t.screen();
  t.keys("Enter");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
}

}  // namespace
