// Element access to a window record's buffers. The buffers are blocks of the
// far-heap block table, which may move them, so every access fetches the
// block's bytes afresh.
#pragma once

#include <cstdint>

#include "windows/window_record.h"
#include "windows/wmem.h"

namespace windows {

inline uint8_t get8(BlockHandle h, int i) {
  uint8_t* p = wm::bytes(h);
  return (p && uint32_t(i) < wm::size(h)) ? p[i] : 0;
}
inline void set8(BlockHandle h, int i, uint8_t v) {
  uint8_t* p = wm::bytes(h);
  if (p && uint32_t(i) < wm::size(h)) p[i] = v;
}
inline uint16_t get16(BlockHandle h, int i) {
  uint8_t* p = wm::bytes(h);
  if (!p || uint32_t(2 * i + 1) >= wm::size(h)) return 0;
  return uint16_t(p[2 * i] | (p[2 * i + 1] << 8));
}
inline void set16(BlockHandle h, int i, uint16_t v) {
  uint8_t* p = wm::bytes(h);
  if (!p || uint32_t(2 * i + 1) >= wm::size(h)) return;
  p[2 * i] = uint8_t(v & 0xFF);
  p[2 * i + 1] = uint8_t(v >> 8);
}
// The NUL-terminated text held in a block ("" for no block).
inline const char* text(BlockHandle h) {
  uint8_t* p = wm::bytes(h);
  return p ? reinterpret_cast<const char*>(p) : "";
}
inline char* chars(BlockHandle h) {
  return reinterpret_cast<char*>(wm::bytes(h));
}

// The location string of a record, for messages.
inline const char* location(const WindowRecord& r) {
  return text(r.COMMENT);
}

// The screen primitives' helpers shared by the window modules.
void speaker_tone_on(uint16_t divisor);
void speaker_silent();
// DOS console output: a line feed starts a new line.
void console_print(const char* text);

}  // namespace windows
