// Window layout: frame size and position, body lines and buttons, checked
// cell by cell on the video page.
#include "windows/fixture.h"

namespace {

using namespace testwin;
using windows::WINS;

class Layout : public WindowTest {};

TEST_F(Layout, HelloWithoutButtons) {
  int w = windows::ini_wins("TEST::hello");
  int r = windows::win(w, nullptr, 0x1F, 0, nullptr, "Hello\x7f");
  ASSERT_EQ(r, w);
  const auto& rec = WINS[w];
  EXPECT_EQ(rec.choice, 1);  // no buttons: returns at once
  EXPECT_EQ(rec.linecount, 1);
  EXPECT_EQ(rec.longestlen, 5);
  EXPECT_EQ(rec.halfx, 4);
  EXPECT_EQ(rec.Sizex, 8);
  EXPECT_EQ(rec.Sizey, 4);
  EXPECT_EQ(rec.left, 35);
  EXPECT_EQ(rec.top, 10);
  EXPECT_EQ(rec.right, 43);
  EXPECT_EQ(rec.bottom, 14);
  EXPECT_EQ(rec.midx, 39);
  EXPECT_EQ(rec.midy, 12);

  // Frame corners and edges in the window attribute.
  EXPECT_EQ(cell(35, 10).ch, 0xDA);
  EXPECT_EQ(cell(43, 10).ch, 0xBF);
  EXPECT_EQ(cell(35, 14).ch, 0xC0);
  EXPECT_EQ(cell(43, 14).ch, 0xD9);
  EXPECT_EQ(cell(36, 10).ch, 0xC4);
  EXPECT_EQ(cell(35, 12).ch, 0xB3);
  EXPECT_EQ(cell(35, 10).attr, 0x1F);
  // The word on row 12 from column 37, inside the painted 6-column field.
  EXPECT_EQ(row_text(36, 12, 7), " Hello ");
  for (int x = 36; x <= 41; ++x) EXPECT_EQ(cell(x, 12).attr, 0x1F) << x;
  // No " F1-Help " without buttons.
  EXPECT_EQ(row_text(36, 14, 7), std::string(7, '\xC4'));
  // Shadow: row 15 from column 37 to 43 and columns 44-45 from row 11 to 15
  // keep the user's dots, darkened (07h loses nothing but is rewritten 07h).
  EXPECT_EQ(cell(37, 15).ch, 0xFA);
  EXPECT_EQ(cell(44, 11).ch, 0xFA);
  EXPECT_EQ(cell(45, 15).ch, 0xFA);
  // Outside the window and its shadow the user's screen is untouched.
  EXPECT_EQ(cell(34, 12).attr, 0x07);
  EXPECT_EQ(cell(36, 15).attr, 0x07);
}

TEST_F(Layout, ShadowDarkensTheCellsBelowAndRight) {
  // A user screen in bright colours shows the darkening rule.
  auto page = pc::video::page_bytes();
  for (size_t i = 1; i < page.size(); i += 2) page[i] = 0x9E;  // yellow on bright blue
  windows::GETP(windows::screen.USERH);
  int w = windows::ini_wins("TEST::shadow");
  windows::win(w, nullptr, 0x4F, 0, nullptr, "Hello\x7f");
  // Foreground loses intensity; a bright background keeps its colour without bit 7.
  EXPECT_EQ(cell(37, 15).attr, 0x16);
  EXPECT_EQ(cell(44, 11).attr, 0x16);
  EXPECT_EQ(cell(45, 15).attr, 0x16);
  EXPECT_EQ(cell(36, 15).attr, 0x9E);  // left of the shadow's start
  EXPECT_EQ(cell(46, 12).attr, 0x9E);
  EXPECT_EQ(cell(44, 10).attr, 0x9E);  // the top row has no shadow
}

TEST_F(Layout, HelloWithOkButton) {
  int w = windows::ini_wins("TEST::hello_ok");
  WINS[w].noscan = 1;
  WINS[w].showdefault = 1;
  windows::win(w, "  Ok  \x7f@02", 0x1F, 1, nullptr, "Hello\x7f");
  const auto& rec = WINS[w];
  EXPECT_EQ(rec.nbuttons, 1);
  EXPECT_EQ(rec.tblen, 10);
  EXPECT_EQ(rec.indblen, 10);
  EXPECT_EQ(rec.longestlen, 10);
  EXPECT_EQ(rec.halfx, 7);
  EXPECT_EQ(rec.Sizex, 18);  // widened from 14
  EXPECT_EQ(rec.bpad, 4);
  EXPECT_EQ(rec.Sizey, 6);
  EXPECT_EQ(rec.left, 30);
  EXPECT_EQ(rec.top, 9);
  EXPECT_EQ(rec.right, 48);
  EXPECT_EQ(rec.bottom, 15);
  EXPECT_EQ(rec.by, 13);
  // The body line on row 11, (16 / 2 - 5 / 2) = 6 columns into the 16-column
  // field from column 31.
  EXPECT_EQ(row_text(31, 11, 16), "      Hello     ");
  // The highlighted button at column 34 of row 13: "    Ok    " (w = 10).
  EXPECT_EQ(row_text(34, 13, 10), "    Ok    ");
  // Highlight face: F0h | 1 (window background), XOR 08h.
  EXPECT_EQ(cell(34, 13).attr, 0xF9);
  // Hotkey "O" at x + 2 + 2 in (74h AND 0Fh) OR F0h.
  EXPECT_EQ(cell(38, 13).ch, 'O');
  EXPECT_EQ(cell(38, 13).attr, 0xF4);
  // Right edge and under-shadow in black on the window's background.
  EXPECT_EQ(cell(44, 13).ch, 0xDC);
  EXPECT_EQ(cell(44, 13).attr, 0x10);
  EXPECT_EQ(row_text(35, 14, 10), std::string(10, '\xDF'));
  // " F1-Help " on the bottom border in (attr AND F0h) OR 0Bh.
  EXPECT_EQ(row_text(32, 15, 9), " F1-Help ");
  EXPECT_EQ(cell(32, 15).attr, 0x1B);
}

TEST_F(Layout, NoscanWithoutShowdefaultDrawsEveryButtonNormal) {
  int w = windows::ini_wins("TEST::normal");
  WINS[w].noscan = 1;
  windows::win(w, "  Ok  \x7f@02", 0x1F, 1, nullptr, "Hello\x7f");
  EXPECT_EQ(cell(34, 13).attr, 0x78);  // 70h XOR 08h
  EXPECT_EQ(cell(38, 13).attr, 0x74);  // hotkey in 74h
}

TEST_F(Layout, TitleCentredInTheTopBorderOrAsABar) {
  int w = windows::ini_wins("TEST::title");
  windows::win(w, nullptr, 0x4F, 0, "Error", "Disk not ready.\x7f");
  const auto& rec = WINS[w];
  EXPECT_EQ(rec.titlelen, 5);
  int x = rec.midx - (5 + 2) / 2;
  EXPECT_EQ(row_text(x, rec.top, 7), " Error ");
  EXPECT_EQ(cell(x, rec.top).attr, 0x4F);

  windows::resetwin(w);
  WINS[w].centretitle = 0;
  windows::win(w, nullptr, 0x4F, 0, "Error", "Disk not ready.\x7f");
  // A bar of Sizex + 1 cells, the nibbles swapped and bit 3 cleared: F4h -> F4h & F7h.
  EXPECT_EQ(cell(rec.left, rec.top).ch, ' ');
  EXPECT_EQ(cell(rec.left, rec.top).attr, 0xF4);
  EXPECT_EQ(cell(rec.right, rec.top).attr, 0xF4);
  int start = (rec.Sizex + 1) / 2 - 5 / 2;
  EXPECT_EQ(row_text(rec.left + start, rec.top, 5), "Error");
}

TEST_F(Layout, TwoButtonsArePlacedByTheGap) {
  int w = windows::ini_wins("TEST::two");
  WINS[w].noscan = 1;
  windows::win(w, " Yes\x7f@01 No \x7f@01", 0x9F, 1, "Query", "Are you sure?\x7f");
  const auto& rec = WINS[w];
  EXPECT_EQ(rec.nbuttons, 2);
  EXPECT_EQ(rec.tblen, 16);
  EXPECT_EQ(rec.indblen, 8);
  // longestlen 16 -> halfx 10 -> Sizex 20, 20 - 16 < 12: widened to 28, bpad 4.
  EXPECT_EQ(rec.Sizex, 28);
  EXPECT_EQ(rec.bpad, 4);
  EXPECT_EQ(windows::get16(rec.bx, 0), rec.left + 4);
  EXPECT_EQ(windows::get16(rec.bx, 1), rec.left + 8 + 8);
  EXPECT_EQ(row_text(rec.left + 4, rec.by, 8), "   Yes  ");
  EXPECT_EQ(row_text(rec.left + 16, rec.by, 8), "   No   ");
}

TEST_F(Layout, WindowAsTallAsTheScreenFits) {
  // 21 lines without buttons: Sizey 24 = the BIOS rows value; spans rows 0-24.
  std::string body;
  for (int i = 0; i < 21; ++i) body += "line\x7f";
  int w = windows::ini_wins("TEST::tall");
  WINS[w].shadow = 0;
  windows::win(w, nullptr, 0x1F, 0, nullptr, "%s", body.c_str());
  EXPECT_EQ(WINS[w].Sizey, 24);
  EXPECT_EQ(WINS[w].top, 0);
  EXPECT_EQ(WINS[w].bottom, 24);
  EXPECT_EQ(cell(WINS[w].left, 24).ch, 0xC0);
}

TEST_F(Layout, RequestedCentreMovesOnlyThisWindow) {
  int w = windows::ini_wins("TEST::req");
  WINS[w].reqx = 20;
  WINS[w].reqy = 6;
  windows::win(w, nullptr, 0x1F, 0, nullptr, "Hello\x7f");
  EXPECT_EQ(WINS[w].left, 16);
  EXPECT_EQ(WINS[w].top, 4);
  windows::resetwin(w);
  windows::win(w, nullptr, 0x1F, 0, nullptr, "Hello\x7f");
  EXPECT_EQ(WINS[w].left, 35);
  EXPECT_EQ(WINS[w].top, 10);
}

TEST_F(Layout, TypewriterDrawsTheSameTextWithClicksOnce) {
  int w = windows::ini_wins("TEST::type");
  WINS[w].typewriter = 1;
  windows::win(w, nullptr, 0x4F, 0, nullptr, "Hi you\x7f");
  EXPECT_EQ(row_text(WINS[w].midx - 3, WINS[w].top + 2, 6), "Hi you");
  size_t clicks = pc::speaker::history().size();
  EXPECT_GE(clicks, 5u);  // one per non-space character
  EXPECT_EQ(WINS[w].typewriter, 0);
  windows::win(w, nullptr, 0x4F, 0, nullptr, "Hi you\x7f");
  EXPECT_EQ(pc::speaker::history().size(), clicks);  // drawn normally the next time
}

TEST_F(Layout, OpenedOverTheUserScreenUnlessOverscreen) {
  // Something drawn after start-up is replaced by the user's screen under a window...
  windows::plotxy(0, 0, 0x4E, "X");
  int w = windows::ini_wins("TEST::user");
  windows::win(w, nullptr, 0x1F, 0, nullptr, "Hello\x7f");
  EXPECT_EQ(cell(0, 0).ch, 0xFA);
  // ... and kept with overscreen.
  windows::plotxy(0, 0, 0x4E, "X");
  windows::resetwin(w);
  WINS[w].overscreen = 1;
  windows::win(w, nullptr, 0x1F, 0, nullptr, "Hello\x7f");
  EXPECT_EQ(cell(0, 0).ch, 'X');
}

}  // namespace
