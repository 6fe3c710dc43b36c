// The settings-file reader over file texts: sections, keys, values, ranges,
// conflicts and the malformed forms that end the reading.
#include "frame/settings_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/settings.h"
#include "frame/startup.h"
#include "warning_recorder.h"

namespace {

using frame::ControlSettings;
using frametest::warnings;

// Feeds settings texts straight from memory to the reader and checks what lands in the global
// ControlSettings record, in frame::startup and in the recorded warnings. SetUp clears both
// records once per test, so tests that read several independent texts reset the settings
// themselves, and clear the warnings where they count them. Many cases place a harmless entry
// after the one under test: whether it takes effect tells if the reader went on or stopped.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    frame::reset_settings();
    frame::reset_startup();
  }
  // The span only views the bytes of text, which stay alive for the duration of the call. The
  // length is passed along, so the reader gets no terminator to rely on.
  void read(const std::string& text) {
    frame::readsettings_text(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // Being a member, it is built anew for each test before SetUp runs. The tests look at the
  // messages through warnings(), not through this object.
  frametest::WarningRecorder recorder;
};

TEST_F(SettingsFile, DefaultsWithoutAnyFile) {
  using R = frame::ControlSettingsRecord;
  // Pointers to members let one loop check all the byte fields that start at 0. PRIORITY and
  // SECURITY are among them, although an out-of-range value later sets them to 1, so 0 here is
  // their state before any entry is read.
  uint8_t R::*const fields[] = {&R::LOWMEMORYBYPASS,
                                &R::BYPASSDOSVERSION,
                                &R::BYPASSHARDDISK,
                                &R::PRIORITY,
                                &R::SECURITY,
                                &R::debuglevel,
                                &R::SHOWUSAGE,
                                &R::INTENSITYRESET,
                                &R::NOMOUSE,
                                &R::BYPASSSHARE,
                                &R::VIDEOCACHE,
                                &R::BIT32DISABLE,
                                &R::TYPEMATIC,
                                &R::GREENMODE,
                                &R::OPTIMIZEMEMORY,
                                &R::BIOSVIDEO,
                                &R::VIDEOSETBACK,
                                &R::NORAINBOW,
                                &R::NOCROSS,
                                &R::NOCOMBINE,
                                &R::RESOLUTION,
                                &R::POPUP,
                                &R::KEYCLICK,
                                &R::LOWINTENSITYBACKGROUND,
                                &R::LOWINTENSITYFOREGROUND,
                                &R::DEFAULTVIEWERUSE,
                                &R::EXPANDEXE,
                                &R::EXTRACTEHS,
                                &R::DOORSOPEN,
                                &R::NODRIVEEXCLUSION,
                                &R::ALTERNATECRC};
  for (auto field : fields) EXPECT_EQ(0, ControlSettings.*field);
  // The two sound switches are the exceptions: they start switched on, and a file has to set them
  // to 0 to silence them.
  EXPECT_EQ(1, ControlSettings.SOUNDONERROR);
  EXPECT_EQ(1, ControlSettings.SOUNDONCOMPLETE);
  EXPECT_EQ(0u, ControlSettings.CUSTOMPOLY);
  EXPECT_STREQ("", ControlSettings.DEFAULTVIEWER);
  EXPECT_STREQ("KDV1P9", ControlSettings.SERVICECODE.data());
}

TEST_F(SettingsFile, ExampleFileSelectsResolutionPopupAndViewer) {
  // A ";" closes a value, so two entries can share a line, and ">" starts a comment that runs to
  // the line's end. The comment must not swallow the [MISC] header on the next line.
  read(
      "[VIDEO]\r\n/RESOLUTION=3; /POPUP=1; > fast windows\r\n[MISC]\r\n"
      "/DEFAULTVIEWER=C:\\DOS\\EDIT.COM;\r\n");
  EXPECT_EQ(3, ControlSettings.RESOLUTION);
  EXPECT_EQ(1, ControlSettings.POPUP);
  EXPECT_STREQ("C:\\DOS\\EDIT.COM", ControlSettings.DEFAULTVIEWER);
  // Storing a viewer path also raises this flag; the file has no separate entry for it.
  EXPECT_EQ(1, ControlSettings.DEFAULTVIEWERUSE);
  EXPECT_EQ(1, frame::startup.settingsfilevalid);
}

// One text and one field to look at afterwards. The warning count is exact, so a case with 0 also
// proves that the reader stayed silent.
struct FieldCase {
  const char* text;
  uint8_t frame::ControlSettingsRecord::*field;
  int expect;
  int warnings;
};

TEST_F(SettingsFile, ValuesRangesAndWarnings) {
  using R = frame::ControlSettingsRecord;
  // Numbers are cut to 8 bits before the range check: 262 is 256 + 6, so it passes as 6 without a
  // warning, while 7 is refused. Some entries set a second field, which is why /BIOSVIDEO=2 and
  // /LOWINTENSITYFOREGROUND=1 are also checked through another member. A refused value gives the
  // key's default, which is 1 for PRIORITY, SECURITY and SOUNDONCOMPLETE. Unknown sections are
  // skipped silently, but a known section holding a foreign key draws a warning.
  const FieldCase cases[] = {
      {"[VIDEO]\n/RESOLUTION=7;", &R::RESOLUTION, 0, 1},
      {"[VIDEO]\n/RESOLUTION=262;", &R::RESOLUTION, 6, 0},  // low 8 bits
      {"[VIDEO]\n/RESOLUTION= 2 ;", &R::RESOLUTION, 2, 0},  // blanks skipped
      {"[VIDEO]\n/RESOLUTION=-1;", &R::RESOLUTION, 1, 0},   // the sign is not a digit
      {"[VIDEO]\n/POPUP=;", &R::POPUP, 0, 0},               // no digit: unchanged
      {"[VIDEO]\n/POPUP=1;\n/POPUP=;", &R::POPUP, 1, 0},
      {"[VIDEO]\n/POPUP=2;", &R::POPUP, 0, 1},
      {"[video]\n/POPUP=1;", &R::POPUP, 0, 0},          // case matters
      {"[VIDEO]\n/BIOSVIDEO=2;", &R::BIOSVIDEO, 2, 0},  // 0-2 accepted
      {"[VIDEO]\n/BIOSVIDEO=2;", &R::OPTIMIZEMEMORY, 1, 0},
      {"[VIDEO]\n/BIOSVIDEO=3;", &R::BIOSVIDEO, 0, 1},
      {"[VIDEO]\n/LOWINTENSITYFOREGROUND=1;", &R::LOWINTENSITYBACKGROUND, 1, 0},
      {"[MEMORY]\n/PRIORITY=0;", &R::PRIORITY, 1, 1},
      {"[MEMORY]\n/PRIORITY=2;", &R::PRIORITY, 2, 0},
      {"[MEMORY]\n/SECURITY=5;", &R::SECURITY, 1, 1},
      {"[MEMORY]\n/32BITDISABLE=1;", &R::BIT32DISABLE, 1, 0},
      {"[SOUND]\n/SOUNDONERROR=0;", &R::SOUNDONERROR, 0, 0},
      {"[SOUND]\n/SOUNDONCOMPLETE=9;", &R::SOUNDONCOMPLETE, 1, 1},
      {"[MOUSE]\n/NOMOUSE=1;", &R::NOMOUSE, 1, 0},
      {"[GENERAL TESTING]\n/NOCROSS=1;", &R::NOCROSS, 1, 0},
      {"[MISC]\n/GREENMODE=1; /TYPEMATIC=1;", &R::TYPEMATIC, 1, 0},
      {"[SOUND]\n/NOMOUSE=1;", &R::NOMOUSE, 0, 1},  // key of another section
      {"[OTHER]\n/POPUP=1;\n[VIDEO]\n/RESOLUTION=2;", &R::POPUP, 0, 0},
      {"[OTHER]\n/POPUP=1;\n[VIDEO]\n/RESOLUTION=2;", &R::RESOLUTION, 2, 0},
      {"> [VIDEO]\n/POPUP=1;", &R::POPUP, 0, 0},  // header inside a comment
      {"[VIDEO]\n> /POPUP=1;\n/RESOLUTION=1;", &R::POPUP, 0, 0},
      {"[VIDEO]\r/POPUP=1;", &R::POPUP, 1, 0},                      // CR alone ends a line
      {"[VIDEO]\n/POPUP=1;\n[VIDEO]\n/POPUP=0;", &R::POPUP, 0, 0},  // later entries win
      {"[VIDEO]\n/RESOLUTION=2;\n/POPUP=1", &R::RESOLUTION, 2, 0},  // last ";" missing
      {"[VIDEO]\n/RESOLUTION=2;\n/POPUP=1", &R::POPUP, 0, 0},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.text);
    // SetUp ran only once for the whole table, so without this reset a value set by one case would
    // still be there in the next.
    frame::reset_settings();
    warnings().clear();
    read(c.text);
    EXPECT_EQ(c.expect, ControlSettings.*c.field);
    EXPECT_EQ(size_t(c.warnings), warnings().size());
  }
}

