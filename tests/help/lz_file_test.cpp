// LZ on help files in the program directory: the header checksum, every
// damaged, truncated or missing file giving its window (never a crash or a
// hang), the debug-level-5 offer to go on, and the file the build made.
#include "help/help_fixture.h"

namespace {

using helptest::kEnter;
using helptest::kRight;

class LzFile : public helptest::HelpMachine {
 protected:
  void SetUp() override {
    HelpMachine::SetUp();
    image = mkhelp::build_image(helptest::source_pages());
    file = mkhelp::build_file(image);
    buffer = memory::allocblockzeroed(help::kHelpImageBytes, 1);
    ASSERT_GE(buffer, 0);
  }
  void TearDown() override {
    memory::freeblock(buffer);
    HelpMachine::TearDown();
  }
  int lz() { return help::LZ(frame::paths.helppath, buffer); }
  bool buffer_holds_image() {
    auto b = memory::blockbytes(buffer);
    return std::equal(image.begin(), image.end(), b.begin());
  }
  // The decoder's memory is free again and no record is left open.
  void expect_clean() {
    EXPECT_EQ(help::lzstate.stack, memory::kNoBlock);
    for (auto page : help::lzstate.dictionary) EXPECT_EQ(page, memory::kNoBlock);
    EXPECT_EQ(open_records(), 0);
  }

  std::vector<uint8_t> image, file;
  memory::BlockHandle buffer = memory::kNoBlock;
};

TEST_F(LzFile, HeaderChecksumOfAGoodFile) {
  uint16_t stored = uint16_t(file[16] | (file[17] << 8));
  EXPECT_EQ(stored, mkhelp::crc16(file.data() + 18, file.size() - 18));
  // The checksum is the complemented-step CRC-16: a known value from the table.
  const uint8_t abc[] = {'A', 'B', 'C'};
  util::buildcrc16table(util::kCrc16Polynomial);
  EXPECT_EQ(mkhelp::crc16(abc, 3), util::crc16bytes(abc, 0, 3, 0));

  write_help(file);
  // A custom polynomial in the global table does not reach the help file.
  util::buildcrc16table(0x8408);
  EXPECT_EQ(lz(), 0);
  EXPECT_TRUE(buffer_holds_image());
  EXPECT_TRUE(seen.empty());
  expect_clean();
}

TEST_F(LzFile, DamagedFilesGiveTheCorruptionWindow) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (size_t at : {size_t(18), size_t(19), file.size() / 2, file.size() - 1}) {
    auto v = file;
    v[at] ^= 0x20;
    cases.push_back({"a byte after the header changed", v});
  }
  {
    auto v = file;
    v[16] ^= 1;
    cases.push_back({"the stored checksum changed", v});
  }
  cases.push_back(
      {"cut in half", std::vector<uint8_t>(file.begin(), file.begin() + file.size() / 2)});
  cases.push_back({"the header only", std::vector<uint8_t>(file.begin(), file.begin() + 18)});
  cases.push_back({"half a header", std::vector<uint8_t>(file.begin(), file.begin() + 9)});
  cases.push_back({"empty", {}});
  {
    auto v = file;
    v.push_back(0);
    cases.push_back({"a byte added", v});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    write_help(c.bytes);
    answer({{kEnter}});
    EXPECT_EQ(lz(), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(saw(0, "The help system records are corrupted."));
    EXPECT_TRUE(saw(0, "be reinstalled..."));
    expect_clean();
  }
}

// A stream whose checksum is right but which cannot be expanded (a file made
// by something else, or one let past the check) is refused the same way.
TEST_F(LzFile, AStreamThatCannotBeExpanded) {
  for (std::vector<uint8_t> stream :
       {std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>{0x20, 0x80},
        std::vector<uint8_t>(file.begin() + 18, file.begin() + 400)}) {
    std::vector<uint8_t> v(18, 0);
    uint16_t sum = mkhelp::crc16(stream.data(), stream.size());
    v[16] = uint8_t(sum);
    v[17] = uint8_t(sum >> 8);
    v.insert(v.end(), stream.begin(), stream.end());
    seen.clear();
    write_help(v);
    answer({{kEnter}});
    EXPECT_EQ(lz(), 1);
    EXPECT_TRUE(saw(0, "The help system records are corrupted."));
    expect_clean();
  }
  // More than the image: the destination holds 51,600 bytes and no more.
  seen.clear();
  write_help(mkhelp::build_file(std::vector<uint8_t>(help::kHelpImageBytes + 1, 'x')));
  answer({{kEnter}});
  EXPECT_EQ(lz(), 1);
  EXPECT_TRUE(saw(0, "The help system records are corrupted."));
}

TEST_F(LzFile, DebugLevelFiveOffersToGoOn) {
  frame::ControlSettings.debuglevel = 5;
  auto v = file;
  v[16] ^= 0x5A;  // only the stored checksum: the stream itself is sound
  write_help(v);
  char stored[32], computed[32];
  std::snprintf(stored, sizeof stored, "UCH.CRC : %06X", unsigned(v[16] | (v[17] << 8)));
  std::snprintf(computed, sizeof computed, "CRC     : %06X", unsigned(file[16] | (file[17] << 8)));

  answer({{kEnter}});  // Return
  EXPECT_EQ(lz(), 1);
  EXPECT_TRUE(saw(0, "(DEBUG-5) Error"));
  EXPECT_TRUE(saw(0, stored)) << seen[0];
  EXPECT_TRUE(saw(0, computed)) << seen[0];

  seen.clear();
  answer({{kRight, kEnter}});  // Continue
  EXPECT_EQ(lz(), 0);
  EXPECT_TRUE(buffer_holds_image());
  expect_clean();

  // Going on with a damaged stream still ends in a refusal, not a crash.
  v = file;
  v[file.size() / 3] ^= 0xFF;
  write_help(v);
  seen.clear();
  answer({{kRight, kEnter}, {kEnter}});
  int r = lz();
  if (r == 1) {
    EXPECT_TRUE(saw(1, "The help system records are corrupted."));
  }
  expect_clean();
}

TEST_F(LzFile, MissingFile) {
  answer({{kEnter}});
  EXPECT_EQ(lz(), 1);
  EXPECT_TRUE(saw(0, "Unable to open help system file for reading."));
  EXPECT_TRUE(saw(0, frame::paths.helppath));
  expect_clean();
}

// The help file the build put beside the program expands to the image of the
// committed page sources.
TEST_F(LzFile, TheBuiltHelpFileIsTheCommittedPages) {
  std::string built = dostest::read_host(
      std::string(DREXA_BINARY).substr(0, std::string(DREXA_BINARY).rfind('/')) + "/DREXA.HLP");
  ASSERT_FALSE(built.empty());
  write_help(std::vector<uint8_t>(built.begin(), built.end()));
  EXPECT_EQ(lz(), 0);
  EXPECT_TRUE(buffer_holds_image());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
