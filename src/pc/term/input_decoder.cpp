/*
 * Maps the front of a byte buffer to one event and says how many bytes it used; nothing is kept
 * between calls, so the caller drops that many bytes and calls again. decode_input looks at the
 * first byte: Esc leads to csi, ss3 or alt_key, while other bytes become keys, Ctrl-Break or UTF-8
 * characters directly. Terminal modifiers become keyboard shift flags, and those pick the scan
 * code in nav and function_key. parse_key_name builds the same kind of events from script names,
 * going through the decoder for Alt. apply_mouse folds mouse reports into a button mask that the
 * caller holds.
 */
#include "pc/term/input_decoder.h"

#include <cctype>
#include <string>

#include "pc/keyboard.h"
#include "pc/term/cp437.h"

namespace pc::term {
namespace {

using keyboard::kAlt;
using keyboard::kCtrl;
using keyboard::kLeftShift;

// Rows sit in character order, so '!' (21h) is row 1: scan 02h with Shift, the same key as '1'.
struct AsciiKey {
  uint8_t scan;  // US layout
  bool shifted;  // typed with Shift
};

// 20h-7Eh.
constexpr AsciiKey kAscii[95] = {
    {0x39, false}, {0x02, true},  {0x28, true},  {0x04, true},   // space ! " #
    {0x05, true},  {0x06, true},  {0x08, true},  {0x28, false},  // $ % & '
    {0x0A, true},  {0x0B, true},  {0x09, true},  {0x0D, true},   // ( ) * +
    {0x33, false}, {0x0C, false}, {0x34, false}, {0x35, false},  // , - . /
    {0x0B, false}, {0x02, false}, {0x03, false}, {0x04, false},  // 0 1 2 3
    {0x05, false}, {0x06, false}, {0x07, false}, {0x08, false},  // 4 5 6 7
    {0x09, false}, {0x0A, false}, {0x27, true},  {0x27, false},  // 8 9 : ;
    {0x33, true},  {0x0D, false}, {0x34, true},  {0x35, true},   // < = > ?
    {0x03, true},                                                // @
    {0x1E, true},  {0x30, true},  {0x2E, true},  {0x20, true},   // A-D
    {0x12, true},  {0x21, true},  {0x22, true},  {0x23, true},   // E-H
    {0x17, true},  {0x24, true},  {0x25, true},  {0x26, true},   // I-L
    {0x32, true},  {0x31, true},  {0x18, true},  {0x19, true},   // M-P
    {0x10, true},  {0x13, true},  {0x1F, true},  {0x14, true},   // Q-T
    {0x16, true},  {0x2F, true},  {0x11, true},  {0x2D, true},   // U-X
    {0x15, true},  {0x2C, true},                                 // Y Z
    {0x1A, false}, {0x2B, false}, {0x1B, false}, {0x07, true},   // [ \ ] ^
    {0x0C, true},  {0x29, false},                                // _ `
    {0x1E, false}, {0x30, false}, {0x2E, false}, {0x20, false},  // a-d
    {0x12, false}, {0x21, false}, {0x22, false}, {0x23, false},  // e-h
    {0x17, false}, {0x24, false}, {0x25, false}, {0x26, false},  // i-l
    {0x32, false}, {0x31, false}, {0x18, false}, {0x19, false},  // m-p
    {0x10, false}, {0x13, false}, {0x1F, false}, {0x14, false},  // q-t
    {0x16, false}, {0x2F, false}, {0x11, false}, {0x2D, false},  // u-x
    {0x15, false}, {0x2C, false},                                // y z
    {0x1A, true},  {0x2B, true},  {0x1B, true},  {0x29, true},   // { | } ~
};
// Rows are found by position (ch - 20h), so the length must match the range key_for_char accepts:
// 7Fh - 20h = 95.
static_assert(std::size(kAscii) == 0x7F - 0x20);

// A navigation key and its scan codes: plain (also with Shift), with Ctrl, with Alt.
struct NavKey {
  // Ctrl and Alt give codes of their own with no common offset, as Up shows: 48h plain, 8Dh with
  // Ctrl, 98h with Alt.
  uint8_t plain, ctrl, alt;
};
constexpr NavKey kHomeKey{scan::kHome, 0x77, 0x97};
constexpr NavKey kUpKey{scan::kUp, 0x8D, 0x98};
constexpr NavKey kPgUpKey{scan::kPgUp, 0x84, 0x99};
constexpr NavKey kLeftKey{scan::kLeft, 0x73, 0x9B};
constexpr NavKey kRightKey{scan::kRight, 0x74, 0x9D};
constexpr NavKey kEndKey{scan::kEnd, 0x75, 0x9F};
constexpr NavKey kDownKey{scan::kDown, 0x91, 0xA0};
constexpr NavKey kPgDnKey{scan::kPgDn, 0x76, 0xA1};
constexpr NavKey kInsKey{scan::kIns, 0x92, 0xA2};
constexpr NavKey kDelKey{scan::kDel, 0x93, 0xA3};

Decoded accept(std::size_t length, KeyEvent key) {
  Decoded d;
  d.status = DecodeStatus::kAccepted;
  d.length = length;
  d.event.kind = InputEvent::Kind::kKey;
  d.event.key = key;
  return d;
}

// Leaves the event at its defaults, so it has meaning only with kAccepted; decode_input sets the
// kind afterwards for Ctrl-Break.
Decoded with_status(DecodeStatus status, std::size_t length) {
  Decoded d;
  d.status = status;
  d.length = length;
  return d;
}

Decoded incomplete() {
  // Length 0 keeps the bytes in the caller's buffer, to be decoded again from the start once more
  // have come.
  return with_status(DecodeStatus::kIncomplete, 0);
}

// xterm modifier parameter m: m - 1 has bit 0 Shift, bit 1 Alt, bit 2 Ctrl.
uint8_t shift_from_modifier(int m) {
  if (m < 2) return 0;
  // Modifier 6 gives bits 5: Shift and Ctrl. Bits above the third are dropped.
  int bits = m - 1;
  uint8_t s = 0;
  if (bits & 1) s |= kLeftShift;
  if (bits & 2) s |= kAlt;
  if (bits & 4) s |= kCtrl;
  return s;
}

KeyEvent nav(const NavKey& k, uint8_t shift) {
  // With both held, Ctrl wins over Alt. Shift alone keeps the plain code and shows only in the
  // flags.
  uint8_t code = (shift & kCtrl) ? k.ctrl : (shift & kAlt) ? k.alt : k.plain;
  return KeyEvent{0, code, shift};
}

// Function key n (1-12) with modifiers.
KeyEvent function_key(int n, uint8_t shift) {
  uint8_t code = 0;
  if (n <= 10) {
    uint8_t base = (shift & kCtrl)        ? scan::kCtrlF1
                   : (shift & kAlt)       ? scan::kAltF1
                   : (shift & kLeftShift) ? scan::kShiftF1
                                          : scan::kF1;
    // The ten codes of a group follow one another: Shift+F3 is 54h + 3 - 1 = 56h.
    code = uint8_t(base + n - 1);
  } else {
    // F11/F12: 85h/86h, Shift 87h/88h, Ctrl 89h/8Ah, Alt 8Bh/8Ch.
    int offset = (shift & kAlt) ? 6 : (shift & kCtrl) ? 4 : (shift & kLeftShift) ? 2 : 0;
    // Ctrl+F12 is 85h + 4 + 1 = 8Ah.
    code = uint8_t(scan::kF11 + offset + (n - 11));
  }
  return KeyEvent{0, code, shift};
}

// The key a letter-like final byte (CSI or SS3) names.
std::optional<KeyEvent> final_key(uint8_t final_byte, uint8_t shift) {
  switch (final_byte) {
    case 'A':
      return nav(kUpKey, shift);
    case 'B':
      return nav(kDownKey, shift);
    case 'C':
      return nav(kRightKey, shift);
    case 'D':
      return nav(kLeftKey, shift);
    case 'H':
      return nav(kHomeKey, shift);
    case 'F':
      return nav(kEndKey, shift);
    case 'P':
      return function_key(1, shift);
    case 'Q':
      return function_key(2, shift);
    case 'R':
      return function_key(3, shift);
    case 'S':
      return function_key(4, shift);
    default:
      return std::nullopt;
  }
}

// ESC [ n ~ keys (vt220, xterm, rxvt).
std::optional<KeyEvent> tilde_key(int n, uint8_t shift) {
  switch (n) {
    case 1:
    case 7:
      return nav(kHomeKey, shift);
    case 2:
      return nav(kInsKey, shift);
    case 3:
      return nav(kDelKey, shift);
    case 4:
    case 8:
      return nav(kEndKey, shift);
    case 5:
      return nav(kPgUpKey, shift);
    case 6:
      return nav(kPgDnKey, shift);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // The key numbers skip 16 and 22, so the amount taken off grows by one after each gap: 15 is
      // F5, 17 is F6 and 23 is F11.
      return function_key(n - 10, shift);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return function_key(n - 11, shift);
    case 23:
    case 24:
      return function_key(n - 12, shift);
    // rxvt and screen send Shift+F3..F10 as F13..F20.
    case 25:
    case 26:
      // Shift is added to whatever the modifier parameter said, so with no other modifier
      // function_key picks the Shift codes. The gaps at 27 and 30 shift the offset again: 25 is
      // F3, 28 is F5 and 31 is F7.
      return function_key(n - 22, uint8_t(shift | kLeftShift));
    case 28:
    case 29:
      return function_key(n - 23, uint8_t(shift | kLeftShift));
    case 31:
    case 32:
    case 33:
    case 34:
      return function_key(n - 24, uint8_t(shift | kLeftShift));
    default:
      return std::nullopt;
  }
}

// Parameters "a;b;c" of a control sequence.
struct Params {
  int values[8] = {};
  int count = 0;
  // A field that is missing, empty or 0 gives the fallback, so callers need not check count first.
  int get(int i, int fallback) const { return i < count && values[i] > 0 ? values[i] : fallback; }
};

Params parse_params(std::span<const uint8_t> p) {
  Params out;
  if (p.empty()) return out;
  // Text without a semicolon is still one field. ";5" gives 0 and 5 with count 2, while no text at
  // all gives count 0.
  out.count = 1;
  for (uint8_t c : p) {
    if (c == ';') {
      // Past the eighth field the count stays put, which keeps the index below inside values.
      if (out.count < 8) out.values[out.count++] = 0;
    } else if (c >= '0' && c <= '9') {
      int& v = out.values[out.count - 1];
      // Stops growing at six digits (99999 can still become 999999), so a long run of digits
      // cannot overflow the int.
      if (v < 100000) v = v * 10 + (c - '0');
    }
  }
  return out;
}

Decoded mouse_event(std::size_t length, MouseEvent m) {
  Decoded d;
  d.status = DecodeStatus::kAccepted;
  d.length = length;
  d.event.kind = InputEvent::Kind::kMouse;
  d.event.mouse = m;
  return d;
}

// Button field of a mouse report: 0 left, 1 middle, 2 right, 3 none.
int pc_button(int code) {
  // The terminal counts left, middle, right and the PC left, right, middle, so 1 and 2 change
  // places. The mask drops the motion and modifier bits.
  switch (code & 3) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      return -1;
  }
}

// ESC [ < b ; x ; y M|m
Decoded sgr_mouse(std::span<const uint8_t> params, uint8_t final_byte, std::size_t length) {
  // Skips the '<', which csi has already found there.
  Params p = parse_params(params.subspan(1));
  if (p.count < 3) return with_status(DecodeStatus::kRejected, length);
  int b = p.values[0];
  if (b & 64 || b & 128)
    return with_status(DecodeStatus::kIgnored, length);  // wheel, extra buttons
  MouseEvent m;
  // The report counts cells from 1: ESC [ < 0 ; 10 ; 5 M is a left press at column 9, row 4. A 0
  // becomes -1 and is rejected below.
  m.col = p.values[1] - 1;
  m.row = p.values[2] - 1;
  m.button = pc_button(b);
  // The final byte alone tells a release, and b still names the button, so apply_mouse can clear
  // that one bit.
  if (final_byte == 'm') {
    m.action = MouseAction::kRelease;
  } else if (b & 32) {
    m.action = MouseAction::kMotion;
  } else {
    // Code 3 names no button, so even without the motion bit it cannot be a press.
    m.action = m.button < 0 ? MouseAction::kMotion : MouseAction::kPress;
  }
  if (m.col < 0 || m.row < 0) return with_status(DecodeStatus::kRejected, length);
  return mouse_event(length, m);
}

// ESC [ M b x y (each byte + 32)
Decoded x10_mouse(std::span<const uint8_t> b) {
  // The length is fixed at six bytes. csi must branch here before it looks for a final byte, as
  // the 'M' would end the sequence there and the three data bytes would be typed as keys.
  if (b.size() < 6) return incomplete();
  int code = b[3] - 32;
  MouseEvent m;
  // Takes off the 32 and the 1 that cells are counted from: byte 33 is column 0.
  m.col = b[4] - 33;
  m.row = b[5] - 33;
  if (code & 64) return with_status(DecodeStatus::kIgnored, 6);
  m.button = pc_button(code);
  // Motion is tested first because movement with no button is code 35, whose low bits (3) would
  // otherwise mean release.
  if (code & 32) {
    m.action = MouseAction::kMotion;
  } else if ((code & 3) == 3) {
    m.action = MouseAction::kRelease;  // this protocol does not say which button
  } else {
    m.action = MouseAction::kPress;
  }
  if (m.col < 0 || m.row < 0) return with_status(DecodeStatus::kRejected, 6);
  return mouse_event(6, m);
}

// Takes the two forms with a letter or bracket in third place first, then scans parameter bytes up
// to a final byte and sorts by that. In ESC [ 1 ; 5 C, i stops at 5, length is 6 and params are
// "1;5"; modifier 5 is Ctrl, so C gives Right's Ctrl code 74h.
Decoded csi(std::span<const uint8_t> b, bool final) {
  // b[0] = ESC, b[1] = '['
  if (b.size() >= 3 && b[2] == 'M') return x10_mouse(b);
  if (b.size() >= 3 && b[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (b.size() < 4) return final ? with_status(DecodeStatus::kRejected, 3) : incomplete();
    if (b[3] >= 'A' && b[3] <= 'E') return accept(4, function_key(b[3] - 'A' + 1, 0));
    return with_status(DecodeStatus::kRejected, 4);
  }
  std::size_t i = 2;
  while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x3F) ++i;
  if (i >= b.size()) {
    // Alt+[ comes as ESC [ with nothing after it.
    if (final && b.size() == 2) return accept(2, KeyEvent{0, 0x1A, kAlt});
    // When no more is coming the whole fragment goes, so its digits do not turn up as typed keys.
    return final ? with_status(DecodeStatus::kRejected, b.size()) : incomplete();
  }
  uint8_t fin = b[i];
  std::size_t length = i + 1;
  if (fin < 0x40 || fin > 0x7E) return with_status(DecodeStatus::kRejected, length);
  auto params = b.subspan(2, i - 2);
  // Mouse reports also start with '<', so they must be picked out before the next check, which
  // ignores that prefix.
  if (!params.empty() && params[0] == '<' && (fin == 'M' || fin == 'm'))
    return sgr_mouse(params, fin, length);
  if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '<'))
    return with_status(DecodeStatus::kIgnored, length);  // replies to queries
  Params p = parse_params(params);
  uint8_t shift = shift_from_modifier(p.get(1, 1));
  if (fin == '~') {
    int n = p.get(0, 0);
    // Only the marks are dropped; the text between them is decoded like typed keys.
    if (n == 200 || n == 201) return with_status(DecodeStatus::kIgnored, length);  // paste marks
    auto key = tilde_key(n, shift);
    return key ? accept(length, *key) : with_status(DecodeStatus::kRejected, length);
  }
  if (fin == 'Z') return accept(length, KeyEvent{0, scan::kTab, kLeftShift});        // Shift+Tab
  if (fin == 'I' || fin == 'O') return with_status(DecodeStatus::kIgnored, length);  // focus
  if (fin == 'E' || fin == 'G') return with_status(DecodeStatus::kIgnored, length);  // keypad 5
  // F3 with a modifier has the same shape, 1;5R for Ctrl+F3, so a first number above 1 is what
  // marks a report: 12;40R is ignored.
  if (fin == 'R' && p.count >= 2 && p.values[0] > 1)
    return with_status(DecodeStatus::kIgnored, length);  // a cursor position report
  auto key = final_key(fin, shift);
  return key ? accept(length, *key) : with_status(DecodeStatus::kRejected, length);
}

