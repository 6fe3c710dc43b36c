// Terminal bytes to BIOS keys and mouse reports, CP437 glyphs and colours.
#include <gtest/gtest.h>

#include <string>

#include "pc/keyboard.h"
#include "pc/term/colours.h"
#include "pc/term/cp437.h"
#include "pc/term/input_decoder.h"

namespace {

using pc::keyboard::kAlt;
using pc::keyboard::kCtrl;
using pc::keyboard::kLeftShift;
using pc::term::DecodeStatus;
using pc::term::InputEvent;

// Makes a label for failure messages. The tables below hold raw ESC and control bytes, which would
// act on the terminal the test runs in if they were printed as they are.
std::string printable(const std::string& s) {
  std::string out;
  // Taken as unsigned char, a byte from 80h up counts as 128 to 255 and meets the upper bound
  // below; a signed char would make it negative.
  for (unsigned char c : s) {
    // ESC has to be tested first: it is below 20h too, so the general control case would otherwise
    // take it.
    if (c == 0x1B)
      out += "\\e";
    else if (c < 0x20 || c >= 0x7F)
      out += "\\x" + std::to_string(c);
    else
      out += char(c);
  }
  return out;
}

TEST(KeyDecoding, EscapeStringsGiveBiosCodes) {
  struct Case {
    std::string bytes;
    // Character 0 marks a key known by its scan code alone, such as F1 with 3Bh. Scan 0 marks a
    // character that comes without a key, such as 84h from the two bytes C3 A4.
    uint8_t ch, scan, shift;
    std::size_t length;
  };
  // F1 to F10 have scan codes 3Bh to 44h, but the numbers in the sequences have gaps: 15 is F5
  // (3Fh) and 17 is F6 (40h). In the xterm form the second parameter is the modifier, 2 for Shift,
  // 3 for Alt and 5 for Ctrl, so "1;2P" is Shift+F1, 54h. In the rxvt form the number alone says
  // Shift: 25 is Shift+F3, 56h.
  const Case cases[] = {
      // xterm and tmux function keys
      {"\eOP", 0, 0x3B, 0, 3},
      {"\eOS", 0, 0x3E, 0, 3},
      {"\e[15~", 0, 0x3F, 0, 5},
      {"\e[17~", 0, 0x40, 0, 5},
      {"\e[18~", 0, 0x41, 0, 5},
      {"\e[21~", 0, 0x44, 0, 5},
      {"\e[11~", 0, 0x3B, 0, 5},
      {"\e[[A", 0, 0x3B, 0, 4},  // rxvt, Linux console
      {"\e[[E", 0, 0x3F, 0, 4},
      // Shift+F1..F10: 54h-5Dh, in the xterm and the rxvt/screen forms
      {"\e[1;2P", 0, 0x54, kLeftShift, 6},
      {"\e[1;2S", 0, 0x57, kLeftShift, 6},
      {"\e[15;2~", 0, 0x58, kLeftShift, 7},
      {"\e[18;2~", 0, 0x5A, kLeftShift, 7},
      {"\e[21;2~", 0, 0x5D, kLeftShift, 7},
      {"\e[29~", 0, 0x59, kLeftShift, 5},
      {"\e[31~", 0, 0x5A, kLeftShift, 5},
      {"\e[32~", 0, 0x5B, kLeftShift, 5},
      {"\e[25~", 0, 0x56, kLeftShift, 5},
      {"\e[1;5P", 0, 0x5E, kCtrl, 6},
      {"\e[1;3P", 0, 0x68, kAlt, 6},
      // navigation
      {"\e[A", 0, 0x48, 0, 3},
      {"\eOA", 0, 0x48, 0, 3},
      {"\e[B", 0, 0x50, 0, 3},
      {"\e[C", 0, 0x4D, 0, 3},
      {"\e[D", 0, 0x4B, 0, 3},
      {"\e[H", 0, 0x47, 0, 3},
      {"\eOH", 0, 0x47, 0, 3},
      {"\e[1~", 0, 0x47, 0, 4},
      {"\e[7~", 0, 0x47, 0, 4},
      {"\e[F", 0, 0x4F, 0, 3},
      {"\e[4~", 0, 0x4F, 0, 4},
      {"\e[5~", 0, 0x49, 0, 4},
      {"\e[6~", 0, 0x51, 0, 4},
      {"\e[2~", 0, 0x52, 0, 4},
      {"\e[3~", 0, 0x53, 0, 4},
      {"\e[1;5D", 0, 0x73, kCtrl, 6},
      {"\e[1;5C", 0, 0x74, kCtrl, 6},
      {"\e[1;2A", 0, 0x48, kLeftShift, 6},
      {"\e[Z", 0, 0x0F, kLeftShift, 3},
      // Alt+letter: the letter key's scan code, character 0
      {"\eo", 0, 0x18, kAlt, 2},
      {"\eO", 0, 0x18, kAlt, 2},
      {"\el", 0, 0x26, kAlt, 2},
      {"\ea", 0, 0x1E, kAlt, 2},
      {"\ez", 0, 0x2C, kAlt, 2},
      {"\e1", 0, 0x78, kAlt, 2},
      // plain keys
      {"\r", 0x0D, 0x1C, 0, 1},
      {"\n", 0x0D, 0x1C, 0, 1},
      {"\e", 0x1B, 0x01, 0, 1},
      {"\x7F", 0x08, 0x0E, 0, 1},
      {"\b", 0x08, 0x0E, 0, 1},
      {"\t", 0x09, 0x0F, 0, 1},
      {"o", 'o', 0x18, 0, 1},
      {"O", 'O', 0x18, kLeftShift, 1},
      {"1", '1', 0x02, 0, 1},
      {" ", ' ', 0x39, 0, 1},
      {"?", '?', 0x35, kLeftShift, 1},
      // Ctrl+letter sets the Ctrl bit
      {"\x01", 0x01, 0x1E, kCtrl, 1},
      {"\x1A", 0x1A, 0x2C, kCtrl, 1},
      {"\x0F", 0x0F, 0x18, kCtrl, 1},
      // typed characters of the code page
      {"\xC3\xA4", 0x84, 0, 0, 2},
      {"\xE2\x94\x8C", 0xDA, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.bytes));
    // The true says that no more bytes will come. A lone ESC, or ESC and O, could also begin a
    // longer sequence; here they have to settle as Esc and Alt+O.
    auto d = pc::term::decode_input(c.bytes, true);
    // The key's fields mean something only for an accepted key, so these two checks must come
    // first. A failed ASSERT leaves the whole test, and the rows after it don't run.
    ASSERT_EQ(d.status, DecodeStatus::kAccepted);
    ASSERT_EQ(d.event.kind, InputEvent::Kind::kKey);
    EXPECT_EQ(d.event.key.ch, c.ch);
    EXPECT_EQ(d.event.key.scan, c.scan);
    // A terminal sends just the character, so Shift has to be worked out from it: 'O' and '?'
    // report left Shift, 'o' and '1' report none.
    EXPECT_EQ(d.event.key.shift, c.shift);
    EXPECT_EQ(d.length, c.length);
  }
}

