// The function keys in the real program under the headless script runner:
// the error windows of a missing text file and report, outside programs that
// are not started in a scripted run (the main screen comes back as after a
// run), and the guarded Shift keys that open nothing without the access code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "fkeys/recorder.h"
#include "frame/headless_run.h"

namespace {

using frametest::HeadlessProgram;
using frametest::kExit;
using frametest::kToMainScreen;

bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

class FunctionKeysHeadless : public ::testing::Test {
 protected:
  HeadlessProgram p;
  std::string dump(const std::string& name) {
    return "dump " + (p.dir() / (name + ".txt")).string() + "\n";
  }
  std::string screen(const std::string& name) {
    return HeadlessProgram::read(p.dir() / (name + ".txt"));
  }
};

TEST_F(FunctionKeysHeadless, F4WithoutTheTextFileShowsItsWindow) {
  std::filesystem::remove(p.dir() / "prog" / "DREXA.TXT");
  fkeystest::Recorder viewer((p.dir() / "prog" / "read").string());
  auto r = p.run(std::string(kToMainScreen) + "key f4\nexpect cannot be found.\n" + dump("f4") +
                 "key enter\nexpect Directory Report\n" + kExit);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string s = screen("f4");
  for (const char* line :
       {"The file 'DREXA.TXT' cannot be found.",
        "Make sure it was copied to directory:", "and try this process again..."})
    EXPECT_TRUE(has(s, line)) << line << "\n" << s;
  EXPECT_FALSE(viewer.read().ran);
}

TEST_F(FunctionKeysHeadless, F7BeforeAnyReportNamesTheReportPath) {
  fkeystest::Recorder viewer((p.dir() / "prog" / "read").string());
  auto r = p.run(std::string(kToMainScreen) + "key f7\nexpect cannot be found.\n" + dump("f7") +
                 "key enter\nexpect Directory Report\n" + kExit);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(screen("f7"), "The file 'C:\\DRREPORT.TXT' cannot be found.")) << screen("f7");
}

TEST_F(FunctionKeysHeadless, OutsideProgramsAreNotStartedInAScriptedRun) {
  HeadlessProgram::write(p.dir() / "prog" / "DREXA.TXT", "text\r\n");
  HeadlessProgram::write(p.dir() / "drive" / "DRREPORT.TXT", "report\r\n");
  fkeystest::Recorder viewer((p.dir() / "prog" / "read").string());
  fkeystest::Recorder shell((p.dir() / "shell").string());
  const char* saved = std::getenv("SHELL");
  std::string old = saved ? saved : "";
  ::setenv("SHELL", shell.path().c_str(), 1);
  // Each run comes back to the main screen (F2 proves the loop is alive
  // after each one), and no window reports the program that did not start.
  std::string script = kToMainScreen;
  for (const char* k : {"f4", "f6", "f7"})
    script += std::string("key ") + k + "\nkey f2\nexpect Additional Selections\n" + dump(k) +
              "key enter\nexpect Directory Report\n";
  auto r = p.run(script + kExit);
  if (saved) {
    ::setenv("SHELL", old.c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* k : {"f4", "f6", "f7"}) {
    EXPECT_TRUE(has(screen(k), "F6  - DOS Shell.")) << k;
    EXPECT_FALSE(has(screen(k), "Error")) << k << "\n" << screen(k);
  }
  EXPECT_FALSE(viewer.read().ran);
  EXPECT_FALSE(shell.read().ran);
}

TEST_F(FunctionKeysHeadless, ServiceKeysStayClosedWithoutTheAccessCode) {
  std::string script = kToMainScreen;
  // Each key asks for the access code; an empty entry opens nothing.
  for (const char* k : {"s-f6", "s-f7", "s-f8"})
    script += std::string("key ") + k +
              "\nexpect Doors Access Code\nkey esc\nexpect Directory Report\n";
  script += "key f2\nexpect Additional Selections\n" + dump("f2") + "key enter\n" +
            "expect Directory Report\n";
  auto r = p.run(script + kExit);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string s = screen("f2");
  for (const char* line : {"SF6 - N/A.", "SF7 - N/A.", "SF8 - N/A."})
    EXPECT_TRUE(has(s, line)) << line << "\n" << s;
  EXPECT_FALSE(has(s, "Bypass hard disk test"));
  EXPECT_FALSE(has(s, "Windows Stack"));
}

TEST_F(FunctionKeysHeadless, F1AfterADriveChangeShowsItsTopicThenTheMainScreens) {
  auto r = p.run(std::string(kToMainScreen) + "key right\nkey f1\nexpect Selecting a Drive\n" +
                 dump("first") + "key esc\nexpect Directory Report\nkey f1\n" +
                 "expect The Main Screen\n" + dump("second") + "key esc\n" +
                 "expect Directory Report\n" + kExit);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(screen("first"), "Selecting a Drive")) << screen("first");
  EXPECT_FALSE(has(screen("second"), "Selecting a Drive")) << screen("second");
  EXPECT_TRUE(has(screen("second"), "The Main Screen")) << screen("second");
}

}  // namespace
