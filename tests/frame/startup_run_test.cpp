// The real program, headless: the start-up windows, the main screen, the
// exit question, the usage screen, the parser error, the control-argument
// warnings and a settings file's warnings, with the process statuses.
#include <gtest/gtest.h>

#include <string>

#include "headless_run.h"

namespace {

using frametest::HeadlessProgram;
using frametest::kExit;
using frametest::kToMainScreen;

// Runs the real program from start to exit and judges it by its exit status and the text it leaves
// behind. The tests build a new HeadlessProgram for every run and pass it a script, in which an
// expect line waits for a text, a key line presses a key and a dump line writes the current screen
// to a file. The redirect test is the exception and starts the program through the shell. Screens
// that are gone by the end are checked through dumps, and the final screen through r.screen. A
// settings file has to be written before the run starts.
bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

TEST(StartupRun, MainScreenThenEscAndEnterEndWithStatusZero) {
  HeadlessProgram p;
  auto r = p.run(std::string(kToMainScreen) + kExit);
  EXPECT_EQ(0, r.status) << r.err << r.screen;
  // After Ok the user's own screen is back: no trace of the main screen.
  EXPECT_FALSE(has(r.screen, "Directory Report")) << r.screen;
}

TEST(StartupRun, MainScreenShowsTitleButtonsHelpLinesAndFooter) {
  HeadlessProgram p;
  // The dump stands before the exit keys because the main screen is no longer in r.screen once the
  // program has ended.
  auto r =
      p.run(std::string(kToMainScreen) + "dump " + (p.dir() / "main.txt").string() + "\n" + kExit);
  // A failed run stops the test here, since the dump may not exist and each text check below would
  // then fail as well.
  ASSERT_EQ(0, r.status) << r.err << r.screen;
  std::string main = HeadlessProgram::read(p.dir() / "main.txt");
  for (const char* text :
       {"DREXA V01.36", "Drive", "Analyze", "Exit", "Disk Information", "Partition Chain",
        "Directory Report", "Analysis of drive cluster configuration.", "Quit and return to DOS.",
        "View the current disks characteristics.", "View the partition chain information.",
        "Generate a prioritized slack report.", "F1-Help F2-Additional Selections"}) {
    EXPECT_TRUE(has(main, text)) << text << "\n" << main;
  }
}

TEST(StartupRun, ResumeComesBackToTheMainScreen) {
  HeadlessProgram p;
  // Key right moves off the button that Enter would otherwise take. The second expect proves that
  // the main screen is back before kExit leaves it for good.
  auto r = p.run(std::string(kToMainScreen) +
                 "key esc\nexpect Thank you for using DREXA.\nkey right\nkey enter\n"
                 "expect Directory Report\n" +
                 kExit);
  EXPECT_EQ(0, r.status) << r.err << r.screen;
}

TEST(StartupRun, UsageScreenAskedForEndsWithZero) {
  HeadlessProgram p;
  // No settings file was written, so the missing-file window comes up between the About window and
  // the usage screen. The main screen is not reached: Enter on the usage screen ends the program.
  auto r = p.run(
      "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
      "expect Control Parameters:\ndump " +
          (p.dir() / "usage.txt").string() + "\nkey enter\n",
      "-?");
  EXPECT_EQ(0, r.status) << r.err << r.screen;
  std::string usage = HeadlessProgram::read(p.dir() / "usage.txt");
  EXPECT_TRUE(has(usage, "DREXA [L,V,Pn,In,A,NM,SH,VC,32,B,G,?,MEM,SVn,LB,LF,B]")) << usage;
  EXPECT_TRUE(has(usage, " -NM           - Don't use a mouse, even if one is present.")) << usage;
  EXPECT_TRUE(has(usage, "R3-(80x50),R4-(80x60),R5-(132x25),R6-(132x43)")) << usage;
  EXPECT_TRUE(has(usage, " to exit . . .")) << usage;
}

TEST(StartupRun, UnrecognisedSwitchPrintsTheParserErrorAndEnds) {
  HeadlessProgram p;
  // The script presses no key, because the program prints this error and ends by itself.
  auto r = p.run("expect Control Parser Error\n", "+G -NE -A");
  EXPECT_EQ(6, r.status) << r.err << r.screen;
  EXPECT_TRUE(
      has(r.screen, "Control Parser Error : Command line control arguments are unrecognizable."))
      << r.screen;
  EXPECT_TRUE(has(r.screen, "Command line arguments : +G -NE -A ")) << r.screen;
}

TEST(StartupRun, UnrecognisedSlashArgumentShowsInputErrorThenUsage) {
  HeadlessProgram p;
  // This argument does not stop the program at once: the steps of kToMainScreen run first, then
  // the error window leads to the usage screen. Leaving it gives status 2, while the same screen
  // asked for with -? gives 0.
  auto r = p.run(std::string(kToMainScreen) +
                     "expect Command line arguments : /X\nkey enter\n"
                     "expect Control Parameters:\nkey enter\n",
                 "/X");
  EXPECT_EQ(2, r.status) << r.err << r.screen;
}

TEST(StartupRun, OutOfRangeValuesShowTheirWarningsAndStartUpGoesOn) {
  struct Case {
    const char* argument;
    const char* warning;
  };
  const Case cases[] = {
      {"+R9", "You have entered +R9, the video resolution will be"},
      {"-P9", "You have entered -P9, the priority will be set to"},
      {"-I5", "You have entered -I5, the security level will be"},
  };
  for (const Case& c : cases) {
    // The cases share the same lines, so a failure needs the argument to show which one it was.
    SCOPED_TRACE(c.argument);
    HeadlessProgram p;
    // The warning is expected ahead of kToMainScreen, so it has to come before the other start-up
    // windows. Status 0 then shows that the bad value did not end the run.
    auto r = p.run(std::string("expect ") + c.warning + "\nkey enter\n" + kToMainScreen + kExit,
                   c.argument);
    EXPECT_EQ(0, r.status) << r.err << r.screen;
  }
}

TEST(StartupRun, SettingsFileWarningsAndNoMissingFileWindow) {
  HeadlessProgram p;
  // /RESOLUTION=7 and /PRIORITY=0 are out of range and /FOO is an unknown switch, which gives
  // three warnings. The script expects no window for /POPUP=5 under the lower-case section name.
  p.settings(
      "[VIDEO]\r\n/RESOLUTION=7;\r\n/FOO=1;\r\n[MEMORY]\r\n/PRIORITY=0;\r\n[video]\r\n"
      "/POPUP=5;\r\n");
  // The warnings come in file order and before the About window. The steps are spelled out because
  // kToMainScreen also answers the missing-file window, which must not appear when a settings file
  // exists.
  auto r = p.run(
      "expect You have set /RESOLUTION=7, in DREXA.INI file.\nkey enter\n"
      "expect Extra switch specified:\nkey enter\n"
      "expect You have set /PRIORITY=0, in DREXA.INI file.\nkey enter\n"
      "expect Version 01.36\nkey enter\n"
      "expect Directory Report\n" +
      std::string(kExit));
  EXPECT_EQ(0, r.status) << r.err << r.screen;
}

TEST(StartupRun, SampleSettingsFileReadsWithoutWarnings) {
  HeadlessProgram p;
  p.settings(
      HeadlessProgram::read(frametest::fs::path(DREXA_SOURCE_DIR) / "docs" / "DREXA.INI.sample"));
  // The About window has to be the first one: a settings warning would hold the screen and this
  // script has no key to close it.
  auto r = p.run("expect Version 01.36\nkey enter\nexpect Directory Report\n" + std::string(kExit));
  EXPECT_EQ(0, r.status) << r.err << r.screen;
}

}  // namespace

