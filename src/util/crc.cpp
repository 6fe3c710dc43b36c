/*
 * Computes table-driven 16-bit and 32-bit CRCs over host memory, emulated memory and single
 * integers. The tables live in one shared state, and a sum uses the table held there when it is
 * called, so rebuilding one with another polynomial changes later results. The running value goes
 * in as initial and comes back unmodified, so a block can be summed in pieces.
 */
#include "util/crc.h"

namespace util {
namespace {

CrcState& state() {
  static CrcState s;
  return s;
}

template <typename Step, typename V>
V over_far(pc::FarPtr address, uint32_t offset, uint32_t count, V v, Step step) {
  // The address plus the offset as a linear address: a block of up to 64K and
  // beyond runs on through memory as a huge pointer would.
  uint32_t linear = address.linear() + offset;
  // The span can be shorter than count, and its size is where the second loop takes over: with
  // count 10 and 4 bytes returned, that loop reads i = 4 to 9.
  auto bytes = pc::mem::at(linear, count);
  for (uint8_t b : bytes) v = step(v, b);
  // Past the end of memory the addresses wrap, as peek8 does.
  for (uint32_t i = uint32_t(bytes.size()); i < count; ++i)
    v = step(v, pc::mem::peek8(pc::FarPtr::from_linear((linear + i) % pc::mem::kSize)));
  return v;
}

}  // namespace

uint16_t crc16_with(const Crc16Table& table, const uint8_t* data, uint32_t count,
                    uint16_t initial) {
  uint16_t v = initial;
  for (uint32_t i = 0; i < count; ++i) v = crc16_step(table, v, data[i]);
  return v;
}

const CrcState& crc_state() {
  return state();
}
void reset_crc() {
  // Assigns over the one object, so references from crc_state() stay valid and see the new
  // contents.
  state() = CrcState{};
}

void buildcrc8table(uint8_t polynomial) {
  state().crc8table = make_crc8_table(polynomial);
}
void buildcrc16table(uint16_t polynomial) {
  state().crc16table = make_crc16_table(polynomial);
}
void buildcrc32table(uint32_t polynomial) {
  state().crc32table = make_crc32_table(polynomial);
}

uint16_t crc16bytes(pc::FarPtr address, uint32_t offset, uint32_t count, uint16_t initial) {
  const Crc16Table& t = state().crc16table;
  return over_far(address, offset, count, initial,
                  [&t](uint16_t v, uint8_t b) { return crc16_step(t, v, b); });
}

uint16_t crc16bytes(const void* address, uint32_t offset, uint32_t count, uint16_t initial) {
  return crc16_with(state().crc16table, static_cast<const uint8_t*>(address) + offset, count,
                    initial);
}

uint16_t crc16word(uint16_t value, uint16_t initial) {
  // High byte first: 1234h is summed as 12h, 34h, the reverse of its order in little-endian
  // memory.
  const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  return crc16_with(state().crc16table, b, 2, initial);
}

uint16_t crc16dword(uint32_t value, uint16_t initial) {
  const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                        uint8_t(value)};
  return crc16_with(state().crc16table, b, 4, initial);
}

namespace {
uint32_t crc32_step(const Crc32Table& t, uint32_t v, uint8_t b) {
  // The low byte of v selects the entry and the rest shifts down: v = FFFFFFFFh with b = 61h gives
  // 00FFFFFFh ^ t[9Eh].
  return (v >> 8) ^ t[(v ^ b) & 0xFF];
}
}  // namespace

// Inverts neither initial nor the result; a caller that wants either inversion has to do it.
uint32_t crc32bytes(pc::FarPtr address, uint32_t offset, uint32_t count, uint32_t initial) {
  const Crc32Table& t = state().crc32table;
  return over_far(address, offset, count, initial,
                  [&t](uint32_t v, uint8_t b) { return crc32_step(t, v, b); });
}

uint32_t crc32bytes(const void* address, uint32_t offset, uint32_t count, uint32_t initial) {
  const Crc32Table& t = state().crc32table;
  const uint8_t* p = static_cast<const uint8_t*>(address) + offset;
  uint32_t v = initial;
  for (uint32_t i = 0; i < count; ++i) v = crc32_step(t, v, p[i]);
  return v;
}

}  // namespace util
