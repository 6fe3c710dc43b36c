// The far-heap block table: most blocks the program takes from the far heap
// are registered here and known by their index (a block handle, 1-511; -1 for
// none). Whoever needs a block's address reads it from the table at the moment
// of use, because a guarded allocation or a resize may compact the heap and
// move every registered block (through extended memory, or through the work
// file $LMSC$$$.$$$ in the current directory when no XMS can take them).
//
//   memory::BlockHandle h = memory::allocblockguarded(3200, 1);
//   if (h < 0) report("Unable to allocate memory.");
//   pc::mem::poke8(memory::blockaddress(h), 0x7F);   // fetch the address each time
//   memory::freeblock(h);                              // h becomes -1
#pragma once

#include <cstdint>
#include <span>

#include "pc/mem.h"
#include "pc/xms.h"

namespace memory {

using BlockHandle = int16_t;
constexpr BlockHandle kNoBlock = -1;
constexpr int kBlockTableEntries = 512;     // index 0 is never handed out
constexpr double kCombineThreshold = 0.11;  // fragmentation index that starts a compaction
constexpr char kCombineFile[] = "$LMSC$$$.$$$";

struct BlockEntry {
  pc::FarPtr address;  // null when the entry holds no block
  uint32_t size = 0;   // bytes as recorded
  uint8_t used = 0;    // 1 when the entry is taken
};

struct BlockTableState {
  BlockEntry blocktable[kBlockTableEntries] = {};
  pc::xms::Move combinemove;  // the compaction's own move descriptor
  uint32_t xmscombines = 0;   // compactions done (for diagnostics and tests)
  uint32_t diskcombines = 0;
  uint8_t combining = 0;  // a compaction is running (none starts inside it)
};
extern BlockTableState blocks;

// Clears the table (start-up, tests). The heap itself is not touched.
void reset_blocktable();

BlockHandle allocblock(uint32_t size);
BlockHandle allocblockzeroed(uint32_t count, uint16_t unit);
BlockHandle allocblockguarded(uint32_t count, uint16_t unit);
BlockHandle resizeblock(BlockHandle handle, uint32_t size);
int freeblock(BlockHandle& handle);  // 0, or -1; the handle becomes -1

pc::FarPtr blockaddress(BlockHandle handle);  // null for a handle out of range
uint32_t blocksize(BlockHandle handle);       // 0 for a handle out of range
// The block's bytes in conventional memory (empty for no block).
std::span<uint8_t> blockbytes(BlockHandle handle);

uint32_t heapnodesize(pc::FarPtr address);
int32_t largestfree();     // -1 when the heap is inconsistent
int32_t totalfree();       // -1 when the heap is inconsistent
int32_t freeblockcount();  // -1 when the heap is inconsistent
int32_t usedblockcount();  // -1 when the heap is inconsistent
double fragmentation();    // -1.0 when the heap is inconsistent

int xmscombine();  // 0 done or not needed, else a negative failure code
int diskcombine();

}  // namespace memory