// Covers input that gives no event. Incomplete input has length 0, so its bytes stay for the next
// attempt; rejected and ignored input reports its full length, so that the caller can step over it
// and doesn't meet the same bytes again.
TEST(KeyDecoding, IncompleteRejectedIgnored) {
  struct Case {
    std::string bytes;
    // False means that more bytes may follow. It makes the lone ESC incomplete here, while the
    // same byte decodes as the Esc key in the test above.
    bool final;
    DecodeStatus status;
    std::size_t length;
  };
  // Rejected is for input that names no key or character the PC has, ignored for reports that are
  // well formed but have no use here, such as a focus change or the wheel.
  const Case cases[] = {
      {"\e", false, DecodeStatus::kIncomplete, 0},  // maybe a sequence follows
      {"\e[", false, DecodeStatus::kIncomplete, 0},
      {"\e[1;2", false, DecodeStatus::kIncomplete, 0},
      {"\e[<0;5", false, DecodeStatus::kIncomplete, 0},
      {"\xE2\x94", false, DecodeStatus::kIncomplete, 0},
      {"\e[99~", true, DecodeStatus::kRejected, 5},  // no such key on a PC
      {"\e[1;2X", true, DecodeStatus::kRejected, 6},
      {"\xE2\x82\xAC", true, DecodeStatus::kRejected, 3},  // the euro sign is not in CP437
      {"\xFF", true, DecodeStatus::kRejected, 1},
      {"\e[I", true, DecodeStatus::kIgnored, 3},           // focus in
      {"\e[200~", true, DecodeStatus::kIgnored, 6},        // paste start
      {"\e[<64;10;5M", true, DecodeStatus::kIgnored, 11},  // wheel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.bytes));
    auto d = pc::term::decode_input(c.bytes, c.final);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.length, c.length);
  }
  // Two keys in one read decode one after the other.
  std::string two = "\e[Ax";
  // The first key is complete after three bytes, so it is accepted although the input isn't final,
  // and the 'x' behind it is left alone.
  auto d = pc::term::decode_input(two, false);
  ASSERT_EQ(d.status, DecodeStatus::kAccepted);
  EXPECT_EQ(d.length, 3u);
  // The reported length is where the next key starts. The view points into the string, which
  // therefore has to outlive the call.
  d = pc::term::decode_input(std::string_view(two).substr(3), false);
  EXPECT_EQ(d.event.key.ch, 'x');
}

