// The run-time library's far heap: a fixed arena of conventional memory in
// pc::mem (512 KB by default, set by the machine file) with first-fit
// allocation, a block walk, the never-allocated top and a consistency check.
//
// The arena is the top farheap_kb of conventional memory (below
// conventional_kb), paragraph aligned. Every heap node is a whole number of
// 16-byte paragraphs starting on a paragraph; its 4-byte header (size in
// paragraphs, state, check byte) sits at seg:0000 and the caller's pointer is
// seg:0004, so a block of n bytes always has room for an (n+1)th when n is odd.
// Nodes grow from the bottom of the arena; the space above the last node is
// the never-allocated top (core_left). Freeing the last node gives its space
// back to the top.
//
//   pc::FarPtr p = pc::farheap::allocate(100);       // e.g. 2001:0004
//   pc::farheap::WalkEntry e;
//   while (pc::farheap::walk(e) == pc::farheap::WalkStatus::kOk) use(e.block, e.size);
//   pc::farheap::release(p);
#pragma once

#include <cstdint>

#include "pc/mem.h"

namespace pc::farheap {

constexpr uint32_t kHeaderBytes = 4;  // the caller's pointer is node + 4
constexpr uint32_t kParagraph = 16;

FarPtr allocate(uint32_t size);  // null when refused (also for size 0)
FarPtr allocate_zeroed(uint32_t count, uint32_t unit);
FarPtr resize(FarPtr block, uint32_t size);  // null when refused; the old block stays
void release(FarPtr block);                  // null or a pointer not of a used block: ignored

// Consistency check: kHeapCorrupt when damaged, else kHeapEmpty / kHeapOk.
constexpr int kHeapCorrupt = -1;
constexpr int kHeapEmpty = 1;
constexpr int kHeapOk = 2;
int check();
uint32_t core_left();  // bytes never yet allocated at the top

enum class WalkStatus { kOk, kEnd, kEmpty, kBadNode, kBadPointer };
struct WalkEntry {
  FarPtr block;       // null to start a walk; the caller's pointer of the node
  uint32_t size = 0;  // bytes of the heap node, header included
  bool in_use = false;
};
WalkStatus walk(WalkEntry& entry);
void copy(FarPtr dest, FarPtr source, uint32_t size);  // overlapping ranges allowed

// Where the arena lies (linear addresses) and the next free byte above the
// last node. Before the first reset the arena is set up from pc::machine().
uint32_t arena_start();
uint32_t arena_end();
uint32_t heap_top();

// A new, empty arena of arena_bytes (rounded down to paragraphs) at the top of
// the machine's conventional memory.
void reset(uint32_t arena_bytes);

}  // namespace pc::farheap
