// The service keys in the real program under the headless script runner: the
// day's code typed in lower case opens the windows stack on Shift+F7, then
// Shift+F6 opens the service menu without asking; the menu's debug level and
// frame style reach the later screens, and the program file is left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <string>

#include "frame/access_code.h"
#include "frame/headless_run.h"

namespace {

using frametest::HeadlessProgram;
using frametest::kExit;
using frametest::kToMainScreen;

bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

uint16_t dos_today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  return frame::packdosdate(unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1),
                            unsigned(t.tm_mday));
}

TEST(ServiceKeysHeadless, TheDaysCodeOpensTheKeysAndTheMenuSetsLaterScreens) {
  HeadlessProgram p;
  auto exe = p.dir() / "prog" / "drexa";
  ASSERT_EQ(std::system(("touch -d '2001-02-03 10:20:30' '" + exe.string() + "'").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);
  std::string original = HeadlessProgram::read(exe);

  constexpr uint16_t kStamp = (2001 - 1980) << 9 | 2 << 5 | 3;
  std::string code = frame::buildaccesscode(kStamp, dos_today()).text;
  std::string lower = code;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto dump = [&](const char* name) { return "dump " + (p.dir() / name).string() + "\n"; };
  auto screen = [&](const char* name) { return HeadlessProgram::read(p.dir() / name); };

  std::string script =
      std::string(kToMainScreen) +
      // Shift+F7 first: the code, then the windows stack at once.
      "key s-f7\nexpect Doors Access Code\ntype " + lower + "\n" + "expect Length: 11\n" +
      dump("entry.txt") + "key enter\n" + "expect Windows Stack\n" + dump("stack.txt") + "key x\n" +
      "expect Directory Report\n" +
      // Shift+F6 without asking: Debug 12, Lines 4, Enter.
      "key s-f6\nexpect All the doors are open...\n" + dump("menu.txt") +
      "key alt+d\nexpect Debug Flag\ntype 12\nkey enter\n" + "expect All the doors are open...\n" +
      "key alt+l\nexpect Border Lines\ntype 4\nkey enter\n" + "expect All the doors are open...\n" +
      dump("menu2.txt") + "key enter\nexpect Directory Report\n" +
      // The later screens.
      "key f2\nexpect Additional Selections\n" + dump("f2.txt") +
      "key enter\nexpect Directory Report\n" + "key s-f8\nexpect Debug flag\n" + dump("sf8.txt") +
      "key x\n" + "expect Directory Report\n";
  auto r = p.run(script + kExit);
  ASSERT_EQ(r.status, 0) << r.err << r.screen;

  std::string entry = screen("entry.txt");
  EXPECT_TRUE(has(entry, "Enter valid access code.")) << entry;
  EXPECT_TRUE(has(entry, "[***********")) << entry;
  EXPECT_FALSE(has(entry, lower.substr(3))) << entry;
  EXPECT_TRUE(has(screen("stack.txt"), "Windows Stack"));

  std::string menu = screen("menu.txt");
  EXPECT_FALSE(has(menu, "Doors Access Code"));
  for (const char* line :
       {"Greetings", "D1  - General.", "D10 - Enable window line analysis display."})
    EXPECT_TRUE(has(menu, line)) << line << "\n" << menu;
  std::string menu2 = screen("menu2.txt");
  // The values above NE, Debug, X and Lines: Lines 4 is frame style 3.
  EXPECT_TRUE(has(menu2, "0            12           0            3")) << menu2;
  EXPECT_TRUE(has(menu2, "\u2588\u2588\u2588\u2588\u2588")) << menu2;  // solid frame

  std::string f2 = screen("f2.txt");
  EXPECT_TRUE(has(f2, "SF6 - Special debug menu.")) << f2;
  EXPECT_TRUE(has(f2, "\u2588\u2588\u2588")) << f2;  // every later frame solid
  std::string sf8 = screen("sf8.txt");
  EXPECT_TRUE(has(sf8, "(-D)          Debug flag..............................: 12")) << sf8;
  EXPECT_TRUE(has(sf8, "(..)          ........................................: 1")) << sf8;

  // The program file keeps its bytes and its stamp.
  struct stat after {};
  ASSERT_EQ(::stat(exe.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_TRUE(HeadlessProgram::read(exe) == original);
}

}  // namespace

namespace {

// The service code in the real program: the default without a settings file,
// the one of DREXA.INI's /SERVICECODE= when it has one (and then the default
// no longer opens the keys).
TEST(ServiceKeysHeadless, TheServiceCodeIsTheSettingsOneOrTheDefault) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no settings file
    const char* typed;
    bool opens;
  } cases[] = {
      {"default code, no file", nullptr, "kdv1p9", true},
      {"code from the file", "[MISC]\n/SERVICECODE=Zq7W3x;\n", "zq7w3x", true},
      {"default code, the file has another", "[MISC]\n/SERVICECODE=Zq7W3x;\n", "kdv1p9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessProgram p;
    std::string start = kToMainScreen;
    if (c.settings) {
      p.settings(c.settings);
      start = "expect Version 01.36\nkey enter\nexpect Directory Report\n";
    }
    auto after = p.dir() / "after.txt";
    std::string script = start + "key s-f6\nexpect Doors Access Code\ntype " + c.typed +
                         "\nkey enter\n" + (c.opens ? "expect Date Code\nkey esc\n" : "") +
                         "expect Directory Report\ndump " + after.string() + "\n" + kExit;
    auto r = p.run(script);
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    // A wrong code closes the entry and opens nothing.
    EXPECT_FALSE(has(HeadlessProgram::read(after), "Date Code"));
  }
}

}  // namespace