// Byte 03h gives an event of its own kind, not a key with the Ctrl bit as 01h, 0Fh and 1Ah do.
TEST(KeyDecoding, CtrlCIsBreak) {
  auto d = pc::term::decode_input("\x03", true);
  ASSERT_EQ(d.status, DecodeStatus::kAccepted);
  EXPECT_EQ(d.event.kind, InputEvent::Kind::kBreak);
}

TEST(MouseDecoding, SgrAndX10Reports) {
  using pc::term::MouseAction;
  struct Case {
    std::string bytes;
    // Columns and rows count from 0, while the reports count from 1. Buttons are 0 left, 1 right
    // and 2 middle, and -1 stands for no known button.
    int col, row, button;
    MouseAction action;
    std::size_t length;
  };
  // SGR reports number the middle button 1 and the right one 2, so the two change places. A final
  // M is a press, m a release, and 32 added to the button means motion: 35 is 32 + 3, moving with
  // no button. X10 reports add 32 to each value: in "C*&", 67 - 32 = 35 is again motion, 42 - 32 =
  // 10 gives column 9, and 38 - 32 = 6 gives row 5.
  const Case cases[] = {
      {"\e[<0;1;1M", 0, 0, 0, MouseAction::kPress, 9},
      {"\e[<0;80;25m", 79, 24, 0, MouseAction::kRelease, 11},
      {"\e[<2;10;5M", 9, 4, 1, MouseAction::kPress, 10},      // right button
      {"\e[<1;10;5M", 9, 4, 2, MouseAction::kPress, 10},      // middle button
      {"\e[<35;12;7M", 11, 6, -1, MouseAction::kMotion, 11},  // motion, no button
      {"\e[<32;12;7M", 11, 6, 0, MouseAction::kMotion, 11},   // drag with the left
      {"\e[M !!", 0, 0, 0, MouseAction::kPress, 6},
      {"\e[M#!!", 0, 0, -1, MouseAction::kRelease, 6},
      {"\e[MC*&", 9, 5, -1, MouseAction::kMotion, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.bytes));
    auto d = pc::term::decode_input(c.bytes, true);
    ASSERT_EQ(d.status, DecodeStatus::kAccepted);
    ASSERT_EQ(d.event.kind, InputEvent::Kind::kMouse);
    EXPECT_EQ(d.event.mouse.col, c.col);
    EXPECT_EQ(d.event.mouse.row, c.row);
    EXPECT_EQ(d.event.mouse.button, c.button);
    EXPECT_EQ(d.event.mouse.action, c.action);
    EXPECT_EQ(d.length, c.length);
  }
}

