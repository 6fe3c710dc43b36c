// The service keys on a virtual PC: the day's access code built from the
// program file's stamp and the current date, its entry (masked, upper-cased),
// the service code and the date tool, and the service menu with the debug
// level, the frame style, the two flags and the executable rebuild.
#include "frame/debug_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "frame/access_code.h"
#include "frame/exit_path.h"
#include "frame/function_keys.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "frame/system_probe.h"
#include "help/lz.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/video/video.h"
#include "pc_dos/fixture.h"
#include "util/crc.h"
#include "windows/fixture.h"
#include "windows/input_line.h"

namespace {

using dostest::quote;
using dostest::run;
using namespace testwin;

constexpr uint16_t kExt = 0x100;
constexpr uint16_t kShiftF6 = kExt | 0x59, kShiftF7 = kExt | 0x5A, kShiftF8 = kExt | 0x5B;
constexpr char kMenuLocation[] = "INFOS::<** KDV **>";

int redraws = 0;
void count_redraw() {
  ++redraws;
}

bool has(const std::string& page, const std::string& text) {
  return page.find(text) != std::string::npos;
}

// The stamp the program file gets: 3 Feb 2001, 10:20:30.
constexpr uint16_t kStampDate = (2001 - 1980) << 9 | 2 << 5 | 3;
constexpr uint16_t kStampTime = 10 << 11 | 20 << 5 | 30 / 2;

uint16_t today() {
  pc::dos::Date d = pc::dos::get_date();
  return frame::packdosdate(d.year, d.month, d.day);
}

// The record of an open window with this location string, or -1.
int open_record(const char* location) {
  for (int i = 0; i < windows::kWindowStack; ++i)
    if (windows::WINS[i].allocated &&
        std::strcmp(windows::location(windows::WINS[i]), location) == 0)
      return i;
  return -1;
}

class ServiceKeys : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    redraws = 0;
    frame::reset_startup();
    frame::reset_profile();
    frame::reset_access_code();
    windows::reset_input_line();
    help::reset_lz();
    run("mkdir -p " + quote(dir_ / "c") + " " + quote(dir_ / "prog"));
    // The program file the program drive presents as DREXA.EXE.
    dostest::write_file(dir_ / "prog/drexa", "MZ program bytes");
    run("touch -d '2001-02-03 10:20:30' " + quote(dir_ / "prog/drexa"));
    std::string error;
    ASSERT_TRUE(pc::dos::mount_drives({{0, dir_ / "c", false}}, dir_ / "prog", error)) << error;
    std::snprintf(frame::paths.programpath, sizeof frame::paths.programpath, "%s",
                  pc::dos::program_dos_path().c_str());
    std::snprintf(frame::paths.programdir, sizeof frame::paths.programdir, "D:\\");
    frame::startup.startdrive = 2;
    frame::startup.selecteddrive = 2;
  }
  void TearDown() override {
    pc::dos::unmount_all();
    WindowTest::TearDown();
  }

  static void type(const std::string& text) {
    for (char c : text) later([c] { key(uint8_t(c), 0); });
  }
  // Types an entry into the input window that is open then and confirms it.
  static void entry(const std::string& text) {
    type(text);
    later([] { enter(); });
  }
  std::string todays_code() const { return frame::buildaccesscode(kStampDate, today()).text; }
  struct stat host_stat() const {
    struct stat st {};
    ::stat((dir_ / "prog/drexa").c_str(), &st);
    return st;
  }

  dostest::TempDir dir_;
};

TEST_F(ServiceKeys, TheCodeHasItsFormAndDependsOnBothDates) {
  std::set<std::string> texts;
  const uint16_t dates[] = {kStampDate, uint16_t(kStampDate + 1), 0x1E29, 0xFFFF, 0x0021};
  for (uint16_t stamp : dates) {
    for (uint16_t now : dates) {
      frame::AccessCode c = frame::buildaccesscode(stamp, now);
      SCOPED_TRACE(c.text);
      ASSERT_EQ(std::strlen(c.text), 11u);
      EXPECT_TRUE(c.text[0] >= 'A' && c.text[0] <= 'Z');
      EXPECT_EQ(c.text[1], '-');
      EXPECT_TRUE(c.text[2] >= 'A' && c.text[2] <= 'Z');
      EXPECT_EQ(c.text[0], c.first);
      EXPECT_EQ(c.text[2], c.second);
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", c.value);
      EXPECT_EQ(std::string(c.text + 3), hex);
      EXPECT_STREQ(frame::buildaccesscode(stamp, now).text, c.text);  // the same every time
      texts.insert(c.text);
    }
  }
  EXPECT_EQ(texts.size(), 25u);  // every pair its own code

  // The program's CRC tables may take other polynomials (+POLY, +AFC): the
  // code stays the same.
  std::string before = frame::buildaccesscode(kStampDate, 0x1E29).text;
  util::buildcrc16table(0x8408);
  util::buildcrc32table(0x04C11DB7);
  EXPECT_EQ(frame::buildaccesscode(kStampDate, 0x1E29).text, before);
  util::reset_crc();

  EXPECT_EQ(frame::packdosdate(1995, 1, 9), 0x1E29);
  EXPECT_EQ(frame::packdosdate(1980, 0, 0), 0);
}