namespace {

TEST(StartupRun, CtrlBreakAnsweredNEndsThroughTheNormalExit) {
  HeadlessProgram p;
  // Answering N still runs the standard cleanup and needs one more Enter, at Conditional Exit. The
  // expected texts must match the program's output letter for letter, spelling included.
  auto r = p.run(std::string(kToMainScreen) +
                 "key ctrl+c\nexpect program termination proceedure (Y/N):\nkey n\n"
                 "expect Standard cleanup proceedure in process, please wait. . .\n"
                 "expect Conditional Exit\nkey enter\n");
  EXPECT_EQ(0, r.status) << r.err << r.screen;
}

TEST(StartupRun, CtrlBreakAnsweredOtherwiseIsTheMinimalCleanup) {
  HeadlessProgram p;
  // The x stands for an answer other than N. No further key is sent, as this path ends without
  // waiting, and its status is 3 instead of 0.
  auto r = p.run(std::string(kToMainScreen) +
                 "key ctrl+c\nexpect program termination proceedure (Y/N):\nkey x\n"
                 "expect Abnormal program termination\n");
  EXPECT_EQ(3, r.status) << r.err << r.screen;
  EXPECT_TRUE(has(r.screen, "Minimal cleanup proceedure in process, please wait. . .")) << r.screen;
}

}  // namespace

