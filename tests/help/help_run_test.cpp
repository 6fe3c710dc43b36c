// F1 in the real program under --script: the main-menu page over the main
// screen and back; a damaged or missing help file gives its window and the
// program goes on and ends normally; the page of a screen's own topic.
#include "frame/headless_run.h"

namespace {

using frametest::kExit;
using frametest::kToMainScreen;

TEST(HelpRun, F1OnTheMainScreenShowsTheMainMenuPage) {
  frametest::HeadlessProgram p;
  auto r = p.run(std::string(kToMainScreen) +
                 "key f1\nexpect The Main Screen\nexpect Alt+L  Analyze\n"
                 "dump " +
                 (p.dir() / "page.txt").string() +
                 "\n"
                 "key enter\nexpect Directory Report\n" +
                 kExit);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string page = frametest::HeadlessProgram::read(p.dir() / "page.txt");
  EXPECT_NE(page.find(" Help "), std::string::npos) << page;
  EXPECT_NE(page.find("Back"), std::string::npos) << page;
  // Back gives the main screen again, with no trace of the page.
  EXPECT_EQ(r.screen.find("The Main Screen"), std::string::npos) << r.screen;
}

TEST(HelpRun, TheHelpOfAScreenItsOwnTopic) {
  frametest::HeadlessProgram p;
  // The question of Disk Information belongs to topic 5; the right button
  // opens help as F1 does.
  auto r = p.run(std::string(kToMainScreen) +
                 "key alt+d\nexpect have data gathered?\nkey f1\nexpect number of FATs\n"
                 "key enter\nexpect have data gathered?\nkey right\nkey enter\n"
                 "expect Directory Report\n" +
                 kExit);
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
}

TEST(HelpRun, ADamagedHelpFileGivesItsWindow) {
  struct Case {
    const char* what;
    int cut;     // bytes kept (-1: all)
    int change;  // a byte to change (-1: none)
    const char* message;
  } cases[] = {
      {"damaged", -1, 100, "The help system records are corrupted."},
      {"truncated", 300, -1, "The help system records are corrupted."},
      {"missing", 0, -1, "Unable to open help system file for reading."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frametest::HeadlessProgram p;
    auto path = p.dir() / "prog" / "DREXA.HLP";
    std::string file = frametest::HeadlessProgram::read(path);
    ASSERT_GT(file.size(), 400u);
    if (c.change >= 0) file[size_t(c.change)] ^= 0x40;
    if (c.cut > 0) file.resize(size_t(c.cut));
    if (c.cut == 0)
      std::filesystem::remove(path);
    else
      frametest::HeadlessProgram::write(path, file);
    auto r = p.run(std::string(kToMainScreen) + "key f1\nexpect " + c.message +
                   "\nkey enter\nexpect Directory Report\n"
                   // The next F1 tries again and fails the same way.
                   "key f1\nexpect " +
                   c.message + "\nkey enter\nexpect Directory Report\n" + kExit);
    EXPECT_EQ(r.status, 0) << r.err << r.screen;
  }
}

}  // namespace