TEST_F(ServiceKeys, TheStampIsTheProgramFilesOrFFFFhWhenItCannotBeHad) {
  frame::ProgramStamp s = frame::programstamp();
  EXPECT_EQ(s.date, kStampDate);
  EXPECT_EQ(s.time, kStampTime);

  std::snprintf(frame::paths.programpath, sizeof frame::paths.programpath, "C:\\NONE.EXE");
  s = frame::programstamp();
  EXPECT_EQ(s.date, 0xFFFF);
  EXPECT_EQ(s.time, 0xFFFF);
  // The day's code is then built from that date: it opens the keys all the same.
  entry(frame::buildaccesscode(0xFFFF, today()).text);
  EXPECT_EQ(frame::accesscheck(), 0);
  EXPECT_EQ(frame::ControlSettings.DOORSOPEN, 1);
}

TEST_F(ServiceKeys, TheEntryIsMaskedAndTakenInUpperCase) {
  std::string code = todays_code();
  std::string lower = code;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  type(lower);
  std::string seen, title;
  uint8_t mask = 0, upper = 0;
  later([&] {
    seen = page_text();
    mask = windows::input_line.mask;
    upper = windows::input_line.upper;
    enter();
  });
  EXPECT_EQ(frame::accesscheck(), 0);
  EXPECT_TRUE(has(seen, "Doors Access Code")) << seen;
  EXPECT_TRUE(has(seen, "Enter valid access code.")) << seen;
  EXPECT_TRUE(has(seen, "[" + std::string(11, '*') + std::string(25, '\xF9') + "]")) << seen;
  EXPECT_FALSE(has(seen, code.substr(3)));
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(upper, 1);
  EXPECT_STREQ(windows::input_line.inputbuffer, code.c_str());
  // Both switches are off again once the window is gone.
  EXPECT_EQ(windows::input_line.mask, 0);
  EXPECT_EQ(windows::input_line.upper, 0);
  EXPECT_EQ(frame::ControlSettings.DOORSOPEN, 1);
}

TEST_F(ServiceKeys, WrongEntriesOpenNothingAndSayNothing) {
  std::string code = todays_code();
  std::string other_letter = code;
  other_letter[0] = code[0] == 'A' ? 'B' : 'A';
  std::string other_second = code;
  other_second[2] = code[2] == 'Z' ? 'Y' : 'Z';
  std::string no_hyphen = code;
  no_hyphen[1] = '+';
  std::string other_value = code;
  other_value[10] = code[10] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string typed;
    void (*finish)();
  } cases[] = {
      {"first letter", other_letter, [] { enter(); }},
      {"second letter", other_second, [] { enter(); }},
      {"hyphen", no_hyphen, [] { enter(); }},
      {"value", other_value, [] { enter(); }},
      {"not hex", code.substr(0, 3) + "XYZ", [] { enter(); }},
      {"empty", "", [] { enter(); }},
      {"the code with more digits after it", code + "0000", [] { enter(); }},
      {"the right code, Cancel", code, [] { alt('C'); }},
      {"the service code, Cancel", frame::kDefaultServiceCode, [] { alt('C'); }},
      {"part of the service code", std::string(frame::kDefaultServiceCode).substr(0, 5),
       [] { enter(); }},
  };
  std::string before = page_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    type(c.typed);
    later(c.finish);
    frame::ScanForFunctions(kShiftF6, count_redraw);
    EXPECT_EQ(frame::ControlSettings.DOORSOPEN, 0);
    EXPECT_EQ(redraws, 0);
    EXPECT_EQ(page_text(), before);
    EXPECT_FALSE(frame::access_state.stampmoved);
    for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
  }
}

