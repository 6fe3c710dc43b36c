// The dictionary decoder on code streams: the literal, entry, "about to be
// made", width growth and clear cases; every refusal of a damaged stream; and
// the round trip of the coder of mkhelp over texts, runs, random bytes and the
// committed help pages, with early clears and the full 16,639-code dictionary.
#include <random>

#include "../../tools/mkhelp/lz_encode.h"
#include "help/help_fixture.h"

namespace {

using help::LzStatus;

// A stream of codes, each with its width.
struct Code {
  // Values below 256 are literals, 256 ends the stream, 257 makes the codes after it one bit
  // wider, 258 clears the dictionary, and entries are numbered from 259.
  uint32_t value;
  int width = 9;
};
// Widths are not tracked here: after a 257 the caller must give the next code one more bit, and
// after a 258 go back to 9, or the decoder splits the bits in other places than they were written.
std::vector<uint8_t> pack(const std::vector<Code>& codes) {
  mkhelp::BitWriter w;
  for (const Code& c : codes) w.put(c.value, c.width);
  return w.finish();
}

class Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    testwin::start_machine();
    help::reset_lz();
    ASSERT_EQ(help::allocateLZmem(), 0);
  }
  // The blocks go back before the memory manager that holds them is destroyed. Tests that freed
  // them already come through here too, so freeLZmem has to accept a second call.
  void TearDown() override {
    help::freeLZmem();
    memory::destroy_virtual_memory();
    pc::term::current_front_end() = nullptr;
  }
  // The reader fetches its bytes through a callback with src as context, so src must live until
  // lzdecode returns. The size of out is the decoder's limit.
  help::LzResult decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out) {
    help::MemorySource src{stream.data(), uint32_t(stream.size()), 0};
    help::BitReader in;
    in.next = help::memory_next;
    in.context = &src;
    help::LzResult r = help::lzdecode(in, out);
    return r;
  }
  std::string decode_text(const std::vector<uint8_t>& stream, LzStatus expect = LzStatus::kOk,
                          size_t room = 1000) {
    // The 0xEE fill marks untouched bytes: from r.length up to room it must still be there, so a
    // write beyond the reported length shows even when the text is right.
    std::vector<uint8_t> out(room, 0xEE);
    help::LzResult r = decode(stream, out);
    EXPECT_EQ(int(r.status), int(expect));
    EXPECT_LE(r.length, room);
    for (size_t i = r.length; i < room; ++i)
      if (out[i] != 0xEE) {
        ADD_FAILURE() << "byte " << i << " written past the output";
        break;
      }
    return std::string(out.begin(), out.begin() + r.length);
  }
};

