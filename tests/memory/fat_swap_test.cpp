// Swap files and the compaction's work file on a real FAT volume: the image is
// made by mkfs.fat, read back by mtools and checked by fsck.fat.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "memory/blocktable.h"
#include "memory/virtual_memory.h"
#include "memory_fixture.h"

namespace {

using memory::VM;

// Result of a shell command. The status stays -1 when the pipe cannot be opened or the command
// ends by a signal instead of an exit code.
struct Shell {
  int status = -1;
  std::string out;
};
// Reads the pipe to its end before pclose, so a command with long output cannot block on a full
// pipe. Stderr is joined in, which lets a failed assertion print the tool's own message.
Shell run(const std::string& command) {
  Shell r;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class FatSwapTest : public memtest::MemoryFixture {
 protected:
  // The base SetUp has to come first: it makes work_dir(), where the image is created. It also
  // mounts the host directory as C:, so each test calls start again with image_.
  void SetUp() override {
    memtest::MemoryFixture::SetUp();
    image_ = work_dir() + "/c.img";
    Shell made = run("mkfs.fat -C -F 16 -n SWAPTEST '" + image_ + "' 20000");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  void TearDown() override {
    memory::reset_virtual_memory();
    memtest::MemoryFixture::TearDown();
  }
  Shell mdir() { return run("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + image_ + "' ::/"); }
  Shell fsck() { return run("fsck.fat -n '" + image_ + "'"); }
  std::string image_;
};

TEST_F(FatSwapTest, SwapFilesLiveInTheRootAndGoAgain) {
  start(0, false, image_);
  VM.forceserver(2);
  memory::VmHandle a = VM.allocate(3000);
  memory::VmHandle b = VM.allocate(5000);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  // Linear 0x10000 and 0x18000 lie 32 KB apart, so the 5,000 bytes at each do not overlap.
  const pc::FarPtr src{0x1000, 0}, dst{0x1800, 0};
  for (uint32_t i = 0; i < 5000; ++i)
    pc::mem::poke8(pc::FarPtr::from_linear(src.linear() + i), uint8_t(i * 3));
  VM.setsecurity(b, 1);
  ASSERT_EQ(VM.put(b, src, 5000), 5000u);
  ASSERT_EQ(VM.get(b, dst, 5000), 5000u);
  for (uint32_t i = 0; i < 5000; ++i)
    ASSERT_EQ(pc::mem::peek8(pc::FarPtr::from_linear(dst.linear() + i)), uint8_t(i * 3)) << i;
  // Two swap files in the root, one of them holding the block.
  Shell listing = mdir();
  ASSERT_EQ(listing.status, 0) << listing.out;
  int swaps = 0;
  // The ++at steps past the match just counted; without it find would return the same place
  // forever.
  for (size_t at = 0; (at = listing.out.find(".SWP", at)) != std::string::npos; ++at) ++swaps;
  EXPECT_EQ(swaps, 2) << listing.out;
  // The volume is still mounted here, so the image must already be consistent while the swap files
  // exist.
  EXPECT_EQ(fsck().status, 0) << fsck().out;
  memory::destroy_virtual_memory();
  listing = mdir();
  EXPECT_EQ(listing.out.find(".SWP"), std::string::npos) << listing.out;
  Shell check = fsck();
  EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(FatSwapTest, WorkFileCompactionOnTheVolume) {
  start(0, false, image_);
  std::vector<memory::BlockHandle> kept;
  for (int i = 0; i < 30; ++i) {
    memory::BlockHandle h = memory::allocblock(500 + 40 * uint32_t(i));
    memtest::fill_block(h, 500 + 40 * uint32_t(i));
    // Freeing the even rounds leaves 15 holes between 15 kept blocks, which gives the compaction
    // something to close.
    if (i % 2 == 0 && i != 29) {
      memory::freeblock(h);
    } else {
      kept.push_back(h);
    }
  }
  ASSERT_EQ(memory::diskcombine(), 0);
  EXPECT_EQ(memory::blocks.diskcombines, 1u);
  for (memory::BlockHandle h : kept)
    EXPECT_TRUE(memtest::block_holds_pattern(h, memory::blocksize(h))) << h;
  // Equal figures mean that the free memory is one single piece.
  EXPECT_EQ(memory::totalfree(), memory::largestfree());
  Shell listing = mdir();
  EXPECT_EQ(listing.out.find("LMSC"), std::string::npos) << listing.out;
  Shell check = fsck();
  EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
