/*
 * Holds the virtual PC's memory as one zeroed block, allocated on first use and kept until the
 * process ends. Wider reads and writes are built from peek8 and poke8, low byte first, so they
 * need no alignment. at() instead gives a view straight into the block, through which changes show
 * at once.
 */
#include "pc/mem.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace pc::mem {
namespace {

std::array<uint8_t, kSize>& memory() {
  // calloc: fresh pages from the system are zero already, and a page is
  // only mapped in once something touches it (most of the megabyte never is).
  static auto* m = static_cast<std::array<uint8_t, kSize>*>(std::calloc(1, kSize));
  if (!m) std::abort();
  return *m;
}

// The highest far pointer, FFFF:FFFF, is linear 0x10FFEF and still below kSize, so none is changed
// here.
uint32_t wrap(uint32_t linear) { return linear % kSize; }

}  // namespace

uint8_t peek8(FarPtr p) { return memory()[wrap(p.linear())]; }
// p + 1 stays in the segment: a word at offset FFFF takes its high byte from offset 0.
uint16_t peek16(FarPtr p) { return uint16_t(peek8(p) | (peek8(p + 1) << 8)); }
uint32_t peek32(FarPtr p) { return uint32_t(peek16(p)) | (uint32_t(peek16(p + 2)) << 16); }
FarPtr peekfar(FarPtr p) { return FarPtr{peek16(p + 2), peek16(p)}; }
void poke8(FarPtr p, uint8_t v) { memory()[wrap(p.linear())] = v; }
void poke16(FarPtr p, uint16_t v) {
  poke8(p, uint8_t(v));
  poke8(p + 1, uint8_t(v >> 8));
}
void poke32(FarPtr p, uint32_t v) {
  poke16(p, uint16_t(v));
  poke16(p + 2, uint16_t(v >> 16));
}
void pokefar(FarPtr p, FarPtr v) {
  poke16(p, v.off);
  poke16(p + 2, v.seg);
}

void read(FarPtr p, std::span<uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = peek8(p + uint32_t(i));
}
void write(FarPtr p, std::span<const uint8_t> in) {
  for (std::size_t i = 0; i < in.size(); ++i) poke8(p + uint32_t(i), in[i]);
}

std::span<uint8_t> at(uint32_t linear, std::size_t n) {
  if (linear >= kSize) return {};
  n = std::min<std::size_t>(n, kSize - linear);
  return std::span<uint8_t>(memory().data() + linear, n);
}

void reset() { memory().fill(0); }

}  // namespace pc::mem
