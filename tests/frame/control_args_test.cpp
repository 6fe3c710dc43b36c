// The control-argument scan and the values of -Pn, -In and +Rn, over the
// settings record, with the settings file's values underneath.
#include "frame/control_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/settings.h"
#include "frame/settings_file.h"
#include "frame/startup.h"
#include "warning_recorder.h"

namespace {

using frame::ControlSettings;
using frametest::warnings;

// Mutable argv as DOS passes it: argv[0] the program path.
struct Args {
  // The strings own the characters and argv points into them. Moving an Args hands over both
  // vectors' storage, so the pointers stay valid; a copy would still point into the source's
  // strings.
  std::vector<std::string> text;
  std::vector<char*> argv;
  explicit Args(std::vector<std::string> a) : text(std::move(a)) {
    // The program path goes in before any pointer is taken, because inserting shifts or
    // reallocates the strings.
    text.insert(text.begin(), "D:\\DREXA.EXE");
    for (auto& s : text) argv.push_back(s.data());
    // The closing null follows the C convention for argv and is not part of argc().
    argv.push_back(nullptr);
  }
  int argc() const { return int(text.size()); }
};

class ControlArgs : public ::testing::Test {
 protected:
  void SetUp() override { frame::reset_settings(); }
  // Runs the two stages in order: the scan, then the values of the numbered switches. After an
  // unrecognised switch the second stage is skipped, so such a run shows only what the scan itself
  // stored.
  frame::SwitchScan parse(std::vector<std::string> a) {
    Args args(std::move(a));
    frame::SwitchScan scan = frame::scanswitches(args.argc(), args.argv.data());
    if (!scan.unrecognised) frame::applyswitchvalues(scan);
    // Keeps the argument strings alive, at the same addresses, until the next parse.
    last_ = std::move(args);
    return scan;
  }
  frametest::WarningRecorder recorder;
  Args last_{{}};
};

struct SwitchCase {
  const char* arg;
  // A pointer to member lets one table check different fields. They are 8 bits wide, so an
  // expected value must lie in 0-255.
  uint8_t frame::ControlSettingsRecord::*field;
  int expect;
};

TEST_F(ControlArgs, EachSwitchSetsItsField) {
  using R = frame::ControlSettingsRecord;
  // Each row checks one field, so a switch that sets two, such as +SV1, takes two rows. Rows such
  // as +LX and +ME expect 0: the scan accepts the switch but leaves that field alone.
  const SwitchCase cases[] = {
      {"+G", &R::GREENMODE, 1},
      {"+LB", &R::LOWINTENSITYBACKGROUND, 1},
      {"+LF", &R::LOWINTENSITYFOREGROUND, 1},
      {"+LX", &R::LOWINTENSITYBACKGROUND, 0},
      {"+MEM", &R::OPTIMIZEMEMORY, 1},
      {"+ME", &R::OPTIMIZEMEMORY, 0},
      {"+P", &R::POPUP, 1},
      {"+POLY1234", &R::POPUP, 1},
      {"+SX", &R::POPUP, 1},
      {"+S", &R::POPUP, 1},
      {"+SV1", &R::BIOSVIDEO, 1},
      {"+SV1", &R::OPTIMIZEMEMORY, 1},
      {"+SV2", &R::BIOSVIDEO, 2},
      {"+SV3", &R::BIOSVIDEO, 0},
      {"+SV3", &R::POPUP, 0},
      {"+VC", &R::VIDEOCACHE, 1},
      {"+VX", &R::VIDEOCACHE, 0},
      {"-32", &R::BIT32DISABLE, 1},
      {"-?", &R::SHOWUSAGE, 1},
      {"-A", &R::INTENSITYRESET, 1},
      {"-B", &R::TYPEMATIC, 1},
      {"-H", &R::BYPASSHARDDISK, 1},
      {"-H", &R::LOWMEMORYBYPASS, 1},  // -H alone also skips the free-memory test
      {"-L", &R::LOWMEMORYBYPASS, 1},
      {"-NM", &R::NOMOUSE, 1},
      {"-NDF", &R::NOCOMBINE, 1},
      {"-SH", &R::BYPASSSHARE, 1},
      {"-V", &R::BYPASSDOSVERSION, 1},
      {"-VSB1", &R::VIDEOSETBACK, 1},
      {"-VSB1", &R::BYPASSDOSVERSION, 0},
      {"-VS", &R::BYPASSDOSVERSION, 0},
      {"-VXB", &R::BYPASSDOSVERSION, 0},
      {"-VX", &R::BYPASSDOSVERSION, 1},
      {"-nm", &R::NOMOUSE, 1},  // upper-cased first
      {"-D12", &R::debuglevel, 12},
      {"-DX", &R::debuglevel, 0},
      {"-D300", &R::debuglevel, 44},  // low 8 bits
      {"-P3", &R::PRIORITY, 3},
      {"-p3", &R::PRIORITY, 3},
      {"-I0", &R::SECURITY, 0},
      {"-I1", &R::SECURITY, 1},
      {"+R3", &R::RESOLUTION, 3},
      {"C:", &R::POPUP, 0},  // bare words are ignored
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.arg);
    // SetUp runs once for the whole table, so each row resets for itself. Otherwise the POPUP set
    // by the +S row could still be on when the +SV3 row expects 0.
    frame::reset_settings();
    warnings().clear();
    frame::SwitchScan scan = parse({c.arg});
    EXPECT_FALSE(scan.unrecognised);
    EXPECT_EQ(c.expect, ControlSettings.*c.field);
    EXPECT_TRUE(warnings().empty());
  }
}

