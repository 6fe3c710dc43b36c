/*
 * Checks the far heap itself: where nodes lie, which hole an allocation takes, how freed nodes
 * join, and how damage is noticed. Each node is a whole number of 16-byte paragraphs with a
 * four-byte header in front of the block, and most expected figures follow from that rounding.
 * SetUp resets memory and then a 512 KB heap, since both are shared by all tests. The tests change
 * the heap through allocate, resize and release and read its layout back through walk, often by
 * way of nodes().
 */
#include "pc/farheap.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "pc/mem.h"

namespace {

namespace fh = pc::farheap;

class FarHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::mem::reset();
    fh::reset(512 * 1024);
  }

  struct Node {
    pc::FarPtr block;
    uint32_t size;
    bool in_use;
  };
  // A fresh WalkEntry starts at the bottom, and each call moves it to the next node. Any status
  // but kOk ends the list, so on a damaged heap it is merely shorter; check() has to tell the
  // difference.
  static std::vector<Node> nodes() {
    std::vector<Node> out;
    fh::WalkEntry e;
    while (fh::walk(e) == fh::WalkStatus::kOk) out.push_back({e.block, e.size, e.in_use});
    return out;
  }
};

TEST_F(FarHeapTest, ArenaIsTheTopOfConventionalMemory) {
  EXPECT_EQ(fh::arena_end(), pc::machine().conventional_kb * 1024u);
  EXPECT_EQ(fh::arena_end() - fh::arena_start(), 512u * 1024);
  // An empty heap has no node and so no header to pay for: all 524288 bytes are free.
  EXPECT_EQ(fh::core_left(), 512u * 1024);
  EXPECT_EQ(fh::check(), fh::kHeapEmpty);
  fh::WalkEntry e;
  EXPECT_EQ(fh::walk(e), fh::WalkStatus::kEmpty);
}

TEST_F(FarHeapTest, PointersAreParagraphNodesWithTheHeaderInFront) {
  pc::FarPtr a = fh::allocate(100);
  pc::FarPtr b = fh::allocate(1);
  ASSERT_FALSE(a.null());
  ASSERT_FALSE(b.null());
  EXPECT_EQ(a.off, fh::kHeaderBytes);
  EXPECT_EQ(uint32_t(a.seg) * 16, fh::arena_start());
  // 100 bytes + 4 header = 7 paragraphs; the next node starts right after.
  EXPECT_EQ(b.seg, a.seg + 7);
  // 1 byte + 4 header takes one paragraph, so 524288 - 112 - 16 = 524160 bytes are left.
  EXPECT_EQ(fh::core_left(), 512u * 1024 - 7 * 16 - 16);
  auto n = nodes();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].block, a);
  EXPECT_EQ(n[0].size, 112u);
  EXPECT_TRUE(n[0].in_use);
  EXPECT_EQ(n[1].size, 16u);
  EXPECT_EQ(fh::check(), fh::kHeapOk);
}

// Nodes are multiples of 16, so the room behind the header is even and an odd size cannot fill it:
// 11 + 4 gives a node of 16 with 12 usable bytes. Compaction through XMS relies on this when it
// rounds an odd block up.
TEST_F(FarHeapTest, OddSizesAlwaysLeaveRoomForOneMoreByte) {
  for (uint32_t size = 1; size < 200; size += 2) {
    pc::FarPtr p = fh::allocate(size);
    ASSERT_FALSE(p.null());
    fh::WalkEntry e;
    while (fh::walk(e) == fh::WalkStatus::kOk && !(e.block == p)) {
    }
    EXPECT_GE(e.size - fh::kHeaderBytes, size + 1) << size;
    fh::release(p);
  }
}

