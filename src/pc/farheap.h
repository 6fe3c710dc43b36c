// The run-time library's far heap: a fixed arena of conventional memory in
// pc::mem (512 KB by default, set by the machine file) with first-fit
// allocation, a block walk, the never-allocated top and a consistency check.
#pragma once

#include <cstdint>

#include "pc/mem.h"

namespace pc::farheap {

FarPtr allocate(uint32_t size);                       // null when refused
FarPtr allocate_zeroed(uint32_t count, uint32_t unit);
FarPtr resize(FarPtr block, uint32_t size);           // null when refused; the old block stays
void release(FarPtr block);
int check();                                          // negative when damaged
uint32_t core_left();                                 // bytes never yet allocated at the top

enum class WalkStatus { kOk, kEnd, kEmpty, kBadNode, kBadPointer };
struct WalkEntry {
  FarPtr block;        // null to start a walk
  uint32_t size = 0;   // bytes of the heap node, header included
  bool in_use = false;
};
WalkStatus walk(WalkEntry& entry);
void copy(FarPtr dest, FarPtr source, uint32_t size);
void reset(uint32_t arena_bytes);

}  // namespace pc::farheap