Decoded ss3(std::span<const uint8_t> b, bool final) {
  // ESC O [digits] x
  std::size_t i = 2;
  while (i < b.size() && b[i] >= '0' && b[i] <= '9') ++i;
  if (i >= b.size()) {
    // ESC O opens this form, so alt_key never sees the O and the key has to be recognised here.
    if (final && b.size() == 2) return accept(2, KeyEvent{0, 0x18, kAlt});  // Alt+O
    return final ? with_status(DecodeStatus::kRejected, b.size()) : incomplete();
  }
  uint8_t fin = b[i];
  std::size_t length = i + 1;
  int modifier = 1;
  // The digits are the modifier itself, not a key number: ESC O 5 P is Ctrl+F1, code 5Eh.
  if (i > 2) modifier = parse_params(b.subspan(2, i - 2)).get(0, 1);
  uint8_t shift = shift_from_modifier(modifier);
  if (fin == 'M') return accept(length, KeyEvent{0x0D, scan::kEnter, 0});  // keypad Enter
  // Application keypad: j * k + l , m - n . o / p-y 0-9.
  if (fin >= 'j' && fin <= 'y') {
    // Sixteen characters for 'j' to 'y': 'p' is index 6, which is '0'. key_for_char gives
    // main-keyboard scan codes, so keypad * comes out as Shift+8.
    static constexpr char kPad[] = "*+,-./0123456789";
    return accept(length, key_for_char(uint8_t(kPad[fin - 'j'])));
  }
  auto key = final_key(fin, shift);
  return key ? accept(length, *key) : with_status(DecodeStatus::kRejected, length);
}