TEST_F(SettingsFile, RangeWarningTexts) {
  // Four bad values in one text show that a refused value does not stop the reading and that the
  // warnings come in file order. The comparisons are exact, down to the line breaks inside the
  // messages.
  read("[VIDEO]\n/RESOLUTION=7;\n/POPUP=4;\n[MEMORY]\n/PRIORITY=0;\n/SECURITY=3;\n");
  // The assertion ends the test on a wrong count, so the indexing below never reaches past the end
  // of the list.
  ASSERT_EQ(4u, warnings().size());
  EXPECT_EQ(
      "INI File Warning : The /RESOLUTION=n; n=value must be\nin the range of 0-6, "
      "(0=Default).\nYou have set /RESOLUTION=7, in DREXA.INI file.\nThe default value will be "
      "used.\nPlease enter -? for a full\nlist of control arguments.\n",
      warnings()[0]);
  EXPECT_EQ(
      "INI File Warning : The value of /POPUP= must be\nin the range 0-1, (0=Default).\nYou have "
      "set /POPUP=4, in DREXA.INI file.\nThe default value will be used.\nPlease enter -? for a "
      "full\nlist of control arguments.\n",
      warnings()[1]);
  EXPECT_EQ(
      "INI File Warning : The value of /PRIORITY= must be\nin the range 1-2, (1=Default).\nYou "
      "have set /PRIORITY=0, in DREXA.INI file.\nThe default value will be used.\nPlease enter "
      "-? for a full\nlist of control arguments.\n",
      warnings()[2]);
  EXPECT_EQ(
      "INI File Warning : The value of /SECURITY= must be\nin the range 0-1, (1=Default).\nYou "
      "have set /SECURITY=3, in DREXA.INI file.\nThe default value will be used.\nPlease enter "
      "-? for a full\nlist of control arguments.\n",
      warnings()[3]);
}