TEST_F(FarHeapTest, FirstFitReusesTheLowestHoleThatHolds) {
  pc::FarPtr p[6];
  for (auto& x : p) x = fh::allocate(1000);
  // The freed nodes are not neighbours and p[5] stays in use, so there are two separate holes of
  // 1008 bytes and neither joins the top.
  fh::release(p[1]);
  fh::release(p[3]);
  pc::FarPtr small = fh::allocate(500);
  EXPECT_EQ(small, p[1]);  // the first hole, split
  // The 500 bytes took a node of 512, which leaves 496 of the first hole, too few for a node of
  // 1008.
  pc::FarPtr big = fh::allocate(1000);
  EXPECT_EQ(big, p[3]);  // the first hole that holds 1000 bytes is the second one
  EXPECT_EQ(fh::check(), fh::kHeapOk);
}

TEST_F(FarHeapTest, FreeingJoinsNeighboursAndTheTopTakesBackTheLastNode) {
  pc::FarPtr a = fh::allocate(1000), b = fh::allocate(1000), c = fh::allocate(1000);
  uint32_t before_c = fh::core_left();
  fh::release(a);
  fh::release(b);  // joins with a
  auto n = nodes();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_FALSE(n[0].in_use);
  EXPECT_EQ(n[0].size, 2u * 1008);
  // The hole of 2016 bytes below c goes back together with it, which is why the heap reads as
  // empty and not as one free node.
  fh::release(c);  // the last node: everything goes back to the top
  EXPECT_EQ(fh::core_left(), 512u * 1024);
  EXPECT_GT(fh::core_left(), before_c);
  EXPECT_EQ(fh::check(), fh::kHeapEmpty);
}

TEST_F(FarHeapTest, ZeroedAllocationAndRefusals) {
  pc::FarPtr junk = fh::allocate(64);
  for (int i = 0; i < 64; ++i) pc::mem::poke8(junk + i, 0xEE);
  fh::release(junk);
  pc::FarPtr z = fh::allocate_zeroed(16, 4);
  // Getting the same address back matters: the block still holds 0xEE, so the zeros below must
  // have been written by the allocation.
  ASSERT_EQ(z, junk);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(pc::mem::peek8(z + i), 0) << i;
  EXPECT_TRUE(fh::allocate(0).null());
  EXPECT_TRUE(fh::allocate(600 * 1024).null());
  EXPECT_TRUE(fh::allocate_zeroed(0x10000, 0x10000).null());  // product beyond 32 bits
  EXPECT_TRUE(fh::allocate(fh::core_left()).null());          // the header needs room too
  // The largest request that fits is the free space less one header. After the 80-byte node of z
  // that is 524208 - 4 = 524204 bytes, and it uses the arena up.
  EXPECT_FALSE(fh::allocate(fh::core_left() - fh::kHeaderBytes).null());
  EXPECT_EQ(fh::core_left(), 0u);
}

TEST_F(FarHeapTest, ResizeInPlaceAndByMoving) {
  pc::FarPtr a = fh::allocate(100);
  for (int i = 0; i < 100; ++i) pc::mem::poke8(a + i, uint8_t(i));
  // The last node grows into the top, in place.
  EXPECT_EQ(fh::resize(a, 5000), a);
  pc::FarPtr b = fh::allocate(100);
  // Shrinking keeps the place and frees the rest.
  EXPECT_EQ(fh::resize(a, 50), a);
  auto n = nodes();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_FALSE(n[1].in_use);
  // Growing past the free neighbour moves the block and keeps its bytes.
  pc::FarPtr moved = fh::resize(a, 20000);
  // 20000 bytes need a node of 20016, far more than the 5008 that a and the hole have together,
  // and b blocks the way up.
  ASSERT_FALSE(moved.null());
  EXPECT_NE(moved, a);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(pc::mem::peek8(moved + i), uint8_t(i)) << i;
  // A refused resize keeps the old block.
  EXPECT_TRUE(fh::resize(b, 1024 * 1024).null());
  // The nodes are the space a left, joined with the hole behind it, then b and the moved block.
  // The refused resize added none.
  EXPECT_EQ(nodes().size(), 3u);
  EXPECT_EQ(fh::check(), fh::kHeapOk);
  // Resize of null allocates, to 0 frees.
  pc::FarPtr c = fh::resize(pc::FarPtr{}, 10);
  EXPECT_FALSE(c.null());
  // Null here means the block was freed, while for a size above 0 it means the resize was refused.
  EXPECT_TRUE(fh::resize(c, 0).null());
}