namespace {

TEST(StartupRun, OutputRedirectedToAFileStopsAtTheRedirectTest) {
  // Only the directories of this object are used; the program itself is started by the command
  // below.
  HeadlessProgram p;
  std::string out = (p.dir() / "redirected.txt").string();
  // Standard output and standard error go to separate files so that each can be checked alone.
  // Input from /dev/null means no key can arrive, and timeout ends a hung program after 30 seconds
  // with status 124, which fails the check for 7.
  std::string cmd = "cd '" + (p.dir() / "drive").string() + "' && timeout 30 '" +
                    (p.dir() / "prog" / "drexa").string() + "' '" + (p.dir() / "drive").string() +
                    "' >'" + out + "' </dev/null 2>'" + out + ".err'";
  int raw = std::system(cmd.c_str());
  // std::system returns a wait status, and WEXITSTATUS has a meaning only when the process ended
  // normally.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(7, WEXITSTATUS(raw));
  std::string text = HeadlessProgram::read(out);
  EXPECT_TRUE(has(text, "Error: Redirect detected, Or video processing error.")) << text;
  EXPECT_FALSE(has(text, "Video card detected")) << text;  // stopped before the video start
  // The user, whose terminal shows only standard error, reads it there in one line.
  EXPECT_EQ(HeadlessProgram::read(out + ".err"),
            "drexa: Error: Redirect detected, Or video processing error. Cannot continue.\n");
}

}  // namespace

namespace {

// Counts line ends, so a last line without one is left out: "a\nb\n" gives 2 and "a\nb" gives 1.
size_t row_count(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(StartupRun, ResolutionIsGivenBackAtExitUnlessVideoSetBack) {
  struct Case {
    const char* arguments;
    size_t rows_during, rows_after;
  };
  // With +R3 the screen has 50 rows and goes back to 25 at exit; adding -VSB1 leaves it at 50.
  // Without arguments it stays at 25 throughout.
  const Case cases[] = {{"+R3", 50, 25}, {"+R3 -VSB1", 50, 50}, {"", 25, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    HeadlessProgram p;
    auto r = p.run(
        std::string(kToMainScreen) + "dump " + (p.dir() / "during.txt").string() + "\n" + kExit,
        c.arguments);
    EXPECT_EQ(0, r.status) << r.err << r.screen;
    EXPECT_EQ(c.rows_during, row_count(HeadlessProgram::read(p.dir() / "during.txt")));
    EXPECT_EQ(c.rows_after, row_count(r.screen));
  }
}

}  // namespace
