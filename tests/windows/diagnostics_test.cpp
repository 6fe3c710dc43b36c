// The open-records check, the windows stack display, the video start-up and
// the mouse set-up windows.
#include "pc/machine.h"
#include "windows/fixture.h"

namespace {

using namespace testwin;
using windows::WINS;

// Tests here click real buttons, so they need the geometry of a window before the code under test
// draws it. The helpers rebuild the same window and text to find that out.
class Diagnostics : public WindowTest {
 protected:
  // Where button `n` (1-based) of a window will be: the same window drawn once
  // with noscan on a record that is released again.
  struct Spot {
    int x = 0, y = 0;
  };
  // Must get the same buttons, title and body as the real window, since its layout depends on
  // them. Call it before opening the records a test counts, because the probe takes a record of
  // its own until free_wins. The + 2 moves the click from the button's left edge to inside it.
  Spot button_of(const char* buttons, uint8_t attr, const char* title, const char* body, int n) {
    int w = windows::ini_wins("TEST::probe");
    WINS[w].noscan = 1;
    windows::win(w, buttons, attr, 1, title, "%s", body);
    Spot s{windows::get16(WINS[w].bx, n - 1) + 2, WINS[w].by};
    windows::free_wins(w);
    return s;
  }
  static constexpr const char* kButtons =
      " Yes\x7f@01 No \x7f@01"
      "Exit\x7f@00View\x7f@00";
  // Has to match the text of the real question exactly: a line of another length or number could
  // move the buttons and make the click miss. The count chooses the wording, "is 1 open window" or
  // "are 2 open windows".
  static std::string question(int n) {
    char body[1000];
    snprintf(body, sizeof body,
             "There %s %hd open %s, on the windows stack.\x7f"
             "At this point there should be no open windows.\x7fYou can try and close them and "
             "continue,\x7f"
             "although your system may be corrupted, or\x7fthis application may not be operating "
             "properly!\x7f\x7f"
             "You will not be prompted to close the open\x7fwindows again, unless more windows are "
             "not\x7f"
             "properly terminated.\x7f\x7f"
             "Do you want to try and close the open windows?\x7f@4e",
             n == 1 ? "is" : "are", short(n), n == 1 ? "window" : "windows");
    return body;
  }
};

TEST_F(Diagnostics, NothingOpenShowsNothing) {
  std::string before = page_text();
  windows::scan_for_open_windows();
  EXPECT_EQ(page_text(), before);
}

TEST_F(Diagnostics, NoLeavesTheRecordAndAsksOnlyWhenTheCountChanges) {
  start_mouse();
  Spot no =
      button_of(kButtons, 0x4F, "Error (Internal Application Failure)", question(1).c_str(), 2);
  int left_open = windows::ini_wins("TEST::left_open");
  // The click is fed before the call, because scan_for_open_windows does not return until the
  // question is answered.
  click(no.x, no.y);
  windows::scan_for_open_windows();
  EXPECT_EQ(WINS[left_open].allocated, 1);
  EXPECT_EQ(windows::windows_state.lastopen, 1);
  uint16_t scans = windows::W.Scand;
  // Nothing is queued to answer a second question here. An unchanged W.Scand shows that no window
  // was scanned for input, as lastopen already equals the number of open records.
  windows::scan_for_open_windows();  // same count: no question
  EXPECT_EQ(windows::W.Scand, scans);
}

TEST_F(Diagnostics, YesClosesEveryRecord) {
  start_mouse();
  Spot yes =
      button_of(kButtons, 0x4F, "Error (Internal Application Failure)", question(2).c_str(), 1);
  Spot ok = button_of(" Ok \x7f@01", 0x9F, "Reporting",
                      "There are now 0 open windows, on the windows stack.\x7f", 1);
  windows::ini_wins("TEST::one");
  windows::ini_wins("TEST::two");
  // Queued rather than fed at once: the mouse state keeps flags, not a list of presses, so two
  // immediate clicks would merge into one. The click on Ok arrives only after the one on Yes has
  // been used.
  later_click(yes.x, yes.y);
  later_click(ok.x, ok.y);
  windows::scan_for_open_windows();
  for (const auto& r : WINS) EXPECT_EQ(r.allocated, 0);
}

TEST_F(Diagnostics, StackDisplayListsTheRecords) {
  frame::ControlSettings.GREENMODE = 1;  // presskey without blinking
  int w = windows::ini_wins("INFOS::internaldata");
  key(' ', 0x39);
  windows::windowsstack();
  EXPECT_EQ(row_text(0, 0, 13), "Windows Stack");
  EXPECT_EQ(cell(0, 0).attr, 0x0E);
  EXPECT_EQ(row_text(0, 1, 79), std::string(79, '='));
  // Records are listed from row 2, one row each. The literal "0 -" relies on w being 0, the first
  // record taken after the reset in SetUp.
  EXPECT_EQ(row_text(0, 2 + w, 3), "0 -");
  EXPECT_EQ(row_text(3, 2 + w, 19), "INFOS::internaldata");
  char handle[8];
  snprintf(handle, sizeof handle, "%04X", WINS[w].AWINHANDLE);
  EXPECT_EQ(row_text(32, 2 + w, 4), handle);
  EXPECT_EQ(row_text(44, 2 + w, 4), "0000");
  EXPECT_EQ(row_text(50, 2 + w, 4), "GOOD");
  EXPECT_EQ(cell(50, 2 + w).attr, 0x02);
  EXPECT_EQ(row_text(63, 2 + w, 3), "LLL");  // not secure
  EXPECT_EQ(row_text(73, 2 + w, 1), "-");    // no third handle
  EXPECT_EQ(row_text(0, 3 + w, 3), "1 -");
  EXPECT_EQ(row_text(3, 3 + w, 5), "     ");  // a free record shows only its number
  EXPECT_EQ(row_text(0, 19, 11), "Open     : ");
  EXPECT_NE(row_text(0, 24, 79).find("Press any key to return to previous window . . ."),
            std::string::npos);
}

TEST_F(Diagnostics, ADamagedRecordFailsTheNodeSizeTest) {
  frame::ControlSettings.GREENMODE = 1;
  int w = windows::ini_wins("TEST::damaged");
  // A buffer shrunk behind the record's back.
  ASSERT_GE(memory::resizeblock(WINS[w].EBUFF, 100), 1);
  // A result of 1 means the test failed, and the record is then left with nodetested at 0. The
  // stack display below reports the same damage as FAIL in attribute 0x04, where a sound record
  // shows GOOD in 0x02.
  EXPECT_EQ(windows::nodesizetest(w, 0, "test", "TEST::damaged"), 1);
  EXPECT_EQ(WINS[w].nodetested, 0);
  key(' ', 0x39);
  windows::windowsstack();
  EXPECT_EQ(row_text(50, 2 + w, 4), "FAIL");
  EXPECT_EQ(cell(50, 2 + w).attr, 0x04);
}

TEST_F(Diagnostics, VideoStartOnAVgaRefusesTheVesaModes) {
  frame::ControlSettings.RESOLUTION = 4;
  // Queued in advance for the error message, which waits for a key. The refused mode also sets
  // RESOLUTION back to 0.
  key(' ', 0x39);
  EXPECT_EQ(windows::initvideo(), 0);
  EXPECT_EQ(windows::screen.adapterclass, 4);
  EXPECT_EQ(windows::screen.vesamode, 0);
  EXPECT_EQ(frame::ControlSettings.RESOLUTION, 0);
  std::string page = page_text();
  EXPECT_NE(page.find("ERROR : To access the 80x60 mode a 'VESA'"), std::string::npos);
  EXPECT_NE(page.find("driver must be installed."), std::string::npos);
  EXPECT_NE(windows::screen.USERH, 0);
  EXPECT_EQ(windows::screen.videoinfo.cols, 80);
}

TEST_F(Diagnostics, VideoStartSetsFiftyRows) {
  frame::ControlSettings.RESOLUTION = 3;
  EXPECT_EQ(windows::initvideo(), 0);
  // rows holds the last row's number, so 49 means fifty rows, while cols is a true count. The
  // centre row is 49 / 2 = 24, and this one-line window starts two rows above it, at 22.
  EXPECT_EQ(windows::screen.videoinfo.rows, 49);
  EXPECT_EQ(windows::screen.screencentrey, 24);
  int w = windows::ini_wins("TEST::tall_screen");
  windows::win(w, nullptr, 0x1F, 0, nullptr, "Hello\x7f");
  EXPECT_EQ(WINS[w].top, 22);
}

TEST_F(Diagnostics, NarrowScreenIsResetToEightyColumns) {
  pc::video::set_mode(1);  // 40 x 25
  key(' ', 0x39);
  EXPECT_EQ(windows::initvideo(), 0);
  EXPECT_EQ(windows::screen.videoinfo.cols, 80);
  EXPECT_EQ(pc::video::cols(), 80);
  EXPECT_EQ(windows::getkey(), 0);  // the key that the message waited for was read
}

TEST_F(Diagnostics, VesaModesOnAVesaAdapter) {
  pc::MachineConfig config = pc::machine();
  // start_machine does not reset the machine description, so the test keeps a copy and puts it
  // back at the end for the tests that follow.
  pc::MachineConfig saved = config;
  config.adapter = 5;
  config.vesa_modes = {0x108, 0x109};
  pc::set_machine(config);
  struct Case {
    int resolution;
    uint16_t vesamode;
    int cols, rows;
  } cases[] = {{5, 0x109, 132, 24}, {4, 0x108, 80, 59}, {6, 0, 132, 24}};
  // Only two VESA modes are offered, so resolution 6 finds none: its case expects vesamode 0, the
  // error text and RESOLUTION back at 0. The sizes are checked only where a mode was set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution);
    frame::ControlSettings.RESOLUTION = uint8_t(c.resolution);
    key(' ', 0x39);
    ASSERT_EQ(windows::initvideo(), 0);
    EXPECT_EQ(windows::screen.adapterclass, 5);
    EXPECT_EQ(windows::screen.vesamode, c.vesamode);
    if (c.vesamode) {
      EXPECT_EQ(windows::screen.videoinfo.cols, c.cols);
      EXPECT_EQ(windows::screen.videoinfo.rows, c.rows);
    } else {
      EXPECT_NE(page_text().find("ERROR : Unable to access the 132x43 mode."), std::string::npos);
      EXPECT_EQ(frame::ControlSettings.RESOLUTION, 0);
    }
    // Back to the mode that start_machine sets, so that no case starts from the previous one's
    // screen size.
    pc::video::set_mode(3);
  }
  pc::set_machine(saved);
}

