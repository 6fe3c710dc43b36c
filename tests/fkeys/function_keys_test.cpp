// The function keys of the main menu on a virtual PC with mounted drives: the
// error windows of a missing viewer, text file or report, the viewer and the
// shell runs (argument, working directory, start drive, INTENSITYRESET, the
// redraw), the guarded Shift keys, the settings screen and the Additional
// Selections window.
#include "frame/exit_path.h"
#include "frame/function_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fkeys/recorder.h"
#include "frame/settings.h"
#include "frame/side_screens.h"
#include "frame/startup.h"
#include "frame/system_probe.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/video/video.h"
#include "pc_dos/fixture.h"
#include "windows/fixture.h"

namespace {

namespace fs = std::filesystem;
using dostest::quote;
using dostest::run;
using dostest::write_file;
using fkeystest::Recorder;
using namespace testwin;

constexpr uint16_t kExt = 0x100;
constexpr uint16_t kF2 = kExt | 0x3C, kF4 = kExt | 0x3E, kF6 = kExt | 0x40, kF7 = kExt | 0x41;
constexpr uint16_t kShiftF6 = kExt | 0x59, kShiftF7 = kExt | 0x5A, kShiftF8 = kExt | 0x5B;

int redraws = 0;
void count_redraw() {
  ++redraws;
}

class FunctionKeys : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    redraws = 0;
    frame::reset_startup();
    frame::reset_profile();
    run("mkdir -p " + quote(dir_ / "c") + " " + quote(dir_ / "prog"));
  }
  void TearDown() override {
    pc::dos::unmount_all();
    WindowTest::TearDown();
  }

  // C: = dir/c, the program drive D: = dir/prog; C: is the start and the
  // selected drive.
  void mount() {
    std::string error;
    ASSERT_TRUE(pc::dos::mount_drives({{0, dir_ / "c", false}}, dir_ / "prog", error)) << error;
    std::snprintf(frame::paths.programdir, sizeof frame::paths.programdir, "D:\\");
    frame::startup.startdrive = 2;
    frame::startup.selecteddrive = 2;
  }

  // Presses `key` and reads the page while the window it opens waits; then
  // Enter closes the window.
  std::string window_of(uint16_t key) {
    std::string seen;
    later([&] {
      seen = page_text();
      programdir_attr = attr_of("D:\\");
      enter();
    });
    frame::ScanForFunctions(key, count_redraw);
    return seen;
  }

  static bool has(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
  }
  // The attribute of the first cell of `text` on the page.
  static int attr_of(const std::string& text) {
    for (int y = 0; y < pc::video::rows(); ++y) {
      std::string row = row_text(0, y, pc::video::cols());
      auto at = row.find(text);
      if (at != std::string::npos) return cell(int(at), y).attr;
    }
    return -1;
  }
  static int open_windows() {
    int n = 0;
    for (const auto& r : windows::WINS) n += r.allocated ? 1 : 0;
    return n;
  }

  dostest::TempDir dir_;
  int programdir_attr = -1;  // of the program directory's line in the last window
};

TEST_F(FunctionKeys, F4WithoutTheTextFileNamesItAndTheDirectory) {
  Recorder viewer(dir_ / "prog/read");
  mount();
  std::string page = window_of(kF4);
  for (const char* line :
       {"Error", "The file 'DREXA.TXT' cannot be found.",
        "Make sure it was copied to directory:", "and try this process again...", "Ok"})
    EXPECT_TRUE(has(page, line)) << line << "\n" << page;
  EXPECT_TRUE(has(page, "D:\\"));
  EXPECT_EQ(programdir_attr, 0x4E);  // the directory's line in its own attribute
  EXPECT_FALSE(viewer.read().ran);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(windows::helptopic, 63);
  EXPECT_EQ(open_windows(), 0);
}