// The first literal makes no entry; each later literal or entry code makes one from the previous
// string plus its own first byte. In "entry of an entry", B makes 259 = AB and 259 makes 260 = BA.
// Code 261 is not made yet, so it must be the previous AB plus its own first byte, ABA; the output
// is A, B, AB, ABA.
TEST_F(Decoder, StreamsOfCodes) {
  struct Case {
    const char* what;
    std::vector<Code> codes;
    const char* out;
  } cases[] = {
      {"one literal", {{65}, {256}}, "A"},
      {"nothing", {{256}}, ""},
      {"an entry made after the second code", {{65}, {66}, {259}, {256}}, "ABAB"},
      {"the entry about to be made", {{65}, {259}, {256}}, "AAA"},
      {"two entries about to be made", {{65}, {259}, {260}, {256}}, "AAAAAA"},
      {"entry of an entry", {{65}, {66}, {259}, {261}, {256}}, "ABABABA"},
      {"one bit wider", {{65}, {257}, {66, 10}, {259, 10}, {256, 10}}, "ABAB"},
      {"two bits wider", {{65}, {257}, {257, 10}, {66, 11}, {259, 11}, {256, 11}}, "ABAB"},
      {"clear: 9 bits again, entries forgotten",
       {{65}, {257}, {66, 10}, {258, 10}, {67}, {68}, {259}, {256}},
       "ABCDCD"},
      {"clear right after the first literal", {{65}, {258}, {66}, {259}, {256}}, "ABBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_text(pack(c.codes)), c.out);
  }
}

TEST_F(Decoder, RefusesDamagedStreams) {
  std::vector<Code> grow_past_16 = {{65}};
  // Eight growth codes: seven bring the width from 9 to 16, and the eighth asks for 17 and is
  // refused.
  for (int w = 9; w <= 16; ++w) grow_past_16.push_back({257, w});
  std::vector<Code> full = {{65}};
  for (int i = 0; i < 16400; ++i) full.push_back({65, 15});
  // Six growth codes behind the first literal take the width from 9 to 15, the width the following
  // 65s are packed with. Entry 16,639 does not fit in 14 bits.
  full.insert(full.begin() + 1, {{257, 9}, {257, 10}, {257, 11}, {257, 12}, {257, 13}, {257, 14}});
  struct Case {
    const char* what;
    std::vector<Code> codes;
    LzStatus status;
    const char* out;
  } cases[] = {
      {"a code beyond the next entry", {{65}, {260}, {256}}, LzStatus::kUnknownCode, "A"},
      {"an entry as the first code", {{259}, {256}}, LzStatus::kUnknownCode, ""},
      {"growth as the first code", {{257}, {65}, {256}}, LzStatus::kUnknownCode, ""},
      {"an entry as the first code after a clear",
       {{65}, {66}, {258}, {259}},
       LzStatus::kUnknownCode,
       "AB"},
      {"no end code", {{65}, {66}}, LzStatus::kTruncated, "AB"},
      {"width past 16 bits", grow_past_16, LzStatus::kWidthOverflow, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_text(pack(c.codes), c.status), c.out);
  }
  // Entries up to 16,639 are fine; the one after is refused.
  std::string filled = decode_text(pack(full), LzStatus::kDictionaryFull, 20000);
  // One byte for the first literal and one for each code that makes an entry from 259 to 16,639,
  // which is 16,381 of them: 16,382 in all. The code that would need entry 16,640 writes nothing.
  EXPECT_EQ(filled.size(), size_t(1 + (help::kLzLastCode + 1 - help::kLzFirstEntry)));
  // Nothing but the end of the data: every code reads as all ones.
  EXPECT_EQ(decode_text({}, LzStatus::kTruncated), "");
}

TEST_F(Decoder, NeverWritesPastItsOutput) {
  std::vector<uint8_t> text(200, 'x');
  std::vector<uint8_t> stream = mkhelp::lz_encode(text);
  // The output may end before the room is used up, so only the reported bytes are compared. A room
  // of 199 is one byte short of the text.
  for (size_t room : {0, 1, 2, 3, 17, 199}) {
    SCOPED_TRACE(room);
    std::string out = decode_text(stream, LzStatus::kOutputOverflow, room);
    EXPECT_EQ(out, std::string(out.size(), 'x'));
  }
  EXPECT_EQ(decode_text(stream, LzStatus::kOk, 200), std::string(200, 'x'));
  // One call gives at most 65,535 bytes, however large the destination.
  std::vector<uint8_t> big(70000, 0);
  std::vector<uint8_t> out(70000);
  help::LzResult r = decode(mkhelp::lz_encode(big), out);
  EXPECT_EQ(int(r.status), int(LzStatus::kOutputOverflow));
  EXPECT_LE(r.length, help::kLzMaxOutput);
  r = decode(mkhelp::lz_encode(std::vector<uint8_t>(65535, 0)), out);
  EXPECT_EQ(int(r.status), int(LzStatus::kOk));
  EXPECT_EQ(r.length, 65535u);
}

TEST_F(Decoder, WithoutItsMemoryDecodesNothing) {
  help::freeLZmem();
  EXPECT_EQ(decode_text(pack({{65}, {256}}), LzStatus::kNoMemory), "");
}

TEST_F(Decoder, RoundTripOfTheCoder) {
  // The fixed seed gives the same data in every run. All random data comes from this one generator
  // in turn, so an added draw changes what follows it.
  std::mt19937 random(1234);
  auto bytes = [&](size_t n, int range) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(random() % unsigned(range));
    return v;
  };
  std::string words;
  while (words.size() < 50000)
    words += "cluster slack of the drive " + std::to_string(random() % 97) + " ";
  auto image = mkhelp::build_image(helptest::source_pages());
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint32_t last_code;
  } cases[] = {
      {"empty", {}, mkhelp::kLastCode},
      {"one byte", {0x41}, mkhelp::kLastCode},
      {"two equal bytes", {0, 0}, mkhelp::kLastCode},
      {"a run of zeros", std::vector<uint8_t>(51600, 0), mkhelp::kLastCode},
      {"text", std::vector<uint8_t>(words.begin(), words.end()), mkhelp::kLastCode},
      {"random bytes fill the dictionary", bytes(60000, 256), mkhelp::kLastCode},
      {"few symbols", bytes(60000, 3), mkhelp::kLastCode},
      {"random bytes, clear every 41 entries", bytes(5000, 256), 300},
      {"text, clear at the first entry", std::vector<uint8_t>(words.begin(), words.begin() + 3000),
       259},
      {"the help image", image, mkhelp::kLastCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream = mkhelp::lz_encode(c.data, c.last_code);
    // With 16 bytes to spare, a decoder that runs on past the end code gives a wrong length here
    // and not just an overflow.
    std::vector<uint8_t> out(c.data.size() + 16, 0xEE);
    help::LzResult r = decode(stream, out);
    ASSERT_EQ(int(r.status), int(LzStatus::kOk));
    ASSERT_EQ(r.length, c.data.size());
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), out.begin()));
  }
  // The full dictionary needs 15-bit codes, so random data past it shows growth
  // and clearing together; its stream must be smaller than 16 bits per byte.
  std::vector<uint8_t> random_data = bytes(60000, 256);
  EXPECT_LT(mkhelp::lz_encode(random_data).size(), random_data.size() * 2);
  // The help image compresses well.
  EXPECT_LT(mkhelp::lz_encode(image).size(), image.size() / 3);
}