TEST_F(ServiceKeys, ShiftF7FirstAsksThenOpensAtOnceAndShiftF6LaterWithoutAsking) {
  struct stat before = host_stat();
  type(todays_code());
  later([] {
    enter();
    key('x', 0x2D);  // for the windows stack's "Press any key"
  });
  frame::ScanForFunctions(kShiftF7, count_redraw);
  std::string stack = page_text();
  EXPECT_TRUE(has(stack, "Windows Stack")) << stack;
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(frame::ControlSettings.DOORSOPEN, 1);

  // The accepted code is spent: the stamp moves to the current date with
  // its time, for the run; the program file itself is left as it was.
  EXPECT_TRUE(frame::access_state.stampmoved);
  frame::ProgramStamp s = frame::programstamp();
  EXPECT_EQ(s.date, today());
  EXPECT_EQ(s.time, kStampTime);
  struct stat after = host_stat();
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(dostest::read_host(dir_ / "prog/drexa"), "MZ program bytes");

  // Shift+F6 now opens the menu without asking.
  std::string menu;
  later([&] {
    menu = page_text();
    enter();
  });
  frame::ScanForFunctions(kShiftF6, count_redraw);
  EXPECT_TRUE(has(menu, "All the doors are open...")) << menu;
  EXPECT_FALSE(has(menu, "Doors Access Code"));
  EXPECT_EQ(redraws, 2);
  EXPECT_EQ(windows::helptopic, 63);
}

// The service code comes from the settings: another code opens the keys and
// the default one then no longer does.
TEST_F(ServiceKeys, AServiceCodeFromTheSettingsReplacesTheDefault) {
  std::snprintf(frame::ControlSettings.SERVICECODE.data(),
                frame::ControlSettings.SERVICECODE.size(), "%s", "ZQ7W3X");
  entry(frame::kDefaultServiceCode);
  frame::ScanForFunctions(kShiftF6, count_redraw);
  EXPECT_EQ(frame::ControlSettings.DOORSOPEN, 0);
  EXPECT_EQ(open_record("SCANS::getaccesscode"), -1);

  std::string asked;
  entry("zq7w3x");  // the entry is upper-cased
  later([&] {
    asked = page_text();
    alt('C');
  });
  frame::ScanForFunctions(kShiftF6, count_redraw);
  EXPECT_EQ(frame::ControlSettings.DOORSOPEN, 1);
  EXPECT_TRUE(has(asked, "Date Code")) << asked;
  EXPECT_EQ(redraws, 0);
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
}

TEST_F(ServiceKeys, TheServiceCodeOpensNothingNowRunsTheDateToolThenTheMenuOpens) {
  entry(frame::kDefaultServiceCode);
  std::string asked, shown;
  type("01-09-1995");
  later([&] {
    asked = page_text();
    enter();
  });
  later([&] {
    shown = page_text();
    enter();
  });
  frame::ScanForFunctions(kShiftF6, count_redraw);
  EXPECT_EQ(redraws, 0);  // no screen on this key press
  EXPECT_EQ(frame::ControlSettings.DOORSOPEN, 1);
  EXPECT_TRUE(has(asked, "Date Code")) << asked;
  EXPECT_TRUE(has(asked, "Enter date. (01-09-1995)"));
  EXPECT_TRUE(has(asked, "[01-09-1995")) << asked;  // no mask for the date

  frame::AccessCode c = frame::buildaccesscode(0x1E29, today());
  pc::dos::Date d = pc::dos::get_date();
  char line[64];
  EXPECT_TRUE(has(shown, "File Date    : 1E29    ")) << shown;
  EXPECT_TRUE(has(shown, "File Month   : 1       "));
  EXPECT_TRUE(has(shown, "File Day     : 9       "));
  EXPECT_TRUE(has(shown, "File Year    : 1995   "));
  EXPECT_TRUE(has(shown, "========================="));
  std::snprintf(line, sizeof line, "Current Date : %04X    ", today());
  EXPECT_TRUE(has(shown, line)) << line;
  std::snprintf(line, sizeof line, "Current Month: %-4d    ", d.month);
  EXPECT_TRUE(has(shown, line)) << line;
  std::snprintf(line, sizeof line, "Current Day  : %-4d    ", d.day);
  EXPECT_TRUE(has(shown, line)) << line;
  std::snprintf(line, sizeof line, "Current Year : %-4u   ", unsigned(d.year));
  EXPECT_TRUE(has(shown, line)) << line;
  EXPECT_TRUE(has(shown, std::string("DCRC : ") + c.text)) << shown;
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);

  // The code the date tool shows is the one the check takes for that stamp.
  frame::reset_access_code();
  frame::ControlSettings.DOORSOPEN = 0;
  run("touch -d '1995-01-09 08:00:00' " + quote(dir_ / "prog/drexa"));
  entry(c.text);
  EXPECT_EQ(frame::accesscheck(), 0);

  // The next Shift+F6 opens the menu without asking.
  std::string menu;
  later([&] {
    menu = page_text();
    enter();
  });
  frame::ScanForFunctions(kShiftF6, count_redraw);
  EXPECT_TRUE(has(menu, "DOORS")) << menu;
  EXPECT_EQ(redraws, 1);
}