TEST_F(FunctionKeys, MissingViewerShowsItsWindowForF4AndF7) {
  write_file(dir_ / "prog/DREXA.TXT", "text\r\n");
  write_file(dir_ / "c/DRREPORT.TXT", "report\r\n");
  mount();
  for (uint16_t key : {kF4, kF7}) {
    redraws = 0;
    std::string page = window_of(key);
    for (const char* line :
         {"The file viewer module 'READ.EXE' cannot be found.",
          "Make sure the viewer has been copied to directory:", "and try this process again..."})
      EXPECT_TRUE(has(page, line)) << line << "\n" << page;
    EXPECT_EQ(programdir_attr, 0x4E);
    EXPECT_EQ(redraws, 1);
  }
  // A configured viewer that is not there is missing the same way.
  Recorder viewer(dir_ / "prog/read");
  std::snprintf(frame::ControlSettings.DEFAULTVIEWER, frame::kViewerPathBytes, "%s",
                (dir_ / "nowhere/view").c_str());
  frame::ControlSettings.DEFAULTVIEWERUSE = 1;
  EXPECT_TRUE(has(window_of(kF4), "The file viewer module 'READ.EXE' cannot be found."));
  EXPECT_FALSE(viewer.read().ran);
}

TEST_F(FunctionKeys, F7BeforeAnyReportNamesThePath) {
  Recorder viewer(dir_ / "prog/read");
  mount();
  std::string page = window_of(kF7);
  EXPECT_TRUE(has(page, "The file 'C:\\DRREPORT.TXT' cannot be found.")) << page;
  EXPECT_FALSE(has(page, "and try this process again"));
  EXPECT_FALSE(viewer.read().ran);
  EXPECT_EQ(redraws, 1);
}

TEST_F(FunctionKeys, F7ViewsTheSelectedDrivesReportFromTheStartDrive) {
  Recorder viewer(dir_ / "prog/read");
  write_file(dir_ / "c/DRREPORT.TXT", "report\r\n");
  mount();
  // The user is on the program drive; the run happens on the start drive and
  // the user's drive is current again afterwards.
  pc::dos::set_default_drive(3);
  frame::ScanForFunctions(kF7, count_redraw);
  auto rec = viewer.read();
  ASSERT_TRUE(rec.ran);
  ASSERT_EQ(rec.args.size(), 1u);
  EXPECT_EQ(rec.args[0], dir_ / "c/DRREPORT.TXT");
  EXPECT_EQ(rec.content, "report\r\n");
  EXPECT_EQ(fs::canonical(rec.cwd), fs::canonical(dir_ / "c"));
  EXPECT_EQ(pc::dos::get_default_drive(), 3);
  EXPECT_EQ(frame::ControlSettings.INTENSITYRESET, 1);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(windows::helptopic, 63);
}

TEST_F(FunctionKeys, ConfiguredViewerGetsTheTextFilesFullPathAsItsOnlyArgument) {
  write_file(dir_ / "prog/DREXA.TXT", "the text\r\n");
  Recorder viewer(dir_ / "tools/my viewer");
  mount();
  std::snprintf(frame::ControlSettings.DEFAULTVIEWER, frame::kViewerPathBytes, "%s",
                viewer.path().c_str());
  frame::ControlSettings.DEFAULTVIEWERUSE = 1;
  frame::ScanForFunctions(kF4, count_redraw);
  auto rec = viewer.read();
  ASSERT_TRUE(rec.ran);
  ASSERT_EQ(rec.args.size(), 1u);
  EXPECT_EQ(rec.args[0], dir_ / "prog/DREXA.TXT");
  EXPECT_EQ(rec.content, "the text\r\n");
  EXPECT_EQ(redraws, 1);
}

