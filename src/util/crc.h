// The program's check values: a table-driven CRC-16 over the reflected
// polynomial A001h whose running value is complemented after every byte (the
// check words of the database header, the virtual memory integrity test, the
// help file and its image, the screen-output test), plus a standard reflected
// CRC-32 and an 8-bit table that completes the set.
//
//   util::buildcrc16table(0xA001);                 // start-up, before any check
//   uint16_t v = util::crc16bytes(buf, 0, n, 0);   // callers start from 0
//   v = util::crc16word(header.count, v);          // high byte first
//
// The tables are usable before any build call: they start out built with the
// default polynomials 0Ch, A001h and EDB88320h.
#pragma once

#include <array>
#include <cstdint>

#include "pc/mem.h"

namespace util {

constexpr uint8_t kCrc8Polynomial = 0x0C;
constexpr uint16_t kCrc16Polynomial = 0xA001;
constexpr uint32_t kCrc32Polynomial = 0xEDB88320;

using Crc8Table = std::array<uint8_t, 256>;
using Crc16Table = std::array<uint16_t, 256>;
using Crc32Table = std::array<uint32_t, 256>;

// Entry i: eight reflected steps from v = i, each (v >> 1) ^ poly when the bit
// shifted out is 1, else v >> 1.
constexpr Crc16Table make_crc16_table(uint16_t polynomial) {
  Crc16Table t{};
  for (unsigned i = 0; i < t.size(); ++i) {
    uint16_t v = uint16_t(i);
    for (int k = 0; k < 8; ++k) v = (v & 1) ? uint16_t((v >> 1) ^ polynomial) : uint16_t(v >> 1);
    t[i] = v;
  }
  return t;
}
constexpr Crc32Table make_crc32_table(uint32_t polynomial) {
  Crc32Table t{};
  for (unsigned i = 0; i < t.size(); ++i) {
    uint32_t v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ polynomial : v >> 1;
    t[i] = v;
  }
  return t;
}
constexpr Crc8Table make_crc8_table(uint8_t polynomial) {
  Crc8Table t{};
  for (unsigned i = 0; i < t.size(); ++i) {
    uint8_t v = uint8_t(i);
    for (int k = 0; k < 8; ++k) v = (v & 1) ? uint8_t((v >> 1) ^ polynomial) : uint8_t(v >> 1);
    t[i] = v;
  }
  return t;
}

// One CRC-16 step: v <- NOT(table[(v ^ b) & FFh] ^ (v >> 8)).
constexpr uint16_t crc16_step(const Crc16Table& table, uint16_t v, uint8_t b) {
  return uint16_t(~(table[(v ^ b) & 0xFF] ^ (v >> 8)));
}
// Over count bytes with a table of the caller's own (the virtual memory
// servers keep private copies).
uint16_t crc16_with(const Crc16Table& table, const uint8_t* data, uint32_t count, uint16_t initial);

// The global tables (crc8table, crc16table, crc32table).
struct CrcState {
  Crc8Table crc8table = make_crc8_table(kCrc8Polynomial);
  Crc16Table crc16table = make_crc16_table(kCrc16Polynomial);
  Crc32Table crc32table = make_crc32_table(kCrc32Polynomial);
};
const CrcState& crc_state();
void reset_crc();  // back to the default polynomials

void buildcrc8table(uint8_t polynomial);
void buildcrc16table(uint16_t polynomial);
void buildcrc32table(uint32_t polynomial);

// Over count bytes starting at the address plus the offset.
uint16_t crc16bytes(pc::FarPtr address, uint32_t offset, uint32_t count, uint16_t initial);
uint16_t crc16bytes(const void* address, uint32_t offset, uint32_t count, uint16_t initial);
uint16_t crc16word(uint16_t value, uint16_t initial);   // high byte first
uint16_t crc16dword(uint32_t value, uint16_t initial);  // most significant byte first

// Standard reflected CRC-32 step, no complement: pre- and post-conditioning
// are the caller's.
uint32_t crc32bytes(pc::FarPtr address, uint32_t offset, uint32_t count, uint32_t initial);
uint32_t crc32bytes(const void* address, uint32_t offset, uint32_t count, uint32_t initial);

}  // namespace util