// Follows one mask through a run of events, each call starting from the result of the one before,
// so the order of the steps matters. Button n is bit n: left 1, right 2, middle 4.
TEST(MouseDecoding, ButtonsHeld) {
  using pc::term::MouseAction;
  using pc::term::MouseEvent;
  uint16_t b = 0;
  b = pc::term::apply_mouse(b, MouseEvent{1, 1, 0, MouseAction::kPress});
  EXPECT_EQ(b, 1);
  b = pc::term::apply_mouse(b, MouseEvent{1, 1, 1, MouseAction::kPress});
  EXPECT_EQ(b, 3);
  // A release that names its button clears that bit alone: 3 becomes 2, with the right button
  // still down.
  b = pc::term::apply_mouse(b, MouseEvent{1, 1, 0, MouseAction::kRelease});
  EXPECT_EQ(b, 2);
  b = pc::term::apply_mouse(b, MouseEvent{1, 1, -1, MouseAction::kRelease});  // X10: all up
  EXPECT_EQ(b, 0);
  // Motion states what is held now, so it sets the middle button's bit although no press of it was
  // seen.
  b = pc::term::apply_mouse(b, MouseEvent{1, 1, 2, MouseAction::kMotion});  // drag: held
  EXPECT_EQ(b, 4);
  b = pc::term::apply_mouse(b, MouseEvent{1, 1, -1, MouseAction::kMotion});  // a lost release
  EXPECT_EQ(b, 0);
}

