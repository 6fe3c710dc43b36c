// Terminal input as the PC keyboard and mouse see it: a pure decoder over the
// bytes a terminal sends (xterm, tmux/screen, the Linux console, rxvt), one
// event at a time, answering accepted (an event), rejected (a sequence this
// PC has no key for), ignored (a report that means nothing here, such as focus
// or the wheel) or incomplete (more bytes needed). No terminal is involved, so
// tests feed escape strings.
//
//   auto d = pc::term::decode_input(bytes, /*final=*/false);
//   if (d.status == DecodeStatus::kAccepted) deliver(d.event);
//   bytes = bytes.subspan(d.length);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pc::term {

enum class DecodeStatus { kAccepted, kRejected, kIgnored, kIncomplete };

// BIOS scan codes of the keys the decoder produces.
namespace scan {
constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kSpace = 0x39;
constexpr uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr uint8_t kShiftF1 = 0x54, kCtrlF1 = 0x5E, kAltF1 = 0x68;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
}  // namespace scan

// Scan codes of the letter keys A-Z.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

struct KeyEvent {
  uint8_t ch = 0;     // the character; 0 for an extended key
  uint8_t scan = 0;   // BIOS scan code
  uint8_t shift = 0;  // shift flags while it was typed (0040:0017 bits)
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseAction { kPress, kRelease, kMotion };
struct MouseEvent {
  int col = 0, row = 0;  // 0-based cell
  int button = -1;       // 0 left, 1 right, 2 middle, -1 none / unknown
  MouseAction action = MouseAction::kMotion;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct InputEvent {
  enum class Kind { kKey, kMouse, kBreak } kind = Kind::kKey;
  KeyEvent key;
  MouseEvent mouse;
};

struct Decoded {
  DecodeStatus status = DecodeStatus::kIgnored;
  std::size_t length = 0;  // bytes consumed (0 when incomplete)
  InputEvent event;
};

// `final` says no more bytes are coming soon: a lone Esc is then the Esc key.
Decoded decode_input(std::span<const uint8_t> bytes, bool final);
inline Decoded decode_input(std::string_view bytes, bool final) {
  return decode_input(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      final);
}

// The key a typed CP437 character stands for (its US-layout scan code).
KeyEvent key_for_char(uint8_t ch);

// The buttons held (bit 0 left, bit 1 right, bit 2 middle) after a report.
uint16_t apply_mouse(uint16_t buttons, const MouseEvent& e);

// Script key names: a single character, enter esc tab bksp space home end left
// right up down pgup pgdn ins del f1-f12 s-f1..s-f10 alt+a..alt+z alt+0..alt+9
// ctrl+a..ctrl+z (ctrl+c is Ctrl-Break). Case-insensitive except a single character.
std::optional<InputEvent> parse_key_name(std::string_view name);

}  // namespace pc::term
