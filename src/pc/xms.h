// The XMS driver (version 2 interface): kilobyte blocks with 16-bit handles
// and moves between them and conventional memory (handle 0: the offset is a
// real-mode far pointer, offset in the low word, segment in the high word).
// Each call returns AX = 1 on success, else 0 with the error code in BL.
// The pool holds pc::machine().xms_kb kilobytes of extended memory (0: no
// driver; every call then fails with BL = 80h).
//
//   auto r = pc::xms::allocate(3);                 // r.ax == 1, r.dx = handle
//   pc::xms::Move m{4096, 0, far_as_offset, r.dx, 0};
//   pc::xms::move(m);
//   pc::xms::release(r.dx);
#pragma once

#include <cstdint>

namespace pc::xms {

// Error codes in BL.
constexpr uint8_t kNotImplemented = 0x80;
constexpr uint8_t kAllMemoryAllocated = 0xA0;
constexpr uint8_t kAllHandlesInUse = 0xA1;
constexpr uint8_t kInvalidHandle = 0xA2;
constexpr uint8_t kInvalidSourceHandle = 0xA3;
constexpr uint8_t kInvalidSourceOffset = 0xA4;
constexpr uint8_t kInvalidDestHandle = 0xA5;
constexpr uint8_t kInvalidDestOffset = 0xA6;
constexpr uint8_t kInvalidLength = 0xA7;

constexpr int kHandles = 128;  // handles the driver can hand out at once

bool present();  // INT 2Fh 4300h: AL = 80h

struct Result {
  uint16_t ax = 0;
  uint16_t dx = 0;
  uint8_t bl = 0;
};
Result query_free();              // 08h: AX largest KB, DX total KB (at most FFFFh each)
Result allocate(uint16_t kb);     // 09h: DX handle
Result release(uint16_t handle);  // 0Ah

struct Move {           // the move descriptor, in its order
  uint32_t length = 0;  // must be even
  uint16_t source_handle = 0;
  uint32_t source_offset = 0;
  uint16_t dest_handle = 0;
  uint32_t dest_offset = 0;
};
Result move(const Move& m);  // 0Bh

// Far pointer as a move-descriptor offset for handle 0.
constexpr uint32_t far_offset(uint16_t seg, uint16_t off) {
  return uint32_t(seg) << 16 | off;
}

// Bytes of a handle's block (0 for no such handle), and direct access to
// them, for tests that inspect or damage stored data.
uint32_t block_bytes(uint16_t handle);
uint8_t* block_data(uint16_t handle);

// A new driver with total_kb free kilobytes and no blocks (0: no driver).
// Before the first reset the pool is set up from pc::machine().
void reset(uint32_t total_kb);

}  // namespace pc::xms
