/*
 * Tests the XMS driver at its own interface, on 1,024 KB of extended memory set up afresh for each
 * test. Blocks are counted in kilobytes and named by handles, and results come back as register
 * values: ax is 0 on failure, with the reason in bl. Moves are checked from both sides, by reading
 * the block's data directly and by copying it back to conventional memory.
 */
#include "pc/xms.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pc/mem.h"

namespace {

namespace x = pc::xms;

class XmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::mem::reset();
    x::reset(1024);
  }
  void TearDown() override { x::reset(0); }
};

TEST_F(XmsTest, QueryAllocateAndFree) {
  ASSERT_TRUE(x::present());
  x::Result q = x::query_free();
  // ax is the largest free block and dx the total, both in kilobytes; they are equal while the
  // free memory is in one piece.
  EXPECT_EQ(q.ax, 1024);
  EXPECT_EQ(q.dx, 1024);
  x::Result a = x::allocate(100), b = x::allocate(200), c = x::allocate(100);
  ASSERT_EQ(a.ax, 1);
  ASSERT_EQ(b.ax, 1);
  ASSERT_EQ(c.ax, 1);
  EXPECT_NE(a.dx, 0);
  EXPECT_NE(a.dx, b.dx);
  EXPECT_EQ(x::block_bytes(b.dx), 200u * 1024);
  q = x::query_free();
  // 1,024 - 100 - 200 - 100 = 624.
  EXPECT_EQ(q.ax, 624);
  EXPECT_EQ(q.dx, 624);
  // A hole in the middle: the total grows, the largest block does not.
  EXPECT_EQ(x::release(b.dx).ax, 1);
  q = x::query_free();
  EXPECT_EQ(q.ax, 624);
  // 624 plus the 200 KB just released; block c separates the two areas, so they cannot merge.
  EXPECT_EQ(q.dx, 824);
  // The hole is reused first.
  x::Result d = x::allocate(150);
  ASSERT_EQ(d.ax, 1);
  // The 150 KB fit into the 200 KB hole, which leaves the large area untouched.
  EXPECT_EQ(x::query_free().ax, 624);
}

TEST_F(XmsTest, ErrorCodesInBl) {
  x::Result r = x::allocate(2000);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl, x::kAllMemoryAllocated);
  r = x::release(0x7777);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl, x::kInvalidHandle);
  ASSERT_EQ(x::allocate(1024).ax, 1);
  // With nothing free, the query itself reports an error instead of a plain zero.
  r = x::query_free();
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl, x::kAllMemoryAllocated);
}

TEST_F(XmsTest, HandlesRunOut) {
  // Blocks of 0 KB use up handles but no memory, so the handle table is what runs out.
  for (int i = 0; i < x::kHandles; ++i) ASSERT_EQ(x::allocate(0).ax, 1) << i;
  x::Result r = x::allocate(1);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl, x::kAllHandlesInUse);
}

TEST_F(XmsTest, MovesBetweenConventionalMemoryAndBlocks) {
  uint16_t h = x::allocate(4).dx;
  const char text[] = "extended memory!";
  pc::mem::write(pc::FarPtr{0x2000, 0x0010}, {reinterpret_cast<const uint8_t*>(text), 16});
  // The fields are length, source handle and offset, then destination handle and offset. Handle 0
  // means conventional memory, where the offset is a packed segment:offset address.
  x::Move in{16, 0, x::far_offset(0x2000, 0x0010), h, 100};
  ASSERT_EQ(x::move(in).ax, 1);
  EXPECT_EQ(std::memcmp(x::block_data(h) + 100, text, 16), 0);
  x::Move out{16, h, 100, 0, x::far_offset(0x3000, 0)};
  ASSERT_EQ(x::move(out).ax, 1);
  uint8_t back[16];
  pc::mem::read(pc::FarPtr{0x3000, 0}, back);
  EXPECT_EQ(std::memcmp(back, text, 16), 0);
  // Between two blocks.
  uint16_t g = x::allocate(1).dx;
  ASSERT_EQ(x::move(x::Move{16, h, 100, g, 0}).ax, 1);
  EXPECT_EQ(std::memcmp(x::block_data(g), text, 16), 0);
}

TEST_F(XmsTest, MoveFaults) {
  // A block of 1,024 bytes. A move of 1,024 to offset 2 would end at 1,026 and is a length error,
  // while offset 5,000 already lies outside and is an offset error.
  uint16_t h = x::allocate(1).dx;
  struct Case {
    const char* what;
    x::Move m;
    uint8_t bl;
  } cases[] = {
      {"odd length", {3, 0, 0, h, 0}, x::kInvalidLength},
      {"unknown source", {2, 0x55, 0, h, 0}, x::kInvalidSourceHandle},
      {"unknown dest", {2, h, 0, 0x55, 0}, x::kInvalidDestHandle},
      {"past the block's end", {1024, 0, 0, h, 2}, x::kInvalidLength},
      {"dest offset beyond", {2, 0, 0, h, 5000}, x::kInvalidDestOffset},
      {"source offset beyond", {2, h, 5000, 0, 0}, x::kInvalidSourceOffset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x::Result r = x::move(c.m);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bl, c.bl);
  }
  // The bounds are inclusive: a move may end exactly at the block's end, and a length of zero
  // succeeds.
  EXPECT_EQ(x::move(x::Move{1024, 0, 0, h, 0}).ax, 1);  // exactly the block
  EXPECT_EQ(x::move(x::Move{0, 0, 0, h, 0}).ax, 1);
}

TEST_F(XmsTest, NoDriver) {
  x::reset(0);
  EXPECT_FALSE(x::present());
  EXPECT_EQ(x::query_free().bl, x::kNotImplemented);
  EXPECT_EQ(x::allocate(1).bl, x::kNotImplemented);
  EXPECT_EQ(x::move(x::Move{}).bl, x::kNotImplemented);
}

}  // namespace