TEST_F(FarHeapTest, ReleaseIgnoresPointersThatAreNotBlocks) {
  pc::FarPtr a = fh::allocate(100);
  pc::FarPtr b = fh::allocate(100);
  fh::release(pc::FarPtr{a.seg, 8});   // inside a block
  fh::release(pc::FarPtr{0x1000, 4});  // below the arena
  fh::release(b);
  // The first release gave b's node back to the top, so its pointer no longer names a block.
  fh::release(b);  // twice
  auto n = nodes();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(n[0].in_use);
  EXPECT_EQ(fh::check(), fh::kHeapOk);
}

TEST_F(FarHeapTest, DamagedHeaderIsFoundByCheckAndWalk) {
  pc::FarPtr a = fh::allocate(100);
  pc::FarPtr b = fh::allocate(100);
  // The third block keeps b in the middle, with a sound node on either side.
  fh::allocate(100);
  pc::FarPtr header{b.seg, 0};
  struct Damage {
    const char* what;
    uint32_t offset;
    uint8_t value;
  } cases[] = {{"size", 0, 0x33}, {"state", 2, 0x00}, {"check byte", 3, 0x11}};
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // The byte is put back after each case, so every kind of damage is tested alone and check()
    // must find the heap sound again.
    uint8_t saved = pc::mem::peek8(header + d.offset);
    pc::mem::poke8(header + d.offset, d.value);
    EXPECT_EQ(fh::check(), fh::kHeapCorrupt);
    fh::WalkEntry e;
    EXPECT_EQ(fh::walk(e), fh::WalkStatus::kOk);  // the first node is sound
    EXPECT_EQ(e.block, a);
    EXPECT_EQ(fh::walk(e), fh::WalkStatus::kBadNode);
    EXPECT_TRUE(fh::allocate(100000).null());  // a damaged heap hands out nothing new
    pc::mem::poke8(header + d.offset, saved);
    EXPECT_EQ(fh::check(), fh::kHeapOk);
  }
  // Overrunning a block's end into the next header is found too.
  for (int i = 0; i < 112; ++i) pc::mem::poke8(a + i, 0x41);
  // From offset 4 of a's node, 112 bytes reach exactly four past its end, which is the whole
  // header of b.
  EXPECT_EQ(fh::check(), fh::kHeapCorrupt);
}

TEST_F(FarHeapTest, WalkRejectsABadPointer) {
  fh::allocate(100);
  fh::WalkEntry e;
  e.block = pc::FarPtr{0x1234, 0x0010};
  EXPECT_EQ(fh::walk(e), fh::WalkStatus::kBadPointer);
  // An empty entry starts the walk again from the bottom.
  e = fh::WalkEntry{};
  EXPECT_EQ(fh::walk(e), fh::WalkStatus::kOk);
  EXPECT_EQ(fh::walk(e), fh::WalkStatus::kEnd);
}

TEST_F(FarHeapTest, CopyHandlesOverlap) {
  pc::FarPtr a = fh::allocate(64);
  for (int i = 0; i < 32; ++i) pc::mem::poke8(a + i, uint8_t(i + 1));
  // Source and target share 28 bytes. A plain copy from low to high would read bytes it had
  // already overwritten and repeat the first four.
  fh::copy(a + 4, a, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(pc::mem::peek8(a + 4 + i), uint8_t(i + 1)) << i;
}

TEST_F(FarHeapTest, ResetToASmallerArena) {
  fh::reset(64 * 1024 + 7);
  // The odd 7 bytes do not make a paragraph and are dropped.
  EXPECT_EQ(fh::core_left(), 64u * 1024);
  EXPECT_EQ(fh::check(), fh::kHeapEmpty);
}

}  // namespace