TEST_F(ServiceKeys, TheDateToolEndsWithoutAWindowOnABadDate) {
  for (const char* typed : {"1-9-1995", "01/09/1995", "00-00-1980", ""}) {
    SCOPED_TRACE(typed);
    std::string before = page_text();
    bool date_window = false;
    entry(typed);
    // Only a "Date" window would take this one.
    later([&] {
      date_window = has(page_text(), "DCRC");
      enter();
    });
    frame::getaccesscode();
    EXPECT_FALSE(date_window);
    EXPECT_EQ(page_text(), before);
    for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
    typeahead().events.clear();
  }
  // Cancel ends it too.
  bool date_window = false;
  type("01-09-1995");
  later([] { alt('C'); });
  later([&] {
    date_window = true;
    enter();
  });
  frame::getaccesscode();
  EXPECT_FALSE(date_window);
  typeahead().events.clear();
}

class ServiceMenu : public ServiceKeys {
 protected:
  void SetUp() override {
    ServiceKeys::SetUp();
    frame::ControlSettings.DOORSOPEN = 1;
  }
  // The menu's record, its buttons' columns and row, read while it waits.
  struct MenuView {
    std::string page;
    int left = 0, top = 0, by = 0;
    int bx[5] = {};
    uint8_t valueattr[5] = {};
    std::string value(int button) const {
      size_t at = size_t(by - 1) * 81 + size_t(bx[button] + 2);
      return page.substr(at, 2);
    }
  };
  // Looks at the menu now and then chooses with `choose`.
  void look(MenuView& v, std::function<void()> choose) {
    later([&v, choose] {
      int w = open_record(kMenuLocation);
      ASSERT_GE(w, 0);
      const auto& r = windows::WINS[w];
      v.left = r.left;
      v.top = r.top;
      v.by = r.by;
      for (int i = 0; i < 5; ++i) {
        v.bx[i] = windows::get16(r.bx, i);
        v.valueattr[i] = cell(v.bx[i] + 2, v.by - 1).attr;
      }
      v.page.clear();
      for (int y = 0; y < pc::video::rows(); ++y) v.page += row_text(0, y, 80) + "\n";
      choose();
    });
  }
};