TEST_F(Diagnostics, ConsoleReachesTheScreen) {
  EXPECT_EQ(windows::testsystem(), 0);
}

TEST_F(Diagnostics, GrowingFramesEndInTheSameWindow) {
  // start_machine turns Stepbox off, so growing frames have to be asked for here.
  windows::windows_state.Stepbox = true;
  uint16_t boxes = windows::screen.boxstate.Boxnumber;
  int w = windows::ini_wins("TEST::grow");
  windows::win(w, nullptr, 0x1F, 0, nullptr, "Hello\x7f");
  EXPECT_GT(windows::screen.boxstate.Boxnumber, boxes + 1);  // steps before the final box
  EXPECT_EQ(WINS[w].left, 35);
  EXPECT_EQ(WINS[w].bottom, 14);
  EXPECT_EQ(row_text(37, 12, 5), "Hello");
  // The cell just left of the window still shows the user's dot, so the intermediate frames left
  // nothing outside the final box.
  EXPECT_EQ(cell(34, 12).ch, 0xFA);
}

TEST_F(Diagnostics, OldMouseDriverIsToldAndUsed) {
  pc::MachineConfig config = pc::machine();
  config.mouse_major = 6;
  config.mouse_minor = 0x10;
  pc::set_machine(config);
  pc::mouse::set_hardware(true);
  windows::set_exit_path(nullptr);
  // The "  Ok  " button of the old-version window: longest line 53, Sizex 56,
  // left 11, Sizey 9, top 8, button row 15 from column 34.
  pc::mouse::set_event_handler(0x7F, windows::mousehandler);
  // The old-version window needs a working mouse before ini_mouse has set one up, so the handler
  // and the present flag are set by hand. The layout follows from the centre: 39 - 56/2 = 11, 12 -
  // 9/2 = 8 and 8 + 9 - 2 = 15, and column 36 falls inside the button.
  windows::mouse.present = 1;
  pc::mouse::feed(36, 15, 1);
  pc::mouse::feed(36, 15, 0);
  windows::ini_mouse();
  EXPECT_EQ(windows::mouse.present, 1);
  EXPECT_EQ(windows::mouse.major, 6);
  for (const auto& r : WINS) EXPECT_EQ(r.allocated, 0);
  // The machine description outlives the test, so a newer driver version is put back for later
  // tests.
  config.mouse_major = 8;
  config.mouse_minor = 0x20;
  pc::set_machine(config);
}

}  // namespace
