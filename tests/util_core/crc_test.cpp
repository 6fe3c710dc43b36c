/*
 * Checks the CRC routines against fixed values and against one another: host buffers against
 * emulated memory, words and dwords against bytes, one run against chained runs. The value one
 * call returns is the starting value of the next, which lets a block be checked in pieces. The
 * byte routines work from global tables that some tests rebuild with other polynomials, so the
 * fixture resets that state before and after each test.
 */
#include "util/crc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pc/mem.h"

namespace {

class CrcTest : public ::testing::Test {
 protected:
  void SetUp() override { util::reset_crc(); }
  void TearDown() override { util::reset_crc(); }
};

TEST_F(CrcTest, Crc16CheckValues) {
  // The count bounds the input, not a terminator: one zero byte gives 0xFFFF, whereas count 0
  // hands back the starting 0.
  struct Case {
    const char* bytes;
    uint32_t count;
    uint16_t expect;
  } cases[] = {
      {"abc", 3, 0x9879},
      {"\0", 1, 0xFFFF},
      {"", 0, 0x0000},
      {"C:", 2, 0x9CF1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes '" << c.bytes << "' count " << c.count);
    EXPECT_EQ(util::crc16bytes(static_cast<const void*>(c.bytes), 0, c.count, 0), c.expect);
    // The same bytes placed in conventional memory give the same value.
    pc::FarPtr p{0x3000, 0x0010};
    pc::mem::write(p, {reinterpret_cast<const uint8_t*>(c.bytes), c.count});
    // Start 0x10 from 0x3000:0 reaches linear 0x30010, the place written through 0x3000:0x0010.
    EXPECT_EQ(util::crc16bytes(pc::FarPtr{0x3000, 0}, 0x10, c.count, 0), c.expect);
  }
}

TEST_F(CrcTest, TableEntriesFollowTheReflectedSteps) {
  const auto& t = util::crc_state().crc16table;
  EXPECT_EQ(t[0], 0x0000);
  EXPECT_EQ(t[1], 0xC0C1);
  // Index 0x80 exposes the polynomial itself: seven shifts bring the bit down to 1, and the eighth
  // shifts it out and XORs 0xA001 into zero.
  EXPECT_EQ(t[0x80], 0xA001);
  EXPECT_EQ(t[255], 0x4040);
  const auto& t32 = util::crc_state().crc32table;
  EXPECT_EQ(t32[1], 0x77073096u);
  EXPECT_EQ(t32[128], 0xEDB88320u);
  EXPECT_EQ(util::crc_state().crc8table[0x80], 0x0C);
}

TEST_F(CrcTest, WordAndDwordAreBigEndian) {
  const uint8_t be[2] = {0x12, 0x34};
  const uint8_t le[2] = {0x34, 0x12};
  EXPECT_EQ(util::crc16word(0x1234, 0), util::crc16bytes(be, 0, 2, 0));
  // Without this inequality a routine blind to byte order would pass too.
  EXPECT_NE(util::crc16word(0x1234, 0), util::crc16bytes(le, 0, 2, 0));
  const uint8_t be4[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(util::crc16dword(0xDEADBEEF, 0x5A5A), util::crc16bytes(be4, 0, 4, 0x5A5A));
  // Chaining: a dword is its high word followed by its low word.
  EXPECT_EQ(util::crc16dword(0xDEADBEEF, 7), util::crc16word(0xBEEF, util::crc16word(0xDEAD, 7)));
}

TEST_F(CrcTest, ZeroCountKeepsTheInitialValue) {
  EXPECT_EQ(util::crc16bytes("xyz", 1, 0, 0xBEEF), 0xBEEF);
  EXPECT_EQ(util::crc16bytes(pc::FarPtr{0x1234, 5}, 3, 0, 0x1111), 0x1111);
  EXPECT_EQ(util::crc32bytes("xyz", 0, 0, 0xCAFEF00Du), 0xCAFEF00Du);
}

TEST_F(CrcTest, OffsetStartsLaterInTheBuffer) {
  const char* s = "__abc";
  EXPECT_EQ(util::crc16bytes(s, 2, 3, 0), 0x9879);
}

TEST_F(CrcTest, Crc32IsTheStandardReflectedStep) {
  // With the usual pre- and post-conditioning the standard check value comes out.
  uint32_t v = util::crc32bytes("123456789", 0, 9, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
  EXPECT_EQ(v, 0xCBF43926u);
  pc::mem::write(pc::FarPtr{0x2000, 0}, {reinterpret_cast<const uint8_t*>("123456789"), 9});
  EXPECT_EQ(util::crc32bytes(pc::FarPtr{0x2000, 0}, 0, 9, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST_F(CrcTest, CustomPolynomialRebuildsAndDefaultRestores) {
  util::buildcrc16table(0x8408);
  EXPECT_EQ(util::crc_state().crc16table[0x80], 0x8408);
  EXPECT_NE(util::crc16bytes("abc", 0, 3, 0), 0x9879);
  util::buildcrc16table(util::kCrc16Polynomial);
  EXPECT_EQ(util::crc16bytes("abc", 0, 3, 0), 0x9879);
  // The test leaves this table in place; the reset in TearDown brings the default back.
  util::buildcrc32table(0x82F63B78u);  // Castagnoli
  EXPECT_EQ(util::crc32bytes("123456789", 0, 9, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xE3069283u);
}

TEST_F(CrcTest, PrivateTableCopyMatchesTheGlobalOne) {
  constexpr util::Crc16Table own = util::make_crc16_table(0xA001);
  const uint8_t abc[3] = {'a', 'b', 'c'};
  EXPECT_EQ(util::crc16_with(own, abc, 3, 0), 0x9879);
  util::buildcrc16table(0x1234);  // the global table changing never reaches a private copy
  EXPECT_EQ(util::crc16_with(own, abc, 3, 0), 0x9879);
}

TEST_F(CrcTest, A64KBlockIsCoveredWhole) {
  auto mem = pc::mem::at(0x40000, 65536);
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = uint8_t(i * 7 + 3);
  // 65536 needs more than 16 bits: a count cut to 16 bits would be 0 and return the starting
  // value.
  uint16_t whole = util::crc16bytes(pc::FarPtr{0x4000, 0}, 0, 65536, 0);
  uint16_t split = util::crc16bytes(pc::FarPtr{0x4000, 0}, 0, 30000, 0);
  split = util::crc16bytes(pc::FarPtr{0x4000, 0}, 30000, 35536, split);
  EXPECT_EQ(whole, split);
  EXPECT_EQ(whole, util::crc16bytes(mem.data(), 0, 65536, 0));
}

}  // namespace