TEST_F(FunctionKeys, F6RunsTheShellAfterTheNoticeOnTheUsersScreen) {
  Recorder shell(dir_ / "shell");
  mount();
  const char* saved = std::getenv("SHELL");
  std::string old = saved ? saved : "";
  ::setenv("SHELL", shell.path().c_str(), 1);
  pc::dos::set_default_drive(3);
  frame::ScanForFunctions(kF6, count_redraw);
  if (saved) {
    ::setenv("SHELL", old.c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
  auto rec = shell.read();
  ASSERT_TRUE(rec.ran);
  EXPECT_TRUE(rec.args.empty());
  EXPECT_EQ(fs::canonical(rec.cwd), fs::canonical(dir_ / "c"));
  EXPECT_EQ(pc::dos::get_default_drive(), 3);
  // The user's screen (grey dots) is back with the notice on it.
  std::string page = page_text();
  EXPECT_TRUE(has(page, "Type 'EXIT' to return from the shell...")) << page;
  EXPECT_TRUE(has(page, "\xFA\xFA\xFA"));
  EXPECT_EQ(frame::ControlSettings.INTENSITYRESET, 1);
  EXPECT_EQ(redraws, 1);
}

TEST_F(FunctionKeys, GuardedKeysDoNothingUntilTheServiceKeysAreOpen) {
  mount();
  std::string before = page_text();
  // Each key asks for the access code; an empty entry opens nothing.
  for (uint16_t key : {kShiftF6, kShiftF7, kShiftF8}) {
    windows::helptopic = 1;
    later([] { esc(); });
    frame::ScanForFunctions(key, count_redraw);
    EXPECT_EQ(windows::helptopic, 1);
  }
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(page_text(), before);
  later([] { esc(); });
  EXPECT_EQ(frame::accesscheck(), 1);
  frame::ControlSettings.DOORSOPEN = 1;
  EXPECT_EQ(frame::accesscheck(), 0);
}

TEST_F(FunctionKeys, KeysWithoutAFunctionDoNothing) {
  mount();
  std::string before = page_text();
  frame::ControlSettings.DOORSOPEN = 1;
  // F5, F8-F10, Shift+F1-F5, Shift+F9, Shift+F10, and the codes of F2-F7
  // without the extended flag (plain characters).
  for (uint16_t key :
       {kExt | 0x3F, kExt | 0x42, kExt | 0x43, kExt | 0x44, kExt | 0x54, kExt | 0x55, kExt | 0x56,
        kExt | 0x57, kExt | 0x58, kExt | 0x5C, kExt | 0x5D, 0x3C, 0x3D, 0x3E, 0x40, 0x41, 0x5B})
    frame::ScanForFunctions(key, count_redraw);
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(page_text(), before);
  EXPECT_EQ(open_windows(), 0);
}

TEST_F(FunctionKeys, SettingsScreenShowsTheRecordAndTheWindowsProbes) {
  mount();
  frame::ControlSettingsRecord& s = frame::ControlSettings;
  s.DOORSOPEN = 1;
  s.BYPASSHARDDISK = 1;
  s.debuglevel = 12;
  s.PRIORITY = 5;
  s.CUSTOMPOLY = 0x1234ABCD;
  s.ALTERNATECRC = 1;
  frame::profile.win386flag = 1;
  frame::profile.ifshlpflag = 1;
  // The key is waiting already: the screen stays as drawn (the redraw here
  // only counts), so the test reads it afterwards.
  key('x', 0x2D);
  frame::ScanForFunctions(kShiftF8, count_redraw);
  std::string rows[25];
  for (int y = 0; y < 25; ++y) rows[y] = row_text(0, y, 80);
  int first_attr = cell(0, 0).attr;
  EXPECT_EQ(windows::getkey(), 0);  // the wait took the key
  EXPECT_EQ(rows[0].substr(0, 58), "(-H)          Bypass hard disk test...................: 1 ");
  EXPECT_EQ(rows[1].substr(0, 58), "(-L)          Bypass low memory test..................: 0 ");
  EXPECT_EQ(rows[3].substr(0, 65), std::string(65, ' '));  // the empty row
  EXPECT_EQ(rows[4].substr(0, 58), "(-Pn)         Set priority level......................: 5 ");
  EXPECT_EQ(rows[7].substr(0, 58), "(-D)          Debug flag..............................: 12");
  EXPECT_EQ(rows[11].substr(0, 58), "(..)          ........................................: 1 ");
  EXPECT_EQ(rows[18].substr(0, 64),
            "(+POLYxxxx)   Specific constructor table polynomial...: 1234ABCD");
  EXPECT_EQ(rows[22].substr(0, 58), "(+AFC)        Force alternate CRC calc.(<v1.8x).......: 1 ");
  EXPECT_EQ(rows[0].substr(65, 12), "WIN    : NO ");
  EXPECT_EQ(rows[1].substr(65, 12), "WIN386 : YES");
  EXPECT_EQ(rows[2].substr(65, 12), "VMM32  : NO ");
  EXPECT_EQ(rows[3].substr(65), "IFSHLP : YES" + std::string(3, ' '));
  EXPECT_TRUE(has(rows[24], "Press any key to continue . . .")) << rows[24];
  EXPECT_EQ(first_attr, 0x0F);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(windows::helptopic, 63);
}

TEST_F(FunctionKeys, ShiftF7ShowsTheWindowsStackOnceOpen) {
  mount();
  frame::ControlSettings.DOORSOPEN = 1;
  key('x', 0x2D);
  frame::ScanForFunctions(kShiftF7, count_redraw);
  std::string page = page_text();
  EXPECT_TRUE(has(page, "Windows Stack")) << page;
  EXPECT_TRUE(has(page, "return to previous window"));
  EXPECT_EQ(redraws, 1);
}

TEST_F(FunctionKeys, AdditionalSelectionsShowTheServiceKeysOnlyWhenOpen) {
  mount();
  for (int open : {0, 1}) {
    frame::ControlSettings.DOORSOPEN = uint8_t(open);
    redraws = 0;
    std::string page;
    int sf6 = -1, sf8 = -1, f4 = -1, na6 = -1;
    later([&] {
      page = page_text();
      sf6 = attr_of("SF6 - Special debug menu.");
      sf8 = attr_of("SF8 - Control argument settings.");
      na6 = attr_of("SF6 - N/A.");
      f4 = attr_of("F4  - Read the DREXA.TXT file.");
      enter();
    });
    frame::ScanForFunctions(kF2, count_redraw);
    EXPECT_TRUE(has(page, "F7  - View the DRREPORT.TXT file."));
    EXPECT_TRUE(has(page, "SF10- N/A."));
    EXPECT_EQ(f4, 0x9E);
    if (open) {
      EXPECT_EQ(sf6, 0x9A);
      EXPECT_EQ(sf8, 0x9A);
      EXPECT_TRUE(has(page, "SF7 - Windowing information."));
      EXPECT_EQ(na6, -1);
    } else {
      EXPECT_EQ(na6, 0x9E);
      EXPECT_TRUE(has(page, "SF7 - N/A."));
      EXPECT_TRUE(has(page, "SF8 - N/A."));
      EXPECT_EQ(sf6, -1);
    }
    EXPECT_EQ(redraws, 1);
  }
}

// A terminal that comes back from the outside program in another text mode,
// as a program would leave it that switched to 43 lines and did not restore
// the mode.
class ModeLeftChanged : public TypeAhead {
 public:
  void resume() override { pc::video::set_text_rows(43); }
};

void console_to_stderr(const char* bytes, size_t length) {
  fwrite(bytes, 1, length, stderr);
  fflush(stderr);
}

TEST_F(FunctionKeys, ProgramLeavingAnotherVideoModeEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "fast");
  write_file(dir_ / "c/DRREPORT.TXT", "report\r\n");
  Recorder viewer(dir_ / "prog/read");
  mount();
  EXPECT_EXIT(
      {
        static ModeLeftChanged front;
        pc::term::current_front_end() = &front;
        pc::video::set_console_sink(console_to_stderr);
        frame::ScanForFunctions(kF7, count_redraw);
        std::_Exit(91);  // not reached: the changed mode ends the program
      },
      ::testing::ExitedWithCode(frame::exitstatus(frame::kExitVideoMode)),
      "Error : Video mode has changed, can't continue.");
  EXPECT_TRUE(viewer.read().ran);
  // The same run with the mode left alone comes back to the caller's screen.
  frame::ScanForFunctions(kF7, count_redraw);
  EXPECT_EQ(redraws, 1);
}

}  // namespace