// ESC followed by a key: the terminal's form of Alt.
Decoded alt_key(std::span<const uint8_t> b) {
  // Needs two bytes; decode_input checks for them and keeps '[', 'O' and a second Esc away from
  // here.
  uint8_t c = b[1];
  // Case is folded, so Alt+a and Alt+A give the same event.
  if (std::isalpha(c)) return accept(2, KeyEvent{0, kLetterScan[std::tolower(c) - 'a'], kAlt});
  // The codes follow the key row: '1' is 78h and '9' is 80h, and 0, - and = carry on from 81h.
  if (c >= '1' && c <= '9') return accept(2, KeyEvent{0, uint8_t(0x78 + c - '1'), kAlt});
  if (c == '0') return accept(2, KeyEvent{0, 0x81, kAlt});
  if (c == '-') return accept(2, KeyEvent{0, 0x82, kAlt});
  if (c == '=') return accept(2, KeyEvent{0, 0x83, kAlt});
  if (c == 0x7F || c == 0x08) return accept(2, KeyEvent{0, scan::kBackspace, kAlt});
  if (c == '\r') return accept(2, KeyEvent{0, scan::kEnter, kAlt});
  // Anything else: the Esc key on its own; the next byte is decoded by itself.
  return accept(1, KeyEvent{0x1B, scan::kEsc, 0});
}

}  // namespace