TEST_F(SettingsFile, ResolutionAndBiosVideoConflictInBothOrders) {
  // Resolution 5 cannot go with BIOS video, and BIOS video wins whichever entry comes first: the
  // resolution falls back to 0 while BIOSVIDEO and the OPTIMIZEMEMORY it switches on stay set.
  read("[VIDEO]\n/BIOSVIDEO=1;\n/RESOLUTION=5;\n");
  EXPECT_EQ(0, ControlSettings.RESOLUTION);
  EXPECT_EQ(1, ControlSettings.BIOSVIDEO);
  EXPECT_EQ(1, ControlSettings.OPTIMIZEMEMORY);
  ASSERT_EQ(1u, warnings().size());
  EXPECT_EQ(
      "INI File Error : /RESOLUTION=5; and /BIOSVIDEO=x\ncan not coexist in the DREXA.INI file. "
      "Try changing\n/RESOLUTION=5 to /RESOLUTION=3; or less, or remove\nthe /BIOSVIDEO "
      "argument from the DREXA.INI file.\nThe default value will be used for resolution.\n",
      warnings()[0]);

  frame::reset_settings();
  warnings().clear();
  // In this order the conflict is met at the /BIOSVIDEO entry. The outcome is the same, but the
  // message gains one more piece of advice, to set /BIOSVIDEO=0, so the two texts are not
  // interchangeable.
  read("[VIDEO]\n/RESOLUTION=5;\n/BIOSVIDEO=1;\n");
  EXPECT_EQ(0, ControlSettings.RESOLUTION);
  EXPECT_EQ(1, ControlSettings.BIOSVIDEO);
  EXPECT_EQ(1, ControlSettings.OPTIMIZEMEMORY);
  ASSERT_EQ(1u, warnings().size());
  EXPECT_EQ(
      "INI File Error : /RESOLUTION=5; and /BIOSVIDEO=x\ncan not coexist in the DREXA.INI file. "
      "Try changing\n/RESOLUTION=5 to /RESOLUTION=3; or less, or remove\nthe /BIOSVIDEO "
      "argument from the DREXA.INI file,\nor set /BIOSVIDEO=0; in DREXA.INI.\nThe default value "
      "will be used for resolution.\n",
      warnings()[0]);

  frame::reset_settings();
  warnings().clear();
  read("[VIDEO]\n/RESOLUTION=3;\n/BIOSVIDEO=1;\n");  // 80 x 50 goes with standard video
  EXPECT_EQ(3, ControlSettings.RESOLUTION);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SettingsFile, ExtraSwitchNamesKeyAndSectionAndReadingGoesOn) {
  // An unknown key is reported and its value skipped, unlike a malformed one, which ends the
  // reading. POPUP between the two bad keys and the second warning after them show that both
  // entries and sections are still followed.
  read("[VIDEO]\n/FOO=1;\n/POPUP=1;\n[MISC]\n/BAR=2;\n");
  EXPECT_EQ(1, ControlSettings.POPUP);
  ASSERT_EQ(2u, warnings().size());
  EXPECT_EQ(
      "INI File Warning : Extra switch specified:\n\nFOO\n\nin the VIDEO section of the "
      "initializing file.\nThe preceding line should be removed from the\n.INI file. Please "
      "enter -? for a full list of\ncontrol arguments.\n",
      warnings()[0]);
  // The message spells this section with a full stop, although the header in the file is plain
  // [MISC].
  EXPECT_NE(std::string::npos, warnings()[1].find("\n\nBAR\n\nin the MISC. section"));
}

