/*
 * Table-driven checks of the number and text formatting helpers. Most formatter tests fill a
 * caller-owned buffer with 'x', call the function and compare the string it returns or leaves
 * there, so a missing terminator or an unwritten byte shows up as an 'x'. The parsing and power
 * checks need no buffer and compare plain return values. No state is shared between the tests, so
 * they can run in any order.
 */
#include "util/numfmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Commafmt, GroupsOfThreeFromTheRight) {
  struct Case {
    uint32_t value;
    const char* expect;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {1234, "1,234"},
      {99999, "99,999"},
      {100000, "100,000"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {12345678, "12,345,678"},
      {4294967295u, "4,294,967,295"},
  };
  for (const Case& c : cases) {
    char buf[util::kCommaBufferBytes];
    std::memset(buf, 'x', sizeof buf);
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(util::commafmt(c.value, buf), c.expect);
    // The rest of the 80 bytes is cleared.
    for (size_t i = std::strlen(c.expect); i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0) << i;
  }
}

// The whole field is width + 1 + decimals characters: 3 and 1 give five, so 5.25 becomes "  5.2"
// with two blanks. The extra place stays even with no decimals, which is why 7 with width 1 gives
// " 7".
TEST(Fixedfmt, RightAlignedInItsField) {
  struct Case {
    float value;
    int width, decimals;
    const char* expect;
  } cases[] = {
      {5.25f, 3, 1, "  5.2"},    {100.0f, 3, 1, "100.0"},
      {0.0f, 3, 1, "  0.0"},     {12.5f, 3, 1, " 12.5"},
      {3.14159f, 2, 2, " 3.14"}, {99.999f, 3, 2, "100.00"},
      {7.0f, 1, 0, " 7"},        {42.0f, 5, 0, "    42"},
      {1000.0f, 3, 1, "1000.0"},  // longer than its field: kept whole
  };
  for (const Case& c : cases) {
    char buf[util::kFixedBufferBytes];
    std::memset(buf, 'x', sizeof buf);
    SCOPED_TRACE(testing::Message() << c.value << " w" << c.width << " d" << c.decimals);
    EXPECT_STREQ(util::fixedfmt(c.value, c.width, c.decimals, buf), c.expect);
  }
}

TEST(Fixedfmt, HugeValueStaysInsideTheBuffer) {
  // Four guard bytes follow the real buffer. 3.0e38 alone has 39 digits before the point, far more
  // than the buffer holds, so the text has to be cut and still be terminated.
  char buf[util::kFixedBufferBytes + 4];
  std::memset(buf, 'x', sizeof buf);
  util::fixedfmt(3.0e38f, 9, 9, buf);
  EXPECT_LT(std::strlen(buf), util::kFixedBufferBytes);
  EXPECT_EQ(buf[util::kFixedBufferBytes], 'x');  // nothing written past 20 bytes
}

TEST(Centretext, PlacedAtHalfWidthMinusHalfLength) {
  struct Case {
    const char* text;
    int width;
    const char* expect;
  } cases[] = {
      {"ABCD", 10, "   ABCD   "}, {"ABC", 10, "    ABC   "}, {"", 4, "    "}, {"X", 1, "X"},
      {"TOOLONGTEXT", 4, "TOOL"},  // clipped to the field
  };
  // Both halves are integer divisions: "ABC" in 10 starts at 10/2 - 3/2 = 5 - 1 = 4, which leaves
  // three blanks on the right.
  for (const Case& c : cases) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(util::centretext(c.text, buf, c.width), c.expect);
    EXPECT_EQ(std::strlen(buf), size_t(c.width));
  }
  char buf[16];
  util::centretext("ABCD", buf, 10);
  EXPECT_EQ(std::string(buf).find('A'), 3u);
}

TEST(AtolCheck, DigitsOverflowAndBadCharacters) {
  struct Case {
    const char* text;
    util::AtolStatus status;
    uint32_t value;
    char bad;
  } cases[] = {
      {"0", util::AtolStatus::kOk, 0, 0},
      {"", util::AtolStatus::kOk, 0, 0},
      {"1234", util::AtolStatus::kOk, 1234, 0},
      {"4294967295", util::AtolStatus::kOk, 4294967295u, 0},
      {"0004294967", util::AtolStatus::kOk, 4294967, 0},
      {"4294967296", util::AtolStatus::kOverflow, 0, 0},
      {"9999999999", util::AtolStatus::kOverflow, 0, 0},
      {"12345678901", util::AtolStatus::kOverflow, 0, 0},
      {"00000000001", util::AtolStatus::kOverflow, 0, 0},  // more than 10 characters
      {"12a", util::AtolStatus::kBadCharacter, 0, 'a'},
      {"-5", util::AtolStatus::kBadCharacter, 0, '-'},
      {"1 2", util::AtolStatus::kBadCharacter, 0, ' '},
  };
  // The value is 0 whenever the status is not kOk, and bad holds the offending character only for
  // kBadCharacter. Length counts as well as size, so eleven digits overflow even when they spell
  // 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    util::AtolResult r = util::atol_check(c.text);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.bad, c.bad);
  }
}

TEST(Isdigits, FirstCountCharactersOnly) {
  EXPECT_TRUE(util::isdigits("", 0));
  EXPECT_TRUE(util::isdigits("abc", 0));
  EXPECT_TRUE(util::isdigits("0123456789", 10));
  EXPECT_TRUE(util::isdigits("12ab", 2));
  EXPECT_FALSE(util::isdigits("12ab", 3));
  EXPECT_FALSE(util::isdigits("A", 1));
}

TEST(Ipow, RepeatedMultiplication) {
  EXPECT_EQ(util::ipow(10, 0), 1u);
  EXPECT_EQ(util::ipow(0, 0), 1u);
  EXPECT_EQ(util::ipow(16, 7), 0x10000000u);
  EXPECT_EQ(util::ipow(10, 9), 1000000000u);
  EXPECT_EQ(util::ipow(2, 32), 0u);  // wraps at 32 bits
}

}  // namespace
