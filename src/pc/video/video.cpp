// INT 10h over the page in pc::mem and the BIOS data area. Every value the
// program may read from 0040:xxxx is written here whenever the mode changes,
// so the data area and these functions always agree.
#include "pc/video/video.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/speaker.h"

namespace pc::video {
namespace {

// BIOS data area offsets (segment 0040h).
constexpr uint16_t kEquipment = 0x10;
constexpr uint16_t kMode = 0x49;
constexpr uint16_t kCols = 0x4A;
constexpr uint16_t kPageSize = 0x4C;
constexpr uint16_t kPageOffset = 0x4E;
constexpr uint16_t kCursorPos = 0x50;  // 8 pages x (column, row)
constexpr uint16_t kCursorShape = 0x60;
constexpr uint16_t kActivePage = 0x62;
constexpr uint16_t kCrtcPort = 0x63;
constexpr uint16_t kModeControl = 0x65;
constexpr uint16_t kPalette = 0x66;
constexpr uint16_t kRowsMinus1 = 0x84;
constexpr uint16_t kCharHeight = 0x85;
constexpr uint16_t kEgaInfo = 0x87;  // 0087h, 0088h, 0089h

constexpr uint8_t kBlinkBit = 0x20;  // mode-control byte: bit 7 of an attribute blinks

FarPtr bda(uint16_t off) {
  return FarPtr{0x40, off};
}

// One text size the machine can show.
struct TextMode {
  uint16_t number;    // BIOS mode, or the VESA mode number
  uint8_t bios_byte;  // what 0040:0049 holds
  int cols, rows;
  uint8_t char_height;  // on a VGA
  bool mono;
  uint8_t min_adapter;  // adapter class needed (VESA modes: 5 and the mode listed)
};

constexpr TextMode kModes[] = {
    // number  byte  cols rows height mono  adapter
    {0x00, 0x00, 40, 25, 16, false, 2},   {0x01, 0x01, 40, 25, 16, false, 2},
    {0x02, 0x02, 80, 25, 16, false, 2},   {0x03, 0x03, 80, 25, 16, false, 2},
    {0x07, 0x07, 80, 25, 16, true, 0},    {0x108, 0x26, 80, 60, 8, false, 5},
    {0x109, 0x55, 132, 25, 16, false, 5}, {0x10A, 0x54, 132, 43, 8, false, 5},
};

struct State {
  uint16_t vesa = 0;
  uint8_t text_attr = 0x07;
  ConsoleSink sink = nullptr;
};
State& state() {
  static State s;
  return s;
}

// Page size as the BIOS computes it: the cells rounded up to 256 bytes
// (4096 for 80 x 25).
uint16_t bios_page_size(int cols, int rows) {
  uint32_t bytes = uint32_t(cols) * uint32_t(rows) * 2;
  return uint16_t((bytes + 0xFF) & ~0xFFu);
}

uint8_t adapter_class() {
  uint8_t a = machine().adapter;
  return a > 5 ? 5 : a;
}

bool mode_allowed(const TextMode& m) {
  uint8_t a = adapter_class();
  if (m.number >= 0x100) {
    if (a != 5) return false;
    const auto& list = machine().vesa_modes;
    return std::find(list.begin(), list.end(), m.number) != list.end();
  }
  if (m.mono) return a <= 1 || a >= 3;  // MDA, Hercules, and the EGA/VGA mono mode
  return a >= 2;
}

// Character height of the standard 25-row modes on this adapter.
uint8_t standard_height(bool mono) {
  uint8_t a = adapter_class();
  if (a >= 4) return 16;
  if (a == 3 || mono) return 14;
  return 8;
}

void fill_cells(uint16_t seg, std::size_t cells, uint8_t attr) {
  auto page = mem::at(uint32_t(seg) << 4, cells * 2);
  for (std::size_t i = 0; i + 1 < page.size(); i += 2) {
    page[i] = ' ';
    page[i + 1] = attr;
  }
}

// Writes the data area for a text mode of cols x rows and clears the page.
void program_mode(uint8_t bios_byte, bool mono, int c, int r, uint8_t height, bool clear) {
  mem::poke8(bda(kMode), bios_byte);
  mem::poke16(bda(kCols), uint16_t(c));
  mem::poke16(bda(kPageSize), bios_page_size(c, r));
  mem::poke16(bda(kPageOffset), 0);
  for (int p = 0; p < 16; ++p) mem::poke8(bda(uint16_t(kCursorPos + p)), 0);
  mem::poke16(bda(kCursorShape), mono ? 0x0B0C : 0x0607);
  mem::poke8(bda(kActivePage), 0);
  mem::poke16(bda(kCrtcPort), mono ? 0x3B4 : 0x3D4);
  mem::poke8(bda(kModeControl), uint8_t((c >= 80 ? 0x01 : 0x00) | 0x08 | kBlinkBit));
  mem::poke8(bda(kPalette), 0x30);
  mem::poke8(bda(kRowsMinus1), uint8_t(r - 1));
  mem::poke16(bda(kCharHeight), height);
  // Equipment word bits 4-5: 10b colour 80 columns, 11b monochrome.
  uint16_t equip = mem::peek16(bda(kEquipment));
  equip = uint16_t((equip & ~0x30) | (mono ? 0x30 : 0x20));
  mem::poke16(bda(kEquipment), equip);
  uint8_t a = adapter_class();
  if (a >= 3) {
    // 0087h: bit 1 mono display, bits 5-6 256 KB of video memory; 0088h: the
    // adapter's switch settings; 0089h (VGA): bit 0 VGA active, bit 4 400 lines.
    mem::poke8(bda(kEgaInfo), uint8_t(0x60 | (mono ? 0x02 : 0x00)));
    mem::poke8(bda(kEgaInfo + 1), 0xF9);
    mem::poke8(bda(kEgaInfo + 2), a >= 4 ? 0x11 : 0x00);
  } else {
    mem::poke8(bda(kEgaInfo), 0);
    mem::poke8(bda(kEgaInfo + 1), 0);
    mem::poke8(bda(kEgaInfo + 2), 0);
  }
  if (clear) fill_cells(mono ? 0xB000 : 0xB800, std::size_t(c) * std::size_t(r), 0x07);
}

// A machine whose memory was cleared has no video state yet: give it one.
void ensure() {
  if (mem::peek16(bda(kCols)) == 0) reset();
}

void clamp_window(int& left, int& top, int& right, int& bottom) {
  const int c = cols(), r = rows();
  left = std::clamp(left, 0, c - 1);
  right = std::clamp(right, 0, c - 1);
  top = std::clamp(top, 0, r - 1);
  bottom = std::clamp(bottom, 0, r - 1);
}

uint8_t* cell(int col, int row) {
  auto page = page_bytes();
  std::size_t at = (std::size_t(row) * std::size_t(cols()) + std::size_t(col)) * 2;
  return at + 1 < page.size() ? page.data() + at : nullptr;
}

void blank_row(int row, int left, int right, uint8_t attr) {
  for (int x = left; x <= right; ++x) {
    if (uint8_t* p = cell(x, row)) {
      p[0] = ' ';
      p[1] = attr;
    }
  }
}

void copy_row(int from, int to, int left, int right) {
  uint8_t* src = cell(left, from);
  uint8_t* dst = cell(left, to);
  if (src && dst) std::memmove(dst, src, std::size_t(right - left + 1) * 2);
}

}  // namespace

bool set_mode(uint16_t mode) {
  ensure();
  bool keep = mode >= 0x100 ? (mode & 0x8000) != 0 : (mode & 0x80) != 0;
  uint16_t number = mode >= 0x100 ? uint16_t(mode & 0x7FFF) : uint16_t(mode & 0x7F);
  for (const TextMode& m : kModes) {
    if (m.number != number) continue;
    if (!mode_allowed(m)) return false;
    uint8_t height = m.number >= 0x100 ? m.char_height : standard_height(m.mono);
    program_mode(m.bios_byte, m.mono, m.cols, m.rows, height, !keep);
    state().vesa = m.number >= 0x100 ? m.number : 0;
    return true;
  }
  return false;
}

uint16_t get_mode() {
  ensure();
  return mem::peek8(bda(kMode));
}

uint16_t vesa_mode() {
  return state().vesa;
}

bool set_text_rows(int r) {
  ensure();
  uint8_t a = adapter_class();
  uint8_t height = 0;
  switch (r) {
    case 25:
      height = standard_height(false);
      break;
    case 28:
      height = 14;
      break;
    case 43:
      height = 8;
      break;
    case 50:
      height = 8;
      break;
    default:
      return false;
  }
  if (a < 3 || ((r == 28 || r == 50) && a < 4)) return false;
  program_mode(0x03, false, 80, r, height, true);
  // 400 scan lines for the VGA sizes; the 43-row EGA size runs on 350.
  if (r == 43) mem::poke8(bda(kEgaInfo + 2), 0x00);
  state().vesa = 0;
  return true;
}

int cols() {
  ensure();
  return mem::peek16(bda(kCols));
}

int rows() {
  ensure();
  return mem::peek8(bda(kRowsMinus1)) + 1;
}

uint16_t page_size() {
  ensure();
  return mem::peek16(bda(kPageSize));
}

uint16_t segment() {
  ensure();
  return mem::peek16(bda(kCrtcPort)) == 0x3D4 ? 0xB800 : 0xB000;
}

std::span<uint8_t> page_bytes() {
  uint16_t seg = segment();
  std::size_t n = std::max<std::size_t>(page_size(), std::size_t(cols()) * std::size_t(rows()) * 2);
  return mem::at(uint32_t(seg) << 4, n);
}

void set_cursor(int col, int row) {
  ensure();
  mem::poke8(bda(kCursorPos), uint8_t(col));
  mem::poke8(bda(kCursorPos + 1), uint8_t(row));
}

void get_cursor(int& col, int& row) {
  ensure();
  col = mem::peek8(bda(kCursorPos));
  row = mem::peek8(bda(kCursorPos + 1));
}

void set_cursor_shape(uint16_t shape) {
  ensure();
  mem::poke16(bda(kCursorShape), shape);
}

uint16_t cursor_shape() {
  ensure();
  return mem::peek16(bda(kCursorShape));
}

bool cursor_visible() {
  return (cursor_shape() & 0x2000) == 0;
}

void scroll_up(int lines, uint8_t attr, int left, int top, int right, int bottom) {
  ensure();
  clamp_window(left, top, right, bottom);
  if (left > right || top > bottom) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  for (int y = top; y + lines <= bottom; ++y) copy_row(y + lines, y, left, right);
  for (int y = bottom - lines + 1; y <= bottom; ++y) blank_row(y, left, right, attr);
}

void scroll_down(int lines, uint8_t attr, int left, int top, int right, int bottom) {
  ensure();
  clamp_window(left, top, right, bottom);
  if (left > right || top > bottom) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  for (int y = bottom; y - lines >= top; --y) copy_row(y - lines, y, left, right);
  for (int y = top; y < top + lines; ++y) blank_row(y, left, right, attr);
}

void set_blink(bool blink) {
  ensure();
  if (adapter_class() < 3) return;  // the CGA has no such switch
  uint8_t mc = mem::peek8(bda(kModeControl));
  mc = blink ? uint8_t(mc | kBlinkBit) : uint8_t(mc & ~kBlinkBit);
  mem::poke8(bda(kModeControl), mc);
}

bool blink_enabled() {
  ensure();
  return (mem::peek8(bda(kModeControl)) & kBlinkBit) != 0;
}

uint8_t adapter() {
  return adapter_class();
}
bool vga_present() {
  return adapter_class() >= 4;
}
bool ega_present() {
  return adapter_class() >= 3;
}
bool vesa_present() {
  return adapter_class() == 5;
}
std::vector<uint16_t> vesa_modes() {
  if (!vesa_present()) return {};
  return machine().vesa_modes;
}

// ---- the console writer ----------------------------------------------------

void tty_putc(char ch) {
  if (state().sink) {
    state().sink(&ch, 1);
    return;
  }
  ensure();
  int col = 0, row = 0;
  get_cursor(col, row);
  const int c = cols(), r = rows();
  auto line_feed = [&] {
    if (++row >= r) {
      scroll_up(1, state().text_attr, 0, 0, c - 1, r - 1);
      row = r - 1;
    }
  };
  auto put = [&](uint8_t byte) {
    if (uint8_t* p = cell(col, row)) {
      p[0] = byte;
      p[1] = state().text_attr;
    }
    if (++col >= c) {
      col = 0;
      line_feed();
    }
  };
  uint8_t byte = uint8_t(ch);
  switch (byte) {
    case '\r':
      col = 0;
      break;
    case '\n':
      line_feed();
      break;
    case '\b':
      if (col > 0) --col;
      break;
    case '\t':
      do put(' ');
      while (col % 8 != 0);
      break;
    case 0x07:
      speaker::bell();
      break;
    default:
      put(byte);
      break;
  }
  col = std::min(col, c - 1);
  row = std::min(row, r - 1);
  set_cursor(col, row);
}

void tty_write(const char* text, std::size_t length) {
  if (state().sink) {
    state().sink(text, length);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) tty_putc(text[i]);
}

void tty_write(const char* text) {
  tty_write(text, std::strlen(text));
}

void set_text_attribute(uint8_t attr) {
  state().text_attr = attr;
}
uint8_t text_attribute() {
  return state().text_attr;
}

void set_console_sink(ConsoleSink sink) {
  state().sink = sink;
}
ConsoleSink console_sink() {
  return state().sink;
}

void reset(int c, int r) {
  c = std::clamp(c, 40, 132);
  r = std::clamp(r, 25, 60);
  bool mono = adapter_class() <= 1;
  // The whole of both text segments starts blank, so no stale cells show up
  // when the program changes modes.
  fill_cells(0xB800, 0x4000, 0x07);
  fill_cells(0xB000, 0x4000, 0x07);
  program_mode(mono ? 0x07 : 0x03, mono, c, r, standard_height(mono), true);
  State& s = state();
  s.vesa = 0;
  s.text_attr = 0x07;
}

}  // namespace pc::video