TEST_F(SettingsFile, ViewerPathKeepsBlanksDropsCommentAndIsCut) {
  // The path ends at the ";", so the blank and the comment behind it are not part of the value. A
  // viewer that cannot be found is only warned about: the path is stored and its use flag set all
  // the same.
  read("[MISC]\n/DEFAULTVIEWER=C:\\BIN\\VIEW.EXE; > my viewer\n");
  EXPECT_STREQ("C:\\BIN\\VIEW.EXE", ControlSettings.DEFAULTVIEWER);
  ASSERT_EQ(1u, warnings().size());  // no such file on this machine
  EXPECT_EQ(
      "INI File Warning : The file specifi"
      "cation of /DEFAULTVIEWER=\ndoes not exist, you have set "
      "/DEFAULTVIEWER=C:\\BIN\\VIEW.EXE,\nin DREXA.INI file. This viewer will be used.\nPlease "
      "enter -? for a full list of control arguments.\n",
      warnings()[0]);
  EXPECT_EQ(1, ControlSettings.DEFAULTVIEWERUSE);

  frame::reset_settings();
  // Blanks before and after the path are kept as part of it, whereas the number reader skips them.
  read("[MISC]\n/DEFAULTVIEWER= C:\\MY VIEW.EXE ;\n");
  EXPECT_STREQ(" C:\\MY VIEW.EXE ", ControlSettings.DEFAULTVIEWER);

  frame::reset_settings();
  read("[MISC]\n/DEFAULTVIEWER=;\n");  // nothing read: nothing stored
  EXPECT_EQ(0, ControlSettings.DEFAULTVIEWERUSE);

  frame::reset_settings();
  // Only the first 79 of the 200 characters are stored. The other 121 must still be consumed up to
  // the ";", or they would be taken for the next entry and GREENMODE would be lost.
  std::string longpath(200, 'X');
  read("[MISC]\n/DEFAULTVIEWER=" + longpath + ";\n/GREENMODE=1;\n");
  EXPECT_EQ(79u, std::strlen(ControlSettings.DEFAULTVIEWER));
  EXPECT_EQ(1, ControlSettings.GREENMODE);  // the rest of the value was read and dropped
}

