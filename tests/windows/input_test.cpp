// Keys and the mouse state.
#include "windows/fixture.h"

namespace {

using namespace testwin;

class Input : public WindowTest {};

TEST_F(Input, KeyCodesAndAltLetters) {
  struct Case {
    const char* name;
    uint8_t ch, scan;
    uint16_t code;
    char alt;
  } cases[] = {
      {"Alt+O", 0, 0x18, 0x118, 'O'}, {"plain o", 'o', 0x18, 0x6F, 0},
      {"F10", 0, 0x44, 0x144, 0},     {"F1", 0, 0x3B, 0x13B, 0},
      {"Alt+A", 0, 0x1E, 0x11E, 'A'}, {"Alt+Z", 0, 0x2C, 0x12C, 'Z'},
      {"Enter", 0x0D, 0x1C, 0x0D, 0},
  };
  // A key with no character gets 0x100 plus its scan code, so F10 is 0x144. A key with a character
  // keeps just that: 'o' shares scan code 0x18 with Alt+O but gives 0x6F and no Alt letter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key(c.ch, c.scan);
    uint16_t code = windows::getkey();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(windows::extended, c.code >= 0x100 ? 1 : 0);
    EXPECT_EQ(windows::altletter(code), c.alt);
  }
  EXPECT_EQ(windows::getkey(), 0);  // nothing waiting
}

TEST_F(Input, CtrlLetterIsExtended) {
  // With Ctrl held (0x04), the character and not the scan code is added to 0x100, which gives
  // 0x103 rather than 0x12E.
  pc::keyboard::push(0x03, 0x2E, 0x04);
  uint16_t code = windows::getkey();
  EXPECT_EQ(code, 0x103);
  EXPECT_EQ(windows::extended, 1);
}

TEST_F(Input, MouseHandlerKeepsPositionAndFlags) {
  // The handler gets pixels and keeps cells of 8 by 8: 639 / 8 = 79 and 199 / 8 = 24. Event mask
  // 0x03 is a move together with a left press.
  windows::mousehandler(0x03, 0x01, 639, 199);
  EXPECT_EQ(windows::mouse.column, 79);
  EXPECT_EQ(windows::mouse.row, 24);
  EXPECT_EQ(windows::mouse.leftpress, 1);
  EXPECT_EQ(windows::mouse.anypress, 1);
  EXPECT_EQ(windows::mouse.moved, 1);
  EXPECT_EQ(windows::mouse.anyevent, 1);
  // Two presses between two polls are one event.
  windows::mousehandler(0x02, 0x01, 639, 199);
  windows::clearmouseflags();
  EXPECT_EQ(windows::mouse.leftpress, 0);
  EXPECT_EQ(windows::mouse.anyevent, 0);
  windows::mousehandler(0x10, 0x00, 639, 199);
  EXPECT_EQ(windows::mouse.rightrelease, 1);
  EXPECT_EQ(windows::mouse.anyrelease, 1);
  EXPECT_EQ(windows::mouse.moved, 0);
}

TEST_F(Input, MousePressIn) {
  windows::mousehandler(0x02, 0x01, 80, 40);          // cell 10, 5
  // The refused call must leave the press pending, because the hit further down still has to find
  // it. The same goes for the miss at 0, 0.
  EXPECT_EQ(windows::mousepressin(10, 5, 12, 5), 0);  // no mouse present
  windows::mouse.present = 1;
  EXPECT_EQ(windows::mousein(10, 5, 12, 5), 1);
  // mousein looks at the position only, so column 10 is outside 11 to 12 whatever the buttons do.
  EXPECT_EQ(windows::mousein(11, 5, 12, 5), 0);
  EXPECT_EQ(windows::mousepressin(0, 0, 1, 1), 0);  // outside
  EXPECT_EQ(windows::mousepressin(10, 5, 12, 5), 1);
  EXPECT_EQ(windows::mousepressin(10, 5, 12, 5), 0);  // consumed
  windows::mousehandler(0x08, 0x02, 80, 40);
  EXPECT_EQ(windows::mousepressin(10, 5, 12, 5), 2);
}

TEST_F(Input, NoMouseSettingMakesNoDriverCall) {
  frame::ControlSettings.NOMOUSE = 1;
  pc::mouse::set_hardware(true);
  windows::ini_mouse();
  EXPECT_EQ(windows::mouse.present, 0);
  // The hardware is there, so only the setting can stop the set-up. A driver call would have left
  // its register value in ax.
  EXPECT_EQ(windows::mouse.ax, 0);
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
}

TEST_F(Input, WithoutADriverTheNotFoundWindow) {
  // Queued for later because a key pushed now would be lost when the window flushes the keyboard
  // before its loop.
  later_key(0x0D, 0x1C);
  windows::ini_mouse();
  EXPECT_EQ(windows::mouse.present, 0);
  EXPECT_TRUE(typeahead().events.empty());  // the window waited for its key
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
}

TEST_F(Input, ADriverThatListsTheModeIsSetUp) {
  pc::mouse::set_hardware(true);
  windows::ini_mouse();
  EXPECT_EQ(windows::mouse.present, 1);
  EXPECT_EQ(windows::mouse.cursorstate, 1);
  EXPECT_TRUE(pc::mouse::cursor_shown());
  // The test installs no handler itself, so the new position and press prove that ini_mouse did.
  pc::mouse::feed(20, 7, 1);
  EXPECT_EQ(windows::mouse.column, 20);
  EXPECT_EQ(windows::mouse.row, 7);
  EXPECT_EQ(windows::mouse.leftpress, 1);
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
}

}  // namespace