TEST_F(ControlArgs, UnrecognisedSwitchesStopTheScan) {
  // Several of these are near misses of valid switches: -NE beside -NM, -31 beside -32, and -R3,
  // where the resolution switch takes a plus.
  const char* bad[] = {"-NE", "-R3", "-3", "-31", "+X", "+", "-", "-Z", "-N"};
  for (const char* arg : bad) {
    SCOPED_TRACE(arg);
    frame::reset_settings();
    frame::SwitchScan scan = parse({"+G", arg, "-A"});
    EXPECT_TRUE(scan.unrecognised);
    // An index into argv: 0 is the program path, 1 is +G and 2 is the bad switch.
    EXPECT_EQ(2, scan.stopped_at);
    EXPECT_EQ(1, ControlSettings.GREENMODE);       // set before the bad one
    EXPECT_EQ(0, ControlSettings.INTENSITYRESET);  // the scan stopped
  }
}

TEST_F(ControlArgs, OutOfRangeValuesWarnAndFallBackToTheDefault) {
  parse({"-P9"});
  EXPECT_EQ(1, ControlSettings.PRIORITY);
  ASSERT_EQ(1u, warnings().size());
  EXPECT_EQ(
      "Warning : Memory priority must be in the range 1-6\nYou have entered -P9, the priority "
      "will be set to\nit's default value. Please enter -? for a full list\nof control "
      "arguments.\n",
      warnings()[0]);

  frame::reset_settings();
  warnings().clear();
  parse({"-I5"});
  EXPECT_EQ(1, ControlSettings.SECURITY);
  ASSERT_EQ(1u, warnings().size());
  EXPECT_EQ(
      "Warning : Memory security must be in the range 0-1\nYou have entered -I5, the security "
      "level will be\nset to it's default value. Please enter -? for a\nfull list of control "
      "arguments.\n",
      warnings()[0]);

  frame::reset_settings();
  warnings().clear();
  parse({"+R9"});
  // The default resolution is 0, which is outside the 1-6 that can be entered.
  EXPECT_EQ(0, ControlSettings.RESOLUTION);
  ASSERT_EQ(1u, warnings().size());
  EXPECT_EQ(
      "Warning : Video resolution must be in the range 1-6\nYou have entered +R9, the video "
      "resolution will be\nset to it's default value. Please enter -? for a full\nlist of "
      "control arguments.\n",
      warnings()[0]);

  // A switch without its digit reads the terminator: 0 - '0' as an 8-bit value.
  frame::reset_settings();
  warnings().clear();
  parse({"-P"});
  EXPECT_EQ(1, ControlSettings.PRIORITY);
  ASSERT_EQ(1u, warnings().size());
  // The terminator is 0 and '0' is 48, so the difference is -48, which wraps to 256 - 48 = 208.
  EXPECT_NE(std::string::npos, warnings()[0].find("You have entered -P208,"));
}

TEST_F(ControlArgs, CommandLineOverTheSettingsFile) {
  const std::string ini =
      "[MEMORY]\n/PRIORITY=2;\n[VIDEO]\n/POPUP=1;\n/BIOSVIDEO=1;\n[MOUSE]\n/NOMOUSE=1;\n";
  // Loads the file's values onto fresh settings, since the switches must be applied over them.
  // Warnings are cleared before the file is read, so a later check for none covers the file as
  // well as the switches.
  auto read_ini = [&] {
    frame::reset_settings();
    warnings().clear();
    frame::readsettings_text(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ini.data()), ini.size()));
  };
  read_ini();
  parse({"-P5"});
  EXPECT_EQ(5, ControlSettings.PRIORITY);
  read_ini();
  parse({"-P9"});
  EXPECT_EQ(1, ControlSettings.PRIORITY);  // the default, not the file's 2
  read_ini();
  parse({"+R5"});  // no conflict rule on the command line
  EXPECT_EQ(5, ControlSettings.RESOLUTION);
  EXPECT_TRUE(warnings().empty());
  read_ini();
  parse({"-A"});  // flags from the file stay on
  EXPECT_EQ(1, ControlSettings.POPUP);
  EXPECT_EQ(1, ControlSettings.NOMOUSE);
  // Without a -P switch the value stage leaves the file's priority alone.
  EXPECT_EQ(2, ControlSettings.PRIORITY);
}

TEST_F(ControlArgs, SlashArguments) {
  Args a({"/b", "-A", "/X", "/"});
  EXPECT_EQ(2, frame::scanslashargs(a.argc(), a.argv.data()));
  EXPECT_EQ(1, ControlSettings.KEYCLICK);
  // The upper-casing is done in place through argv, so it shows in the strings that argv points
  // into.
  EXPECT_EQ("/B", a.text[1]);
  EXPECT_EQ("/X", a.text[3]);
}

TEST_F(ControlArgs, JoinedArgumentsAreCutToTheBlock) {
  Args a({"/X", "-NE", "C:"});
  char out[80];
  frame::joinarguments(a.argc(), a.argv.data(), out, int(sizeof out));
  // The program path is left out, and a space follows each argument, the last one included.
  EXPECT_STREQ("/X -NE C: ", out);
  Args b({std::string(50, 'A'), std::string(50, 'B')});
  frame::joinarguments(b.argc(), b.argv.data(), out, int(sizeof out));
  // The full text would need 50 + 1 + 50 + 1 = 102 characters. The 80-byte block holds 79 and the
  // terminator, so 28 of the B's remain after the A's and the space.
  EXPECT_EQ(79u, std::string(out).size());
  EXPECT_EQ(std::string(50, 'A') + " " + std::string(28, 'B'), std::string(out));
}

}  // namespace
