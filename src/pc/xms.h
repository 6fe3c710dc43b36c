// The XMS driver (version 2 interface): kilobyte blocks with 16-bit handles
// and moves between them and conventional memory (handle 0: the offset is a
// real-mode far pointer, offset in the low word, segment in the high word).
// Each call returns AX = 1 on success, else 0 with the error code in BL.
#pragma once

#include <cstdint>

namespace pc::xms {

bool present();                      // INT 2Fh 4300h: AL = 80h

struct Result {
  uint16_t ax = 0;
  uint16_t dx = 0;
  uint8_t bl = 0;
};
Result query_free();                 // 08h: AX largest KB, DX total KB
Result allocate(uint16_t kb);        // 09h: DX handle
Result release(uint16_t handle);     // 0Ah

struct Move {                        // the move descriptor, in its order
  uint32_t length = 0;               // must be even
  uint16_t source_handle = 0;
  uint32_t source_offset = 0;
  uint16_t dest_handle = 0;
  uint32_t dest_offset = 0;
};
Result move(const Move& m);          // 0Bh
void reset(uint32_t total_kb);

}  // namespace pc::xms