KeyEvent key_for_char(uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) {
    // 'A' (41h) is row 33: scan 1Eh with Shift.
    const AsciiKey& k = kAscii[ch - 0x20];
    return KeyEvent{ch, k.scan, uint8_t(k.shifted ? kLeftShift : 0)};
  }
  switch (ch) {
    case 0x0D:
      return KeyEvent{0x0D, scan::kEnter, 0};
    case 0x1B:
      return KeyEvent{0x1B, scan::kEsc, 0};
    case 0x08:
      return KeyEvent{0x08, scan::kBackspace, 0};
    case 0x09:
      return KeyEvent{0x09, scan::kTab, 0};
    default:
      break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return KeyEvent{ch, kLetterScan[ch - 1], kCtrl};
  return KeyEvent{ch, 0, 0};  // a character typed through the code page (Alt+digits on a PC)
}

Decoded decode_input(std::span<const uint8_t> b, bool final) {
  if (b.empty()) return incomplete();
  uint8_t c = b[0];
  if (c == 0x1B) {
    if (b.size() == 1) return final ? accept(1, KeyEvent{0x1B, scan::kEsc, 0}) : incomplete();
    if (b[1] == '[') return csi(b, final);
    if (b[1] == 'O') return ss3(b, final);
    // Uses up one Esc only, so the second can open a sequence: ESC ESC [ A is Esc, then Up.
    if (b[1] == 0x1B) return accept(1, KeyEvent{0x1B, scan::kEsc, 0});
    return alt_key(b);
  }
  // Must come before the 01h-1Ah range, where 03h would be an ordinary Ctrl+C key.
  if (c == 0x03) {
    Decoded d = with_status(DecodeStatus::kAccepted, 1);
    d.event.kind = InputEvent::Kind::kBreak;
    return d;
  }
  // A line feed counts as Enter too, so Ctrl+J cannot be told from it.
  if (c == 0x0D || c == 0x0A) return accept(1, KeyEvent{0x0D, scan::kEnter, 0});
  // Terminals differ in which of the two their Backspace key sends; both give 08h here.
  if (c == 0x7F || c == 0x08) return accept(1, KeyEvent{0x08, scan::kBackspace, 0});
  if (c == 0x09) return accept(1, KeyEvent{0x09, scan::kTab, 0});
  if (c == 0x00) return accept(1, KeyEvent{0, 0x03, kCtrl});  // Ctrl+@
  if (c >= 0x01 && c <= 0x1A) return accept(1, key_for_char(c));
  if (c >= 0x1C && c <= 0x1F) {
    static constexpr uint8_t kScans[4] = {0x2B, 0x1B, 0x07, 0x0C};  // Ctrl+\ ] ^ _
    return accept(1, KeyEvent{c, kScans[c - 0x1C], kCtrl});
  }
  if (c < 0x80) return accept(1, key_for_char(c));
  char32_t u = 0;
  // A result above 0 is used as the character's length, 0 as a character cut short and below 0 as
  // an invalid byte.
  int n = decode_utf8(b, u);
  if (n == 0) return final ? with_status(DecodeStatus::kRejected, b.size()) : incomplete();
  // Drops a single byte, so decoding picks up again at the next one.
  if (n < 0) return with_status(DecodeStatus::kRejected, 1);
  int byte = unicode_to_cp437(u);
  // A character with no CP437 code is skipped whole, so its remaining bytes are not decoded on
  // their own.
  if (byte < 0) return with_status(DecodeStatus::kRejected, std::size_t(n));
  return accept(std::size_t(n), KeyEvent{uint8_t(byte), 0, 0});
}

