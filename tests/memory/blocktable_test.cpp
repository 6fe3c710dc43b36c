/*
 * Checks the numbered block table on top of the far heap: how handles are given out and reused,
 * how free memory is measured, and how compaction joins scattered free memory into one piece. The
 * tests that compact start from fragment(), which leaves patterned blocks with holes between them,
 * then start a compaction directly or through allocblockguarded or resizeblock. Handles stay fixed
 * while addresses move, so a block is looked up again by its handle afterwards. Table, counters
 * and heap are shared state, so a test that needs less extended memory or a write-protected drive
 * calls start() before it allocates.
 */
#include "memory/blocktable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "memory/services.h"
#include "memory_fixture.h"
#include "pc/clock.h"

namespace {

using memory::BlockHandle;
using memtest::block_holds_pattern;
using memtest::fill_block;

class BlockTableTest : public memtest::MemoryFixture {
 protected:
  // The size is the length given to fill_block, which can be one less than blocksize reports after
  // a compaction through XMS.
  struct Kept {
    BlockHandle handle;
    uint32_t size;
  };
  // Forty blocks of assorted sizes with every other one freed again: holes
  // between used blocks, the last block still used so no hole joins the top.
  std::vector<Kept> fragment() {
    std::vector<Kept> all;
    for (int i = 0; i < 40; ++i) {
      uint32_t size = 300 + 37 * uint32_t(i);
      BlockHandle h = memory::allocblock(size);
      EXPECT_GT(h, 0);
      fill_block(h, size);
      all.push_back({h, size});
    }
    std::vector<Kept> kept;
    for (auto& k : all) {
      // On an empty table the handles are 1 to 40, so 2, 4 and so on up to 38 are freed and 21
      // blocks stay. Handle 40 is even as well and needs the second condition to survive.
      if (k.handle % 2 == 0 && k.handle != all.back().handle) {
        // freeblock sets the variable it is given to kNoBlock, so it gets a copy.
        BlockHandle h = k.handle;
        EXPECT_EQ(memory::freeblock(h), 0);
      } else {
        kept.push_back(k);
      }
    }
    return kept;
  }
  void expect_contents(const std::vector<Kept>& kept) {
    for (auto& k : kept) EXPECT_TRUE(block_holds_pattern(k.handle, k.size)) << k.handle;
  }
  // On a damaged heap both measures are -1 and therefore equal, so this proves one piece only
  // while the heap is sound.
  void expect_one_piece() { EXPECT_EQ(memory::totalfree(), memory::largestfree()); }
};

TEST_F(BlockTableTest, HandlesFromOneUpwardAndReused) {
  BlockHandle a = memory::allocblock(100);
  BlockHandle b = memory::allocblockzeroed(10, 8);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(memory::blocksize(a), 100u);
  EXPECT_EQ(memory::blocksize(b), 80u);
  for (uint8_t byte : memory::blockbytes(b)) EXPECT_EQ(byte, 0);
  EXPECT_EQ(memory::blockaddress(a).off, pc::farheap::kHeaderBytes);
  // The old number is kept because freeblock clears a, and the emptied entry is still looked up
  // below.
  BlockHandle keep = a;
  EXPECT_EQ(memory::freeblock(a), 0);
  EXPECT_EQ(a, memory::kNoBlock);
  EXPECT_TRUE(memory::blockaddress(keep).null());
  EXPECT_EQ(memory::allocblock(5), 1);  // the lowest free entry again
  // A refusal by the heap leaves the entry free for the next request.
  EXPECT_EQ(memory::allocblock(600 * 1024), memory::kNoBlock);
  // 600 * 1024 bytes exceed the 512 KB arena. Handles 1 and 2 are in use at this point, so entry 3
  // is the one both refusals must leave free.
  EXPECT_EQ(memory::allocblockzeroed(600, 1024), memory::kNoBlock);
  EXPECT_FALSE(memory::blocks.blocktable[3].used);
  EXPECT_EQ(memory::allocblock(5), 3);
}

TEST_F(BlockTableTest, AllEntriesTaken) {
  for (int i = 1; i < memory::kBlockTableEntries; ++i) ASSERT_EQ(memory::allocblock(16), i);
  EXPECT_EQ(memory::allocblock(16), memory::kNoBlock);
  EXPECT_EQ(memory::allocblockzeroed(1, 16), memory::kNoBlock);
  EXPECT_FALSE(memory::blocks.blocktable[0].used);  // index 0 is never handed out
}

TEST_F(BlockTableTest, FreeblockOnNoBlockChangesNothing) {
  BlockHandle a = memory::allocblock(100);
  BlockHandle none = memory::kNoBlock;
  EXPECT_EQ(memory::freeblock(none), -1);
  EXPECT_EQ(none, memory::kNoBlock);
  BlockHandle zero = 0;
  EXPECT_EQ(memory::freeblock(zero), -1);
  EXPECT_EQ(zero, 0);
  EXPECT_TRUE(memory::blocks.blocktable[a].used);
  EXPECT_EQ(memory::usedblockcount(), 1);
}

TEST_F(BlockTableTest, FreeblockReportsADamagedHeap) {
  BlockHandle a = memory::allocblock(100);
  BlockHandle b = memory::allocblock(100);
  memory::allocblock(100);
  // Overrun a's end into b's header.
  for (uint32_t i = 0; i < 120; ++i) pc::mem::poke8(memory::blockaddress(a) + i, 0xCC);
  // The 120 bytes written from a's address pass the 108 left in its 112-byte node, so they cover
  // b's four-byte header and the first 8 bytes of its data. The handle is cleared even though the
  // heap refuses the block.
  EXPECT_EQ(memory::freeblock(b), -1);
  EXPECT_EQ(b, memory::kNoBlock);
  EXPECT_EQ(memory::totalfree(), -1);
  EXPECT_EQ(memory::largestfree(), -1);
  EXPECT_EQ(memory::fragmentation(), -1.0);
  // The header of a itself is intact, yet the damage further up makes its size 0 too.
  EXPECT_EQ(memory::heapnodesize(memory::blockaddress(a)), 0u);
  // A damaged heap is never compacted.
  EXPECT_EQ(memory::xmscombine(), 0);
}

TEST_F(BlockTableTest, HeapMeasures) {
  const uint32_t arena = 512 * 1024;
  EXPECT_EQ(memory::totalfree(), int32_t(arena));
  EXPECT_EQ(memory::largestfree(), int32_t(arena));
  BlockHandle a = memory::allocblock(1000);  // node 1008
  BlockHandle b = memory::allocblock(2000);  // node 2016
  memory::allocblock(500);                   // node 512
  EXPECT_EQ(memory::largestfree(), int32_t(arena - 1008 - 2016 - 512));
  memory::freeblock(a);
  memory::freeblock(b);  // one hole of 3024 bytes
  // 524288 - 3536 = 520752 bytes lie above the last node. The 3024-byte hole counts in the total
  // but cannot join them, because the 500-byte block sits between.
  uint32_t core = arena - 1008 - 2016 - 512;
  EXPECT_EQ(memory::totalfree(), int32_t(core + 3024));
  EXPECT_EQ(memory::largestfree(), int32_t(core));
  // One free heap block, plus one for the top (it is at least total - largest).
  EXPECT_EQ(memory::freeblockcount(), 2);
  EXPECT_EQ(memory::usedblockcount(), 1);
  // Two free pieces out of three blocks, divided by the largest piece's share of total plus
  // largest: 0.6667 / (520752 / 1044528) is about 1.337. With all free memory in one piece the
  // lower fraction would be exactly one half.
  double expect = (2.0 / 3.0) / (double(core) / (double(core + 3024) + double(core)));
  EXPECT_DOUBLE_EQ(memory::fragmentation(), expect);
}

// The result falls byte for byte as the address moves into the node: p gives 112 and p + 20 gives
// 92. An address that belongs to no node gives 0.
TEST_F(BlockTableTest, HeapNodeSize) {
  BlockHandle a = memory::allocblock(100);
  pc::FarPtr p = memory::blockaddress(a);
  EXPECT_EQ(memory::heapnodesize(p), 112u);
  // An address inside the node: from there to the node's end.
  EXPECT_EQ(memory::heapnodesize(p + 20), 112u + 4 - 24);
  EXPECT_EQ(memory::heapnodesize(pc::FarPtr{0x1000, 0}), 0u);
  EXPECT_EQ(memory::heapnodesize(pc::FarPtr{p.seg, 0x4000}), 0u);  // same segment, past the node
}

TEST_F(BlockTableTest, GuardedAllocationOnAnUnfragmentedHeapRunsNoCompaction) {
  BlockHandle a = memory::allocblock(100);
  pc::FarPtr before = memory::blockaddress(a);
  EXPECT_EQ(memory::totalfree(), memory::largestfree());
  BlockHandle b = memory::allocblockguarded(10, 10);
  EXPECT_GT(b, 0);
  // The sum of both counters is zero only if neither way of compacting was used.
  EXPECT_EQ(memory::blocks.xmscombines + memory::blocks.diskcombines, 0u);
  EXPECT_EQ(memory::blockaddress(a), before);
}

// The heap has to pass both conditions asserted here, fragmentation above the threshold and free
// memory outside the largest piece, or the guarded call might allocate without compacting and the
// test would prove nothing.
TEST_F(BlockTableTest, FragmentedHeapIsCompactedThroughXms) {
  auto kept = fragment();
  ASSERT_GT(memory::fragmentation(), memory::kCombineThreshold);
  ASSERT_GT(memory::totalfree(), memory::largestfree());
  BlockHandle n = memory::allocblockguarded(100, 2);
  ASSERT_GT(n, 0);
  EXPECT_EQ(memory::blocks.xmscombines, 1u);
  EXPECT_EQ(memory::blocks.diskcombines, 0u);
  expect_contents(kept);
  for (uint8_t byte : memory::blockbytes(n)) ASSERT_EQ(byte, 0);
  expect_one_piece();
  // Packed in index order from the bottom of the arena.
  EXPECT_EQ(memory::blockaddress(kept[0].handle).linear() - pc::farheap::kHeaderBytes,
            pc::farheap::arena_start());
  // The extended memory block is given back.
  EXPECT_EQ(pc::xms::query_free().dx, 4096);
}

TEST_F(BlockTableTest, DebugLevelOneShowsTheCompactionOnRowZero) {
  auto kept = fragment();
  frame::ControlSettings.debuglevel = 1;
  pc::clock::set_virtual(true);
  auto page = pc::video::page_bytes();
  // Even offsets hold characters and odd ones attributes. The row of x shows which cells were
  // written: columns 0 to 32 must turn blank, and column 33 must keep its x.
  for (size_t i = 0; i < 80 * 2; i += 2) page[i] = 'x';
  uint64_t before = pc::clock::now_ms();
  ASSERT_EQ(memory::xmscombine(), 0);
  // Entry and exit lines each stood for a second, then 33 blanks in the exit colour.
  EXPECT_GE(pc::clock::now_ms() - before, 2000u);
  for (int x = 0; x < 33; ++x) {
    EXPECT_EQ(page[size_t(x) * 2], ' ') << x;
    EXPECT_EQ(page[size_t(x) * 2 + 1], 0x02) << x;
  }
  EXPECT_EQ(page[33 * 2], 'x');
  pc::clock::reset();
  expect_contents(kept);
}

TEST_F(BlockTableTest, OddBlockIsRecordedEvenAfterXmsCompaction) {
  auto kept = fragment();
  // No hole can take 4001 bytes, since the largest freed block had 1669, so this one is placed
  // above all the others.
  BlockHandle odd = memory::allocblock(4001);
  fill_block(odd, 4001);
  ASSERT_EQ(memory::xmscombine(), 0);
  // XMS moves an even number of bytes, so 4001 is recorded as 4002. The extra byte still lies
  // inside the node: 4001 + 4 rounds up to 4016, which leaves 4012 usable bytes.
  EXPECT_EQ(memory::blocksize(odd), 4002u);
  EXPECT_TRUE(block_holds_pattern(odd, 4001));
  expect_contents(kept);
}

TEST_F(BlockTableTest, WithoutXmsTheWorkFileCompacts) {
  start(0, false);
  auto kept = fragment();
  BlockHandle odd = memory::allocblock(4001);
  fill_block(odd, 4001);
  ASSERT_GT(memory::totalfree(), memory::largestfree());
  EXPECT_EQ(memory::xmscombine(), -9);  // no driver
  // With XMS refused, the guarded call goes on to the work file by itself. The failed XMS attempts
  // are not counted in xmscombines.
  BlockHandle n = memory::allocblockguarded(1, 64);
  ASSERT_GT(n, 0);
  EXPECT_EQ(memory::blocks.diskcombines, 1u);
  EXPECT_EQ(memory::blocks.xmscombines, 0u);
  expect_contents(kept);
  EXPECT_EQ(memory::blocksize(odd), 4001u);  // the work file keeps sizes as they are
  EXPECT_TRUE(block_holds_pattern(odd, 4001));
  EXPECT_FALSE(host_file(memory::kCombineFile));
}

TEST_F(BlockTableTest, TooLittleXmsFallsBackToTheWorkFile) {
  start(1, false);  // 1 KB of extended memory cannot take the blocks
  auto kept = fragment();
  EXPECT_EQ(memory::xmscombine(), -3);
  EXPECT_GT(memory::allocblockguarded(1, 1), 0);
  EXPECT_EQ(memory::blocks.diskcombines, 1u);
  expect_contents(kept);
  expect_one_piece();
}

TEST_F(BlockTableTest, StaleReadOnlyWorkFileIsDeletedFirst) {
  start(0, false);
  {
    std::ofstream stale(drive_dir() + "/" + memory::kCombineFile);
    stale << "left over from an interrupted run";
  }
  // DOS refuses to delete a read-only file, so diskcombine has to get past the attribute before it
  // can use the name.
  ASSERT_EQ(memory::dos_setattributes(memory::kCombineFile, pc::dos::kAttrReadOnly), 1);
  auto kept = fragment();
  EXPECT_EQ(memory::diskcombine(), 0);
  expect_contents(kept);
  EXPECT_FALSE(host_file(memory::kCombineFile));
}

TEST_F(BlockTableTest, CompactionOffWithNdf) {
  auto kept = fragment();
  frame::ControlSettings.NOCOMBINE = 1;
  std::vector<pc::FarPtr> where;
  for (auto& k : kept) where.push_back(memory::blockaddress(k.handle));
  EXPECT_GT(memory::allocblockguarded(50, 1), 0);
  // Shrinking goes through the same guard as allocation, so NOCOMBINE has to hold it back as well.
  EXPECT_GT(memory::resizeblock(kept[0].handle, 20), 0);
  EXPECT_EQ(memory::blocks.xmscombines + memory::blocks.diskcombines, 0u);
  // Block 0 is left out because it was just resized, and its address is not part of what this test
  // promises.
  for (size_t i = 1; i < kept.size(); ++i)
    EXPECT_EQ(memory::blockaddress(kept[i].handle), where[i]) << i;
}

TEST_F(BlockTableTest, FailedCompactionAllocatesNothing) {
  start(0, true);  // no XMS and a write-protected start drive
  auto kept = fragment();
  std::vector<pc::FarPtr> where;
  for (auto& k : kept) where.push_back(memory::blockaddress(k.handle));
  EXPECT_LT(memory::diskcombine(), 0);
  // Ten bytes would fit above the last block, but once the needed compaction fails the guarded
  // call refuses. With NOCOMBINE set, by contrast, it allocates without compacting.
  EXPECT_EQ(memory::allocblockguarded(10, 1), memory::kNoBlock);
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(memory::blockaddress(kept[i].handle), where[i]);
  expect_contents(kept);
}

TEST_F(BlockTableTest, ResizeKeepsContentsOrEmptiesTheEntry) {
  BlockHandle a = memory::allocblock(200);
  fill_block(a, 200);
  memory::allocblock(16);
  ASSERT_EQ(memory::resizeblock(a, 5000), a);  // moves past its neighbour
  EXPECT_EQ(memory::blocksize(a), 5000u);
  EXPECT_TRUE(block_holds_pattern(a, 200));
  int32_t before = memory::totalfree();
  // Unlike resize on the far heap, which keeps the old block when refused, the table frees it: its
  // 5000 bytes are lost and the handle is no longer valid. The node returned is 5000 + 4 rounded
  // up to 5008.
  EXPECT_EQ(memory::resizeblock(a, 900 * 1024), memory::kNoBlock);
  EXPECT_FALSE(memory::blocks.blocktable[a].used);
  EXPECT_TRUE(memory::blockaddress(a).null());
  // The block the table let go of went back to the heap.
  EXPECT_EQ(memory::totalfree(), before + 5008);
  EXPECT_EQ(memory::resizeblock(memory::kNoBlock, 10), memory::kNoBlock);
}

TEST_F(BlockTableTest, ResizeOnAFragmentedHeapCompacts) {
  auto kept = fragment();
  BlockHandle h = kept[1].handle;
  ASSERT_EQ(memory::resizeblock(h, 100), h);
  // Only the first 100 bytes of the pattern survive the shrink from 374, so the comparison must
  // stop there.
  kept[1].size = 100;
  EXPECT_EQ(memory::blocks.xmscombines, 1u);
  expect_contents(kept);
  // The shrink cuts the node from 384 to 112 bytes in the middle of the heap, and that remainder
  // must be packed away as well.
  expect_one_piece();
}

}  // namespace
