// The virtual PC's real-mode memory: one megabyte (plus the high memory area)
// of byte-addressable conventional memory reached through segment:offset far
// pointers. DOS's own tables (list of lists, CDS, DPBs, device driver chain,
// memory control blocks, drive data tables), the BIOS data area at 0040:0000,
// the text video memory at B800:0000 and the far-heap arena all live here, so
// the program reads them with the same offsets it would use on a PC.
//
//   pc::FarPtr lol = pc::dos::list_of_lists();
//   pc::FarPtr cds = pc::mem::peekfar(lol + 0x16);
//   uint16_t flags = pc::mem::peek16(cds + 88 * drive + 0x43);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;

  constexpr uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
  constexpr bool null() const { return seg == 0 && off == 0; }
  constexpr FarPtr operator+(uint32_t delta) const {
    return FarPtr{seg, uint16_t(off + delta)};
  }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
  // Normalised form: offset below 16, so any linear address below 1 MiB fits.
  static constexpr FarPtr from_linear(uint32_t addr) {
    return FarPtr{uint16_t(addr >> 4), uint16_t(addr & 0xF)};
  }
};

namespace mem {

constexpr uint32_t kSize = 0x110000;            // 1 MiB + 64 KiB high memory area
constexpr uint32_t kBiosDataArea = 0x400;       // 0040:0000
constexpr uint32_t kColourVideo = 0xB8000;      // B800:0000
constexpr uint32_t kMonoVideo = 0xB0000;        // B000:0000

uint8_t peek8(FarPtr p);
uint16_t peek16(FarPtr p);
uint32_t peek32(FarPtr p);
FarPtr peekfar(FarPtr p);  // offset word, then segment word
void poke8(FarPtr p, uint8_t v);
void poke16(FarPtr p, uint16_t v);
void poke32(FarPtr p, uint32_t v);
void pokefar(FarPtr p, FarPtr v);
void read(FarPtr p, std::span<uint8_t> out);
void write(FarPtr p, std::span<const uint8_t> in);

// Direct access to n bytes at a linear address; the range is clamped to the
// memory's end (the span is shorter when it would run past it).
std::span<uint8_t> at(uint32_t linear, std::size_t n);
inline std::span<uint8_t> at(FarPtr p, std::size_t n) { return at(p.linear(), n); }

// Zeroes the whole memory (tests start from a clean machine with this).
void reset();

}  // namespace mem
}  // namespace pc