TEST_F(Decoder, MemoryOfTheDecoderIsTakenAndGivenBack) {
  EXPECT_GE(help::lzstate.stack, 0);
  EXPECT_EQ(memory::blocksize(help::lzstate.stack), help::kLzStackBytes);
  for (auto page : help::lzstate.dictionary) EXPECT_EQ(memory::blocksize(page), help::kLzPageBytes);
  help::freeLZmem();
  EXPECT_EQ(help::lzstate.stack, memory::kNoBlock);
  for (auto page : help::lzstate.dictionary) EXPECT_EQ(page, memory::kNoBlock);
  // A heap too small for the dictionary: what was taken is freed again.
  pc::farheap::reset(30 * 1024);
  // The blocks of SetUp were freed above, so no live handle is lost when the heap and its table
  // start afresh. The free total taken next must come back after the failed allocation, which
  // proves that the part already taken was returned.
  memory::reset_blocktable();
  int32_t before = memory::totalfree();
  EXPECT_EQ(help::allocateLZmem(), 1);
  EXPECT_EQ(help::lzstate.failedpart, 2);
  EXPECT_EQ(help::lzstate.stack, memory::kNoBlock);
  EXPECT_EQ(memory::totalfree(), before);
  pc::farheap::reset(8 * 1024);
  memory::reset_blocktable();
  EXPECT_EQ(help::allocateLZmem(), 1);
  EXPECT_EQ(help::lzstate.failedpart, 1);
}

}  // namespace