TEST_F(ServiceMenu, TheMenuShowsItsLinesAndTheFourValues) {
  frame::ControlSettings.debuglevel = 12;  // a level with no effect on windows
  MenuView v;
  look(v, [] { enter(); });
  frame::debugmenu();
  const char* lines[] = {
      "Greetings",
      "All the doors are open...",
      "D1  - General.                                ",
      "D2  - Enable button containment testing.      ",
      "D3  - Disable fatal windows error checking.   ",
      "D4  - Show window source.                     ",
      "D5  - Show EHS date.                          ",
      "D6  - Enable window memory confirmation.      ",
      "D7  - Enable detailed window data display.    ",
      "D8  - Enable percent display time stats.      ",
      "D9  - Disable video range checking.           ",
      "D10 - Enable window line analysis display.    ",
  };
  for (const char* l : lines) EXPECT_TRUE(has(v.page, l)) << l << "\n" << v.page;
  EXPECT_TRUE(has(v.page, "DOORS"));
  EXPECT_FALSE(has(v.page, "F1-Help"));  // help marked active while it is shown
  EXPECT_EQ(windows::helpactive, 0);
  EXPECT_EQ(v.value(1), "0 ");  // NODRIVEEXCLUSION above " NE  "
  EXPECT_EQ(v.value(2), "12");  // debuglevel above "Debug"
  EXPECT_EQ(v.value(3), "0 ");  // EXPANDEXE above "  X  "
  EXPECT_EQ(v.value(4), "1 ");  // framestyle above "Lines"
  for (int i = 1; i < 5; ++i) EXPECT_EQ(v.valueattr[i], 0x0E) << i;
  EXPECT_EQ(cell(0, 0).ch, 0xFA);  // the user's screen is back after Enter
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
  // Each value stands right above its button's label.
  const char* labels[] = {"Enter", " NE  ", "Debug", "  X  ", "Lines"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(v.page.substr(size_t(v.by) * 81 + size_t(v.bx[i] + 2), 5), labels[i]);
}

TEST_F(ServiceMenu, DebugTwelveAndNeAreSetAndShownOnTheNextRound) {
  MenuView first, second;
  std::string asked;
  look(first, [] { alt('D'); });
  type("12");
  later([&] {
    asked = page_text();
    enter();
  });
  look(second, [] {
    right();  // the highlight from "Enter" to " NE  "
  });
  later([] { enter(); });
  MenuView third;
  look(third, [] { enter(); });
  frame::debugmenu();
  EXPECT_TRUE(has(asked, "Debug Flag")) << asked;
  EXPECT_TRUE(has(asked, "Enter debug flag: Currently :0")) << asked;
  EXPECT_EQ(frame::ControlSettings.debuglevel, 12);
  EXPECT_EQ(second.value(2), "12");
  EXPECT_EQ(frame::ControlSettings.NODRIVEEXCLUSION, 1);
  EXPECT_EQ(third.value(1), "1 ");
}

TEST_F(ServiceMenu, LinesSetTheFrameOfEveryLaterWindow) {
  struct Case {
    const char* typed;
    int style;
    uint8_t chars[8];
  } cases[] = {
      {"4", 3, {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB}},
      {"0", 0, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}},
      {"2", 2, {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC}},
      {"3", 3, {0xDE, 0xDF, 0xDD, 0xDE, 0xDD, 0xDE, 0xDC, 0xDD}},
      {"7", 3, {0xDE, 0xDF, 0xDD, 0xDE, 0xDD, 0xDE, 0xDC, 0xDD}},  // nothing changes
      {"1", 1, {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    MenuView first, again;
    std::string asked;
    look(first, [] { alt('L'); });
    type(c.typed);
    later([&] {
      asked = page_text();
      enter();
    });
    look(again, [] { enter(); });
    frame::debugmenu();
    EXPECT_TRUE(has(asked, "Border Lines")) << asked;
    EXPECT_TRUE(has(asked, "Enter lines"));
    EXPECT_EQ(windows::screen.framestyle, c.style);
    EXPECT_EQ(std::memcmp(windows::screen.framechars, c.chars, 8), 0);
    EXPECT_EQ(again.value(4), std::to_string(c.style) + " ");
    // The menu drawn again after the choice has the new frame.
    EXPECT_EQ(uint8_t(again.page[size_t(again.top) * 81 + size_t(again.left)]), c.chars[0]);
  }
}

TEST_F(ServiceMenu, ExpandThenResumeComesBackToTheMenu) {
  std::string expand, close;
  MenuView again;
  MenuView first;
  look(first, [] { alt('X'); });
  later([&] {
    expand = page_text();  // the rebuild's own window (not run from its compressed form)
    enter();
  });
  later([&] {
    close = page_text();
    alt('R');  // "Resume"
  });
  look(again, [] { enter(); });
  frame::debugmenu();
  EXPECT_EQ(frame::ControlSettings.EXPANDEXE, 1);
  EXPECT_TRUE(has(expand, "must be in it's compressed format.")) << expand;
  EXPECT_TRUE(has(close, "Close")) << close;
  EXPECT_TRUE(has(close, "Thank you for using DREXA.")) << close;
  EXPECT_TRUE(has(again.page, "All the doors are open...")) << again.page;
  EXPECT_EQ(again.value(3), "1 ");
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
}

TEST_F(ServiceMenu, ShiftF8ShowsWhatTheMenuSet) {
  MenuView v;
  look(v, [] { alt('D'); });
  entry("5");
  look(v, [] { enter(); });
  frame::ScanForFunctions(kShiftF6, count_redraw);
  key('x', 0x2D);  // for the settings screen's "Press any key"
  frame::ScanForFunctions(kShiftF8, count_redraw);
  std::string settings = page_text();
  EXPECT_EQ(redraws, 2);
  EXPECT_TRUE(has(settings, "(-D)          Debug flag..............................: 5\n"))
      << settings;
  EXPECT_TRUE(has(settings, "(..)          ........................................: 1\n"));
}

}  // namespace