// The service code: six visible characters, upper-cased; anything else keeps
// the code and warns without repeating the value; an empty value changes nothing.
TEST_F(SettingsFile, ServiceCodeSetsSixCharactersOrKeepsTheCode) {
  // Blanks count as characters here and are not trimmed, so " AB12C" has the right length and is
  // still refused. Upper-casing touches letters only: "#k-9z!" becomes "#K-9Z!".
  struct Case {
    const char* value;
    const char* code;  // the code afterwards
    bool warned;
  } cases[] = {
      {"AB12CD", "AB12CD", false}, {"ab12cd", "AB12CD", false}, {"#k-9z!", "#K-9Z!", false},
      {"", "KDV1P9", false},       {"AB12C", "KDV1P9", true},   {"AB12CDE", "KDV1P9", true},
      {"AB 2CD", "KDV1P9", true},  {" AB12C", "KDV1P9", true},  {"AB12C\x01", "KDV1P9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    frame::reset_settings();
    warnings().clear();
    // The GREENMODE entry shows that neither a refused code nor an empty one ends the reading, and
    // that the comment after the value is dropped.
    read(std::string("[MISC]\n/SERVICECODE=") + c.value + "; > the code\n/GREENMODE=1;\n");
    EXPECT_STREQ(c.code, ControlSettings.SERVICECODE.data());
    EXPECT_EQ(1, ControlSettings.GREENMODE);  // reading goes on
    ASSERT_EQ(c.warned ? 1u : 0u, warnings().size());
    if (c.warned) {
      EXPECT_EQ(
          "INI File Warning : The value of /SERVICECODE= must be\nsix characters without "
          "blanks.\nThe value in DREXA.INI file is not used.\nPlease enter -? for a full\nlist "
          "of control arguments.\n",
          warnings()[0]);
      // Looking for the first five characters also catches a message that quotes only part of the
      // value: for "AB12CDE" it searches for "AB12C". The length test keeps a short value from
      // being searched for, since an empty string would be found in any message.
      if (std::strlen(c.value) >= 5)
        EXPECT_EQ(std::string::npos, warnings()[0].find(std::string(c.value).substr(0, 5)));
    }
  }
  // Outside MISC the key is an extra switch.
  frame::reset_settings();
  warnings().clear();
  read("[VIDEO]\n/SERVICECODE=AB12CD;\n");
  EXPECT_STREQ("KDV1P9", ControlSettings.SERVICECODE.data());
  ASSERT_EQ(1u, warnings().size());
  EXPECT_NE(std::string::npos, warnings()[0].find("Extra switch"));
}

TEST_F(SettingsFile, MalformedStructureEndsTheReadingKeepingEarlierValues) {
  // Five of the texts put NORAINBOW after the damage, where it must stay 0; the last one simply
  // ends inside a key. RESOLUTION comes before the damage and must keep its 2.
  const char* cases[] = {
      "[VIDEO]\n/RESOLUTION=2;\n/PO/PUP=1;\n/NORAINBOW=1;",   // "/" inside a key
      "[VIDEO]\n/RESOLUTION=2;\n/PO[PUP=1;\n/NORAINBOW=1;",   // "[" inside a key
      "[VIDEO]\n/RESOLUTION=2;\n/=1;\n/NORAINBOW=1;",         // empty key
      "[VIDEO]\n/RESOLUTION=2;\n[]\n[VIDEO]\n/NORAINBOW=1;",  // empty section name
      "[VIDEO]\n/RESOLUTION=2;\n[VI[DEO]\n/NORAINBOW=1;",     // "[" inside a name
      "[VIDEO]\n/RESOLUTION=2;\n/POPUP",                      // end of file inside a key
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    frame::reset_settings();
    warnings().clear();
    read(text);
    EXPECT_EQ(2, ControlSettings.RESOLUTION);
    EXPECT_EQ(0, ControlSettings.NORAINBOW);
    EXPECT_EQ(0, ControlSettings.POPUP);
    // Structural damage ends the reading silently, in contrast to a bad value or an unknown key.
    EXPECT_TRUE(warnings().empty());
    // A text that breaks off this way still counts as a valid settings file.
    EXPECT_EQ(1, frame::startup.settingsfilevalid);
  }
}

TEST_F(SettingsFile, NameAndKeyLengthLimits) {
  // Both limits are tried on either side, with POPUP=1 behind them as the marker: it is 1 if the
  // reader got past the long name and 0 if it stopped there.
  std::string name80(80, 'N'), name81(81, 'N'), key80(80, 'K'), key81(81, 'K');
  // An 80-character section name is read (and skipped); 81 characters end the reading.
  read("[" + name80 + "]\n[VIDEO]\n/POPUP=1;");
  EXPECT_EQ(1, ControlSettings.POPUP);
  frame::reset_settings();
  read("[" + name81 + "]\n[VIDEO]\n/POPUP=1;");
  EXPECT_EQ(0, ControlSettings.POPUP);
  // An 80-character key is an extra switch; 81 characters end the reading.
  frame::reset_settings();
  warnings().clear();
  read("[VIDEO]\n/" + key80 + "=1;\n/POPUP=1;");
  EXPECT_EQ(1, ControlSettings.POPUP);
  // The 80-character key is complete and merely unknown, hence one warning; the 81-character key
  // below stops the reader before any warning is made.
  EXPECT_EQ(1u, warnings().size());
  frame::reset_settings();
  warnings().clear();
  read("[VIDEO]\n/" + key81 + "=1;\n/POPUP=1;");
  EXPECT_EQ(0, ControlSettings.POPUP);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SettingsFile, BinaryGarbageNeverCrashes) {
  std::string junk;
  // The fixed seed makes the junk the same on each run, so a failure can be repeated. The 32-bit
  // multiplication is meant to wrap, which is well defined for unsigned values.
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    // Syntax marks, digits and the letters of VIDEO and POPUP give the junk a chance to form real
    // headers and keys instead of failing at once.
    const char alphabet[] = "[]/=;>\r\n VIDEOMRSPUL0123456789";
    // The upper half of x is used because the low bits of such a generator repeat quickly. The
    // array has 31 bytes with its terminator, so the remainder by 30 never picks the terminator.
    junk += alphabet[(x >> 16) % (sizeof alphabet - 1)];
  }
  read(junk);
  // What the junk sets is not predicted; the stored values only have to lie within the accepted
  // ranges.
  EXPECT_LE(ControlSettings.RESOLUTION, 6);
  EXPECT_LE(ControlSettings.POPUP, 1);
}

}  // namespace
