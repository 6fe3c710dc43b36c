// Start-up on differently described machines (--machine): the processor,
// DOS version and SHARE refusals, the banner's processor and Windows lines,
// the multitasking and compression warnings.
#include <gtest/gtest.h>

#include <string>

#include "headless_run.h"

namespace {

using frametest::HeadlessProgram;
using frametest::kExit;
using frametest::kToMainScreen;

// Starts the real program on machines described in text and checks which of them it refuses, what
// its banner says and which warnings it shows. A test hands the description to machine() before
// run(), then follows the windows with a script of expect, key and dump lines. The order of the
// windows is part of what is tested, because a script can only go on when the window it expects
// comes up. Banner lines are read from a dump taken while the About window is still open.
bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

TEST(SystemRun, RefusalsEndBeforeAnyWindow) {
  struct Case {
    const char* machine;
    const char* arguments;
    const char* text;
    int status;
  };
  // Both processor refusals give status 9 and name the processor found; the DOS version refusal
  // gives 10.
  const Case cases[] = {
      {"cpu = 80186\n", "", "Requires a 80286 CPU or above!!! (80186)", 9},
      {"cpu = 8086\nfpu = none\n", "", "Requires a 80286 CPU or above!!! (8086)", 9},
      {"dos_version = 4.01\n", "", "Requires DOS version 5.00 or above!!!", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    HeadlessProgram p;
    p.machine(c.machine);
    // There is no key line, so the program must end without waiting for the user.
    auto r = p.run(std::string("expect ") + c.text + "\n", c.arguments);
    EXPECT_EQ(c.status, r.status) << r.err << r.screen;
    EXPECT_FALSE(has(r.screen, "Version 01.36")) << r.screen;  // no About window
  }
}

TEST(SystemRun, OldDosStartsWithMinusV) {
  HeadlessProgram p;
  // The same version is refused with status 10 in the table above. With -V the whole start-up and
  // the normal exit must work.
  p.machine("dos_version = 4.01\n");
  auto r = p.run(std::string(kToMainScreen) + kExit, "-V");
  EXPECT_EQ(0, r.status) << r.err << r.screen;
}

TEST(SystemRun, ShareRefusalWaitsForAKeyAndEndsWithThree) {
  HeadlessProgram p;
  p.machine("share = yes\n");
  // Unlike the processor and version refusals, this one holds the screen until a key is pressed,
  // so the script has to send one.
  auto r = p.run("expect Press any key to exit...\nkey enter\n");
  EXPECT_EQ(3, r.status) << r.err << r.screen;
  EXPECT_TRUE(has(r.screen, "Fatal Error : SHARE.EXE has been installed on this system."))
      << r.screen;
  EXPECT_TRUE(has(r.screen, "REBOOT the system to run this program properly.")) << r.screen;
}

TEST(SystemRun, ShareAsAResidentProgramCountsToo) {
  HeadlessProgram p;
  // SHARE is given here as a resident program instead of by the share setting, and must lead to
  // the same refusal and status.
  p.machine("resident = SHARE\n");
  auto r = p.run("expect Press any key to exit...\nkey enter\n");
  EXPECT_EQ(3, r.status) << r.err << r.screen;
}

TEST(SystemRun, ShareIsBypassedWithMinusSHAndUnderWindows) {
  {
    HeadlessProgram p;
    p.machine("share = yes\n");
    auto r = p.run(std::string(kToMainScreen) + kExit, "-SH");
    EXPECT_EQ(0, r.status) << r.err << r.screen;
  }
  {
    HeadlessProgram p;
    // WIN as a resident is enough to lift the refusal without -SH. WIN alone does not bring up the
    // multitasking warning, so the missing-file window follows the About window directly.
    p.machine("share = yes\nresident = WIN\n");
    auto r = p.run(
        "expect Version 01.36\nkey enter\nexpect .INI file can not be found\n"
        "key enter\nexpect Directory Report\n" +
        std::string(kExit));
    EXPECT_EQ(0, r.status) << r.err << r.screen;
  }
}

TEST(SystemRun, BannerProcessorLines) {
  struct Case {
    const char* machine;
    const char* line;
  };
  // The coprocessor is named for the 80386 but not for the Pentium, even when one is described.
  // The words Genuine Intel disappear when the vendor is given as other.
  const Case cases[] = {
      {"cpu = pentium\nfpu = 80387\ncpu_mhz = 100\n",
       "\u25a0 Pentium-100 Mhz. Genuine Intel CPU detected."},
      {"cpu = 80386\nfpu = 80387\ncpu_mhz = 33\n", "\u25a0 80386/80387-33 Mhz. CPU/FPU detected."},
      {"cpu = 80386\nfpu = none\ncpu_mhz = 25\n", "\u25a0 80386-25 Mhz. CPU detected."},
      {"cpu = pentium\ncpu_vendor = other\ncpu_mhz = 90\n", "\u25a0 Pentium-90 Mhz. CPU detected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    HeadlessProgram p;
    p.machine(c.machine);
    // The dump must come before Enter, which closes the window that holds the banner.
    auto r = p.run("expect Version 01.36\ndump " + (p.dir() / "banner.txt").string() +
                   "\nkey enter\nexpect .INI file can not be found\nkey enter\n"
                   "expect Directory Report\n" +
                   kExit);
    EXPECT_EQ(0, r.status) << r.err << r.screen;
    std::string banner = HeadlessProgram::read(p.dir() / "banner.txt");
    EXPECT_TRUE(has(banner, c.line)) << banner;
    EXPECT_TRUE(has(banner, "DREXA \u25a0 V01.36 \u25a0 ")) << banner;
    EXPECT_TRUE(has(banner, "\u25a0 VGA Video card detected.")) << banner;
  }
}

TEST(SystemRun, WindowsVersionsInTheBanner) {
  struct Case {
    const char* residents;
    const char* devices;
    const char* line;
    bool warning;
  };
  // WIN386 means enhanced mode, and IFSHLP beside it turns 3.1 into 3.11. VMM32 with IFSHLP means
  // Windows 95, whether IFSHLP is a resident or a device. Without WIN386 or VMM32 there is no
  // multitasking warning.
  const Case cases[] = {
      {"WIN WIN386", "", "Running under Windows 3.1 enhanced mode.", true},
      {"WIN WIN386 IFSHLP", "", "Running under Windows 3.11 enhanced mode.", true},
      {"WIN VMM32 IFSHLP", "", "Running under Windows 95.", true},
      {"WIN VMM32", "IFS$HLP$", "Running under Windows 95.", true},  // IFSHLP as a device only
      {"WIN IFSHLP", "",
       "Running under Windows 95 in the MS-DOS mode or windows 3.1 standard mode.", false},
      {"WIN", "", "Running under Windows 3.0 real mode.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.residents);
    HeadlessProgram p;
    std::string machine = std::string("resident = ") + c.residents + "\n";
    // The device line is added only for a text that is not empty, so most cases describe no device
    // at all.
    if (*c.devices) machine += std::string("device = ") + c.devices + "\n";
    p.machine(machine);
    std::string script =
        "expect Version 01.36\ndump " + (p.dir() / "banner.txt").string() + "\nkey enter\n";
    // The warning belongs between the About window and the missing-file window. In the cases
    // without it, an unexpected warning would keep the next expect from being met.
    if (c.warning) script += "expect Multitasking environments such as windows\nkey enter\n";
    script += "expect .INI file can not be found\nkey enter\nexpect Directory Report\n";
    auto r = p.run(script + kExit);
    EXPECT_EQ(0, r.status) << r.err << r.screen;
    EXPECT_TRUE(has(HeadlessProgram::read(p.dir() / "banner.txt"), c.line));
  }
}

TEST(SystemRun, ExitNowInTheMultitaskingWarningEndsWithTwo) {
  HeadlessProgram p;
  p.machine("resident = WIN VMM32 IFSHLP\n");
  // Key right moves to the exit button before Enter takes it. The run ends with status 2 and never
  // reaches the missing-file window.
  auto r = p.run("expect Version 01.36\nkey enter\nexpect eratic manner.\nkey right\nkey enter\n");
  EXPECT_EQ(2, r.status) << r.err << r.screen;
  EXPECT_FALSE(has(r.screen, "eratic manner.")) << r.screen;  // the user's screen is back
}

TEST(SystemRun, CompressionDriverWarning) {
  // The driver may be found as a resident program or as a device. The doubled backslash keeps \x05
  // as four plain characters in the description, so no control byte is written there by the C++
  // compiler.
  const char* machines[] = {"resident = DBLSPACE\n", "resident = DRVSPACE\n",
                            "device = \\x05DBLSPAC 0000\n", "device = \\x05DRVSPAC 0000\n"};
  for (const char* machine : machines) {
    SCOPED_TRACE(machine);
    HeadlessProgram p;
    p.machine(machine);
    // This warning comes after the missing-file window, while the multitasking warning comes
    // before it.
    auto r = p.run(
        "expect Version 01.36\nkey enter\nexpect .INI file can not be found\n"
        "key enter\nexpect importance when using disk compression.\nkey enter\n"
        "expect Directory Report\n" +
        std::string(kExit));
    EXPECT_EQ(0, r.status) << r.err << r.screen;
  }
}

}  // namespace
