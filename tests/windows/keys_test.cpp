// The event loop: keys and mouse clicks that choose, move and toggle.
#include "windows/fixture.h"

namespace {

using namespace testwin;
using windows::WINS;

constexpr const char* kYesNo = " Yes\x7f@01 No \x7f@01";

class Keys : public WindowTest {
 protected:
  // Draws the question with noscan, feeds the keys, then runs the loop.
  int ask(int percellnum, void (*feed)()) {
    w = windows::ini_wins("TEST::keys");
    WINS[w].noscan = 1;
    windows::win(w, kYesNo, 0x9F, percellnum, "Query", "Continue?\x7f");
    feed();
    windows::winscan(w);
    return WINS[w].choice;
  }
  int w = -1;
};

TEST_F(Keys, ChoosingButtons) {
  struct Case {
    const char* name;
    int percellnum;
    void (*feed)();
    int choice;
  } cases[] = {
      {"Enter chooses the highlighted button", 1, [] { enter(); }, 1},
      {"Esc chooses the highlighted button like Enter", 2, [] { esc(); }, 2},
      {"Right then Enter", 1,
       [] {
         right();
         enter();
       },
       2},
      {"Right on the last wraps to the first", 2,
       [] {
         right();
         enter();
       },
       1},
      {"Left on the first wraps to the last", 1,
       [] {
         left();
         enter();
       },
       2},
      {"Alt+hotkey chooses that button", 1, [] { alt('N'); }, 2},
      {"a plain letter does nothing, Alt does", 1,
       [] {
         key('n', 0x31);
         key('y', 0x15);
         alt('N');
       },
       2},
      {"Enter with percellnum 0 does nothing", 0,
       [] {
         enter();
         esc();
         alt('Y');
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.percellnum, c.feed), c.choice);
    windows::free_wins(w);
  }
}

TEST_F(Keys, ChoosingPutsTheScreenBackAndCountsTheScan) {
  windows::plotxy(0, 0, 0x4E, "before");
  windows::GETP(windows::screen.USERH);
  uint16_t scans = windows::W.Scand;
  ask(1, [] { enter(); });
  EXPECT_EQ(row_text(0, 0, 6), "before");
  EXPECT_EQ(cell(WINS[w].left, WINS[w].top).ch, 0xFA);  // the frame is gone
  EXPECT_EQ(windows::W.Scand, scans + 1);
  EXPECT_EQ(WINS[w].noscan, 0);
}

TEST_F(Keys, ArrowMovesTheHighlight) {
  w = windows::ini_wins("TEST::arrow");
  WINS[w].noscan = 1;
  WINS[w].keyinjected = 1;
  windows::win(w, kYesNo, 0x9F, 1, "Query", "Continue?\x7f");
  // An injected Right arrow moves the highlight and returns with nothing chosen.
  windows::extended = 1;
  WINS[w].injectkey = 0x4D;
  windows::winscan(w);
  EXPECT_EQ(WINS[w].choice, 0);
  EXPECT_EQ(WINS[w].percellnum, 2);
  int x1 = windows::get16(WINS[w].bx, 0), x2 = windows::get16(WINS[w].bx, 1);
  EXPECT_EQ(cell(x1, WINS[w].by).attr, 0x78);  // normal
  EXPECT_EQ(cell(x2, WINS[w].by).attr, 0xF1);  // highlighted: F0h | 9h, XOR 08h
}

TEST_F(Keys, InjectedKeyThatMatchesNothingReturnsAtOnce) {
  w = windows::ini_wins("TEST::inject");
  WINS[w].noscan = 1;
  WINS[w].keyinjected = 1;
  windows::win(w, kYesNo, 0x9F, 1, "Query", "Continue?\x7f");
  windows::extended = 0;
  WINS[w].injectkey = 'Q';
  windows::winscan(w);
  EXPECT_EQ(WINS[w].choice, 0);
  // The window is still on the screen.
  EXPECT_EQ(cell(WINS[w].left, WINS[w].top).ch, 0xDA);
  // An injected Alt+N chooses No.
  WINS[w].injectkey = 0x31;
  WINS[w].injectalt = 'N';
  windows::extended = 1;
  windows::winscan(w);
  EXPECT_EQ(WINS[w].choice, 2);
}

TEST_F(Keys, F10HidesAndShowsAndF1OnlyBeepsWhileHidden) {
  int n = ask(1, [] {
    f10();
    f1();
    f10();
    enter();
  });
  EXPECT_EQ(n, 1);
  bool beep = false;
  for (const auto& t : pc::speaker::history())
    if (t.frequency_hz >= 399 && t.frequency_hz <= 401 && t.duration_ms == 110) beep = true;
  EXPECT_TRUE(beep);
}

TEST_F(Keys, F10BarAndTheWindowComesBackExactly) {
  w = windows::ini_wins("TEST::f10");
  WINS[w].noscan = 1;
  windows::win(w, kYesNo, 0x9F, 1, "Query", "Continue?\x7f");
  // After the loop has redrawn the buttons, the screen with the window is
  // what BWINHANDLE holds; F10 twice must give exactly that back.
  f10();
  f10();
  esc();
  // Esc chooses, which puts the pre-window screen back; compare BWINHANDLE instead.
  windows::winscan(w);
  EXPECT_EQ(WINS[w].choice, 1);
  // The window as it stood (BWINHANDLE) still has the frame of the window.
  windows::PUTP(WINS[w].BWINHANDLE);
  EXPECT_EQ(cell(WINS[w].left, WINS[w].top).ch, 0xDA);
  EXPECT_EQ(row_text(0, 0, 21), std::string(21, '\xFA'));  // no F10 bar left in it
}

TEST_F(Keys, NohelpIgnoresF10) {
  w = windows::ini_wins("TEST::nohelp");
  WINS[w].noscan = 1;
  WINS[w].nohelp = 1;
  windows::win(w, kYesNo, 0x9F, 1, "Query", "Continue?\x7f");
  EXPECT_NE(row_text(WINS[w].left + 2, WINS[w].bottom, 9), " F1-Help ");
  f10();
  enter();
  windows::winscan(w);
  EXPECT_EQ(WINS[w].choice, 1);
}

TEST_F(Keys, MouseClickOnAButtonChoosesIt) {
  start_mouse();
  w = windows::ini_wins("TEST::mouse");
  WINS[w].noscan = 1;
  windows::win(w, kYesNo, 0x9F, 1, "Query", "Continue?\x7f");
  int x2 = windows::get16(WINS[w].bx, 1);
  click(x2 + 3, WINS[w].by);
  windows::winscan(w);
  EXPECT_EQ(WINS[w].choice, 2);
  EXPECT_EQ(windows::mouse.leftpress, 0);  // the click was used once
}

TEST_F(Keys, ClickOutsideTheButtonsChoosesNothing) {
  start_mouse();
  w = windows::ini_wins("TEST::mouse_out");
  WINS[w].noscan = 1;
  windows::win(w, kYesNo, 0x9F, 1, "Query", "Continue?\x7f");
  click(0, 0);
  alt('Y');
  windows::winscan(w);
  EXPECT_EQ(WINS[w].choice, 1);
}

TEST_F(Keys, ScanningAWindowWithoutButtonsReturns) {
  int w2 = windows::ini_wins("TEST::form");
  WINS[w2].noscan = 1;
  windows::win(w2, nullptr, 0x9F, 0, "Form", "Value:\x7f");
  WINS[w2].choice = 0;
  windows::winscan(w2);
  EXPECT_EQ(WINS[w2].choice, 1);
}

TEST_F(Keys, WindowWithoutButtonsNeverScans) {
  uint16_t scans = windows::W.Scand;
  int w2 = windows::ini_wins("TEST::status");
  windows::win(w2, nullptr, 0x2F, 0, nullptr, "Working...\x7f");
  EXPECT_EQ(WINS[w2].choice, 1);
  EXPECT_EQ(windows::W.Scand, scans);
  EXPECT_EQ(cell(WINS[w2].left, WINS[w2].top).ch, 0xDA);  // stays on the screen
}

}  // namespace