// With left held (1), a press of button 1 (right) sets bit 1 and gives 3.
uint16_t apply_mouse(uint16_t buttons, const MouseEvent& e) {
  uint16_t bit = e.button >= 0 ? uint16_t(1u << e.button) : 0;
  switch (e.action) {
    case MouseAction::kPress:
      return uint16_t(buttons | bit);
    case MouseAction::kRelease:
      // A release that names no button, as the six-byte report sends, lets go of all of them.
      return bit ? uint16_t(buttons & ~bit) : 0;
    case MouseAction::kMotion:
      // Motion names the button held (or none): the report is the truth.
      return e.button < 0 ? 0 : uint16_t(buttons | bit);
  }
  return buttons;
}

std::optional<InputEvent> parse_key_name(std::string_view name) {
  InputEvent e;
  e.kind = InputEvent::Kind::kKey;
  // Comes before the lower-casing, so "A" keeps its Shift.
  if (name.size() == 1) {
    e.key = key_for_char(uint8_t(name[0]));
    return e;
  }
  std::string n(name);
  for (char& ch : n) ch = char(std::tolower(uint8_t(ch)));
  struct Named {
    const char* name;
    KeyEvent key;
  };
  static const Named kNames[] = {
      {"enter", {0x0D, scan::kEnter, 0}}, {"esc", {0x1B, scan::kEsc, 0}},
      {"tab", {0x09, scan::kTab, 0}},     {"bksp", {0x08, scan::kBackspace, 0}},
      {"space", {' ', scan::kSpace, 0}},  {"home", {0, scan::kHome, 0}},
      {"end", {0, scan::kEnd, 0}},        {"left", {0, scan::kLeft, 0}},
      {"right", {0, scan::kRight, 0}},    {"up", {0, scan::kUp, 0}},
      {"down", {0, scan::kDown, 0}},      {"pgup", {0, scan::kPgUp, 0}},
      {"pgdn", {0, scan::kPgDn, 0}},      {"ins", {0, scan::kIns, 0}},
      {"del", {0, scan::kDel, 0}},
  };
  for (const Named& k : kNames) {
    if (n == k.name) {
      e.key = k.key;
      return e;
    }
  }
  auto number = [](std::string_view s) -> int {
    // The length limit makes f123 fail, and -1 keeps a bare s-f out of the ranges tested below.
    if (s.empty() || s.size() > 2) return -1;
    int v = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return -1;
      v = v * 10 + (ch - '0');
    }
    return v;
  };
  std::string_view v(n);
  if (v.size() >= 2 && v[0] == 'f') {
    int k = number(v.substr(1));
    if (k >= 1 && k <= 12) {
      e.key = function_key(k, 0);
      return e;
    }
  }
  if (v.substr(0, 3) == "s-f") {
    int k = number(v.substr(3));
    if (k >= 1 && k <= 10) {
      e.key = function_key(k, kLeftShift);
      return e;
    }
  }
  if (v.size() == 5 && v.substr(0, 4) == "alt+") {
    uint8_t seq[2] = {0x1B, uint8_t(v[4])};
    if (std::isalnum(uint8_t(v[4]))) {
      // Runs the name as Esc and a character, so the Alt code comes from alt_key. The letter is
      // lower case by now, which keeps alt+o from being taken for the start of an ESC O sequence.
      Decoded d = decode_input(std::span<const uint8_t>(seq, 2), true);
      if (d.status == DecodeStatus::kAccepted && d.length == 2) return d.event;
    }
    return std::nullopt;
  }
  if (v.size() == 6 && v.substr(0, 5) == "ctrl+" && v[5] >= 'a' && v[5] <= 'z') {
    if (v[5] == 'c') {
      e.kind = InputEvent::Kind::kBreak;
      return e;
    }
    // 'a' becomes 01h. ctrl+h, ctrl+i and ctrl+m come back as Backspace, Tab and Enter, since
    // key_for_char takes those first.
    e.key = key_for_char(uint8_t(v[5] - 'a' + 1));
    return e;
  }
  return std::nullopt;
}

}  // namespace pc::term