// Script names must give the same codes as the bytes of a terminal: "s-f1" is 54h with left Shift,
// just like "\e[1;2P" above.
TEST(KeyNames, ScriptNamesGiveKeys) {
  struct Case {
    const char* name;
    uint8_t ch, scan, shift;
  };
  // Names of keys may be in capitals, as "ESC" is, but for a single letter the case counts: "x"
  // has no Shift, "Y" has it.
  const Case cases[] = {
      {"enter", 0x0D, 0x1C, 0},
      {"ESC", 0x1B, 0x01, 0},
      {"tab", 0x09, 0x0F, 0},
      {"bksp", 0x08, 0x0E, 0},
      {"home", 0, 0x47, 0},
      {"end", 0, 0x4F, 0},
      {"left", 0, 0x4B, 0},
      {"right", 0, 0x4D, 0},
      {"up", 0, 0x48, 0},
      {"down", 0, 0x50, 0},
      {"pgup", 0, 0x49, 0},
      {"pgdn", 0, 0x51, 0},
      {"f1", 0, 0x3B, 0},
      {"f10", 0, 0x44, 0},
      {"s-f1", 0, 0x54, kLeftShift},
      {"s-f7", 0, 0x5A, kLeftShift},
      {"s-f10", 0, 0x5D, kLeftShift},
      {"alt+o", 0, 0x18, kAlt},
      {"alt+l", 0, 0x26, kAlt},
      {"alt+z", 0, 0x2C, kAlt},
      {"ctrl+a", 0x01, 0x1E, kCtrl},
      {"x", 'x', 0x2D, 0},
      {"3", '3', 0x04, 0},
      {"Y", 'Y', 0x15, kLeftShift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = pc::term::parse_key_name(c.name);
    // Has to be an ASSERT, because the lines below read through the optional, which must not be
    // empty.
    ASSERT_TRUE(e.has_value());
    ASSERT_EQ(e->kind, InputEvent::Kind::kKey);
    EXPECT_EQ(e->key.ch, c.ch);
    EXPECT_EQ(e->key.scan, c.scan);
    EXPECT_EQ(e->key.shift, c.shift);
  }
  auto brk = pc::term::parse_key_name("ctrl+c");
  ASSERT_TRUE(brk.has_value());
  EXPECT_EQ(brk->kind, InputEvent::Kind::kBreak);
  // A name must match as a whole. A prefix needs exactly one fitting key after it, so "alt+" and
  // "alt+ab" both fail, and so do a letter too many and the empty name. F11 and F12 without a
  // prefix are in neither list.
  for (const char* bad : {"f0", "f13", "s-f11", "alt+", "alt+ab", "ctrl+1", "enterr", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pc::term::parse_key_name(bad).has_value());
  }
}

TEST(Cp437, GlyphSpotChecks) {
  struct Case {
    uint8_t byte;
    char32_t unicode;
  };
  // Bytes below 20h and 7Fh have glyphs as well, so 1Bh is a left arrow here and not ESC. 00h
  // looks the same as the space 20h, so the way back from a blank can give only one of them, and
  // it gives 20h.
  const Case cases[] = {
      {0xDA, 0x250C}, {0xC4, 0x2500}, {0xBF, 0x2510}, {0xB3, 0x2502}, {0xC0, 0x2514},
      {0xD9, 0x2518}, {0xC9, 0x2554}, {0xCD, 0x2550}, {0xBC, 0x255D}, {0xDB, 0x2588},
      {0xDC, 0x2584}, {0xDF, 0x2580}, {0xDD, 0x258C}, {0xDE, 0x2590}, {0xB0, 0x2591},
      {0x01, 0x263A}, {0x02, 0x263B}, {0x07, 0x2022}, {0x0F, 0x263C}, {0x10, 0x25BA},
      {0x18, 0x2191}, {0x19, 0x2193}, {0x1A, 0x2192}, {0x1B, 0x2190}, {0x1F, 0x25BC},
      {0x7F, 0x2302}, {0x84, 0x00E4}, {0x9E, 0x20A7}, {0xE1, 0x00DF}, {0xF9, 0x2219},
      {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0}, {'A', 'A'},     {0x00, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(pc::term::kCp437[c.byte], c.unicode);
  }
  // Every byte but 00h (shown as a blank) comes back from its glyph.
  for (int b = 1; b < 256; ++b) EXPECT_EQ(pc::term::unicode_to_cp437(pc::term::kCp437[b]), b) << b;
  EXPECT_EQ(pc::term::cp437_to_utf8(std::string_view("\xDA\xC4\xBF")), "\u250C\u2500\u2510");
  // A character outside the code page becomes a question mark, so the text keeps its length in
  // characters: two go in, two bytes come out.
  EXPECT_EQ(pc::term::utf8_to_cp437("\u250C\u20AC"), "\xDA?");
}

// The low four bits of an attribute are the foreground, the high four the background. PC and
// terminal colours have red and blue swapped, that is bits 0 and 2: 9Fh has background 9 (1001),
// which becomes 12 (1100), and 06h has foreground 6 (110), which becomes 3 (011).
TEST(Colours, AttributesToTerminalColours) {
  using pc::term::CellStyle;
  struct Case {
    uint8_t attr;
    bool blink_mode;
    int colours;
    CellStyle expect;
  };
  // With 8 colours, folding a bright colour onto its dark one can make text vanish. 19h would be 4
  // on 4, so its foreground becomes 7; F7h would be 7 on 7, so its foreground becomes 0. 11h has
  // equal colours before any folding and is left as it is. With no colours, 70h turns into reverse
  // video and 0Fh into bold.
  const Case cases[] = {
      // 16 colours, intensity mode: bit 7 is a bright background
      {0x07, false, 256, {7, 0, false, false, false}},
      {0x1F, false, 256, {15, 4, false, false, false}},
      {0x4F, false, 256, {15, 1, false, false, false}},
      {0x9F, false, 256, {15, 12, false, false, false}},
      {0x2F, false, 16, {15, 2, false, false, false}},
      {0x9E, false, 256, {11, 12, false, false, false}},
      {0x06, false, 256, {3, 0, false, false, false}},  // brown
      {0x78, false, 256, {8, 7, false, false, false}},
      // blink mode: bit 7 blinks on the dark background
      {0x9F, true, 256, {15, 4, false, true, false}},
      // 8 colours: bright foreground bold, bright background folded
      {0x1F, false, 8, {7, 4, true, false, false}},
      {0x9F, false, 8, {7, 4, true, false, false}},
      {0x4E, false, 8, {3, 1, true, false, false}},
      {0x19, false, 8, {7, 4, true, false, false}},   // light blue on blue stays readable
      {0xF7, false, 8, {0, 7, false, false, false}},  // grey on white: black text
      {0x11, false, 8, {4, 4, false, false, false}},  // the same colour twice stays hidden
      // no colours
      {0x70, false, 0, {7, 0, false, false, true}},
      {0x0F, false, 0, {7, 0, true, false, false}},
  };
  for (const Case& c : cases) {
    // The attribute is cast to int because a stream would print a uint8_t as a character.
    SCOPED_TRACE(testing::Message()
                 << std::hex << int(c.attr) << " colours " << std::dec << c.colours);
    CellStyle s = pc::term::style_for(c.attr, c.blink_mode, c.colours);
    EXPECT_EQ(s.fg, c.expect.fg);
    EXPECT_EQ(s.bg, c.expect.bg);
    EXPECT_EQ(s.bold, c.expect.bold);
    EXPECT_EQ(s.blink, c.expect.blink);
    EXPECT_EQ(s.reverse, c.expect.reverse);
  }
}

// NO_COLOR: the terminal's own colours everywhere; the green current row and
// the highlighted button (white face) in reverse video, red rows and error
// windows in bold, the rest normal.
TEST(Colours, WithoutColourOnlyTheMeaningfulColoursBecomeRenditions) {
  struct Case {
    uint8_t attr;
    bool blink_mode;
    // The order here is bold, reverse, blink, while the initialisers of CellStyle in the test
    // above have blink before reverse.
    bool bold, reverse, blink;
    const char* what;
  };
  // The background alone decides: 4Eh is bold for its red background, while 0Ch, red text on
  // black, stays normal. The white face is background 7 with bit 7 set, in both modes; in blink
  // mode that bit also blinks, so F4h gets reverse and blink, while 70h lacks the bit and gets
  // neither.
  const Case cases[] = {
      {0x2E, false, false, true, false, "current row's numbers"},
      {0x2B, false, false, true, false, "current row's percentage"},
      {0x2F, false, false, true, false, "green status message"},
      {0xF1, false, false, true, false, "highlighted button on a blue window"},
      {0xFC, false, false, true, false, "highlighted button on a red window"},
      {0xF4, true, false, true, true, "the same white face in blink mode"},
      {0x4E, false, true, false, false, "red row's numbers"},
      {0x4B, false, true, false, false, "red row's percentage"},
      {0x4F, false, true, false, false, "error window"},
      {0xC4, false, true, false, false, "bright red background"},
      {0x9E, false, false, false, false, "ordinary row"},
      {0x9F, false, false, false, false, "blue window"},
      {0x78, false, false, false, false, "button not highlighted"},
      {0x70, true, false, false, false, "grey in blink mode is no white face"},
      {0x07, false, false, false, false, "plain text"},
      {0x0C, false, false, false, false, "red text on black"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.attr) << " " << c.what);
    pc::term::CellStyle s = pc::term::style_without_colour(c.attr, c.blink_mode);
    // Colours 7 and 0 stand for the terminal's own, so they have to be the same in every row,
    // whatever the attribute.
    EXPECT_EQ(s.fg, 7);
    EXPECT_EQ(s.bg, 0);
    EXPECT_EQ(s.bold, c.bold);
    EXPECT_EQ(s.reverse, c.reverse);
    EXPECT_EQ(s.blink, c.blink);
  }
  // Null is what getenv returns for a variable that isn't set; a variable set to nothing counts
  // the same.
  EXPECT_FALSE(pc::term::no_colour_asked(nullptr));
  EXPECT_FALSE(pc::term::no_colour_asked(""));
  EXPECT_TRUE(pc::term::no_colour_asked("1"));
  EXPECT_TRUE(pc::term::no_colour_asked("0"));  // any value that is not empty
}

}  // namespace
