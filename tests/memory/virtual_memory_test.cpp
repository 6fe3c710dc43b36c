/*
 * Exercises the virtual memory object through its three servers: XMS blocks, swap files in the
 * root of C:, and blocks on the far heap (LOW). A test picks a server by force or by priority,
 * allocates a handle, and moves bytes between that handle and fixed addresses in conventional
 * memory. The handle itself names the server and the slot, and the tests use the slot to look into
 * the server's tables or to damage its storage. Failures on handles with security switched on
 * print a message and wait for a key, so the key is queued before the failing call.
 */
#include "memory/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "memory/services.h"
#include "memory_fixture.h"
#include "pc/machine.h"

namespace {

using memory::VM;
using memory::VmHandle;

constexpr pc::FarPtr kSource{0x1000, 0};  // the program's own data, below the heap arena
// Starts 0x8000 bytes above kSource, so the blocks of up to 4,000 bytes moved here never overlap
// their source.
constexpr pc::FarPtr kDest{0x1800, 0};

class VirtualMemoryTest : public memtest::MemoryFixture {
 protected:
  // Byte i is seed + i * 13 modulo 256: with seed 5, byte 0 is 5 and byte 20 is 265 - 256 = 9.
  // dest_matches computes the same series, so the seeds have to agree.
  void fill_source(uint32_t n, uint8_t seed) {
    for (uint32_t i = 0; i < n; ++i)
      pc::mem::poke8(pc::FarPtr::from_linear(kSource.linear() + i), uint8_t(seed + i * 13));
  }
  bool dest_matches(uint32_t n, uint8_t seed) {
    for (uint32_t i = 0; i < n; ++i)
      if (pc::mem::peek8(pc::FarPtr::from_linear(kDest.linear() + i)) != uint8_t(seed + i * 13))
        return false;
    return true;
  }
  void clear_dest(uint32_t n, uint8_t v) {
    auto d = pc::mem::at(kDest, n);
    std::fill(d.begin(), d.end(), v);
  }
  // Queued before a call that is expected to show an error screen; the keystroke answers its
  // "Press any key..." prompt.
  static void press_key() { pc::keyboard::push('x', 0x2D); }
};

TEST_F(VirtualMemoryTest, HandleCarriesServerAndSlot) {
  // forceserver counts from 1, while servertype and the handle count from 0. The handle holds the
  // server in its top two bits and the slot in the lower 14, so server 1, slot 1 is 1 << 14 | 1 =
  // 0x4001.
  VM.forceserver(1);
  VmHandle x = VM.allocate(1000);
  VM.forceserver(2);
  VmHandle d = VM.allocate(1000);
  VM.forceserver(3);
  VmHandle l = VM.allocate(1000);
  EXPECT_EQ(x, 0x0001);
  EXPECT_EQ(d, 0x4001);
  EXPECT_EQ(l, 0x8001);
  EXPECT_EQ(VM.servertype(x), 0);
  EXPECT_EQ(VM.servertype(d), 1);
  EXPECT_EQ(VM.servertype(l), 2);
  // Handle 0 belongs to no server, which servertype reports as 3.
  EXPECT_EQ(VM.servertype(0), 3);
  // The forced server stays in effect, so this is LOW's second slot.
  EXPECT_EQ(VM.allocate(10), 0x8002);
}

TEST_F(VirtualMemoryTest, PriorityOrders) {
  struct Case {
    int priority;
    int server;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {6, 2}};
  // With XMS and heap space available, each pair of priorities shares its first server. The second
  // choice shows only when the first cannot serve, as in the restart without XMS below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    VM.setpriority(c.priority);
    VmHandle h = VM.allocate(500);
    ASSERT_NE(h, 0);
    EXPECT_EQ(VM.servertype(h), c.server);
    EXPECT_EQ(VM.release(h), 1);
  }
  // A priority outside 1 to 6 yields no handle, even though the servers have room.
  VM.setpriority(7);
  EXPECT_EQ(VM.allocate(500), 0);
  // Without XMS, priorities 1 and 2 go to their second server.
  start(0, false);
  VM.setpriority(1);
  EXPECT_EQ(VM.servertype(VM.allocate(500)), 1);
  VM.setpriority(2);
  EXPECT_EQ(VM.servertype(VM.allocate(500)), 2);
}

TEST_F(VirtualMemoryTest, FreshHandleReadsAsZerosWithoutTouchingStorage) {
  VM.forceserver(2);
  VmHandle h = VM.allocate(300);
  ASSERT_NE(h, 0);
  auto files = swap_files();
  // The swap file exists from the allocation on, before anything is put into it.
  ASSERT_EQ(files.size(), 1u);
  std::filesystem::remove(files[0]);  // a read would fail now
  // One byte more than the block is filled, so that byte 300 can show whether get writes past the
  // requested length.
  clear_dest(301, 0xAB);
  EXPECT_EQ(VM.get(h, kDest, 300), 300u);
  for (uint8_t b : pc::mem::at(kDest, 300)) ASSERT_EQ(b, 0);
  EXPECT_EQ(pc::mem::peek8(kDest + 300), 0xAB);
  EXPECT_EQ(VM.haswritten(h), 0);
}

TEST_F(VirtualMemoryTest, RoundTripThroughEveryServer) {
  for (int server = 1; server <= 3; ++server) {
    SCOPED_TRACE(server);
    VM.forceserver(server);
    VmHandle h = VM.allocate(4000);
    ASSERT_NE(h, 0);
    VM.setsecurity(h, 1);
    // The seed differs for each server, so data left over from the previous round would not match.
    fill_source(4000, uint8_t(server));
    EXPECT_EQ(VM.put(h, kSource, 4000), 4000u);
    EXPECT_EQ(VM.haswritten(h), 1);
    clear_dest(4000, 0);
    EXPECT_EQ(VM.get(h, kDest, 4000), 4000u);
    EXPECT_TRUE(dest_matches(4000, uint8_t(server)));
    EXPECT_EQ(VM.release(h), 1);
    // Release also clears the slot's flags; otherwise the next owner of the slot would inherit the
    // written and secure marks.
    EXPECT_EQ(VM.haswritten(h), 0);
    EXPECT_EQ(VM.issecure(h), 0);
  }
  EXPECT_TRUE(swap_files().empty());
}

TEST_F(VirtualMemoryTest, XmsBlockIsOneKilobyteMoreThanTheWholeKilobytes) {
  struct Case {
    // The expected size is size / 1024 + 1: 2,047 gives 1 + 1 = 2, while 2,048 gives 2 + 1 = 3.
    uint32_t size, kb;
  } cases[] = {{2048, 3}, {2047, 2}, {1, 1}, {1024, 2}, {4000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    VM.forceserver(1);
    VmHandle h = VM.allocate(c.size);
    ASSERT_NE(h, 0);
    // The handle serves as the index directly, because the server field of an XMS handle is 0.
    EXPECT_EQ(VM.xms.kilobytes[h], c.kb);
    EXPECT_EQ(pc::xms::block_bytes(VM.xms.xmshandle[h]), c.kb * 1024);
    EXPECT_EQ(VM.release(h), 1);
  }
}

TEST_F(VirtualMemoryTest, XmsNeedsMoreThanTheRequestFree) {
  start(4, false);
  VM.forceserver(1);
  EXPECT_EQ(VM.allocate(4096), 0);  // not strictly smaller than 4 KB free
  EXPECT_NE(VM.allocate(3000), 0);
}

TEST_F(VirtualMemoryTest, LowRefusesFromFFF1) {
  VM.forceserver(3);
  // 65,521 is 0xFFF1, the first size refused; one byte less is still served.
  EXPECT_EQ(VM.allocate(65521), 0);
  EXPECT_NE(VM.allocate(65520), 0);
}

TEST_F(VirtualMemoryTest, PriorityTwoWithoutXmsPicksLowWhileTheTopHasRoom) {
  start(0, false);
  VM.setpriority(2);
  EXPECT_EQ(VM.servertype(VM.allocate(4000)), 2);
  // Use up the heap's top until no more than 4,000 bytes are left there.
  while (pc::farheap::core_left() > 4000) {
    // Leaves about 3,000 bytes once the remainder fits in one request, and takes 60,000 at a time
    // before that. Above 4,000 bytes, take is more than 1,000, so the loop makes progress in each
    // round.
    uint32_t take = std::min<uint32_t>(pc::farheap::core_left() - 3000, 60000);
    ASSERT_FALSE(memory::farmalloc(take).null());
  }
  EXPECT_EQ(VM.servertype(VM.allocate(4000)), 1);
}

TEST_F(VirtualMemoryTest, SlotsRunOut) {
  VM.forceserver(3);
  // The slots are handed out in ascending order from 1, and the 16-byte blocks are small enough
  // that the table fills before the heap does.
  for (int i = 1; i <= memory::kVmLastSlot; ++i) ASSERT_EQ(VM.allocate(16), 0x8000 + i);
  EXPECT_EQ(VM.allocate(16), 0);
  VM.forceserver(0);
  EXPECT_EQ(VM.servertype(VM.allocate(16)), 0);  // the other servers still serve
}

TEST_F(VirtualMemoryTest, ReleaseResults) {
  // The result tells the failures apart: 2 for the null handle, 3 for a slot out of range, 4 for
  // an unknown server, 0 for a block that could not be freed. An XMS failure passes on the
  // driver's error code, and 1 is success.
  EXPECT_EQ(VM.release(0), 2);
  EXPECT_EQ(VM.release(0x0041), 3);                        // slot 65
  EXPECT_EQ(VM.release(0xC001), 4);                        // server field 3
  EXPECT_EQ(VM.release(0x8005), 0);                        // LOW slot without a block
  EXPECT_EQ(VM.release(0x0005), pc::xms::kInvalidHandle);  // the driver's answer
  VM.forceserver(2);
  VmHandle h = VM.allocate(100);
  ASSERT_NE(h, 0);
  auto files = swap_files();
  ASSERT_EQ(files.size(), 1u);
  // With the file gone the delete fails, and the slot must stay taken. A used slot holds its own
  // number in mark, so the next allocation moves on to the following slot.
  std::filesystem::remove(files[0]);
  EXPECT_EQ(VM.release(h), 0);
  EXPECT_EQ(VM.disk.mark[h & 0x3FFF], h & 0x3FFF);  // still used
  EXPECT_EQ(VM.allocate(100), h + 1);
}

TEST_F(VirtualMemoryTest, SwapFilesAreNamedAndSkipTakenNames) {
  // A swap file of the first name is left from an earlier run.
  uint16_t fh = 0;
  // The literal is split after \xFE because a hexadecimal escape takes in all hex digits that
  // follow; "\xFE1" would be read as one character.
  ASSERT_EQ(memory::dos_create("C:\\VMS\xFE"
                               "1.SWP",
                               0, fh),
            1);
  memory::dos_close(fh);
  VM.forceserver(2);
  VmHandle a = VM.allocate(100);
  VmHandle b = VM.allocate(100);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  // Number 1 is taken on disk, so the first allocation moves on to 2 and leaves the existing file
  // alone.
  EXPECT_STREQ(VM.disk.filename[a & 0x3FFF],
               "C:\\VMS\xFE"
               "2.SWP");
  EXPECT_STREQ(VM.disk.filename[b & 0x3FFF],
               "C:\\VMS\xFE"
               "3.SWP");
  EXPECT_EQ(swap_files().size(), 3u);
  VM.releaseall();
  EXPECT_EQ(swap_files().size(), 1u);  // only the stranger's file is left
  // The counter runs on in upper-case hexadecimal.
  VM.disk.counter = 0x2A;
  // The counter is raised before the name is built, so 0x2A yields 2B.
  EXPECT_STREQ(VM.nextswapname(),
               "C:\\VMS\xFE"
               "2B.SWP");
  // The numbering ends here instead of wrapping to names already used, and an allocation without a
  // name fails with handle 0.
  VM.disk.counter = 0xFFFE;
  EXPECT_EQ(VM.nextswapname(), nullptr);
  EXPECT_EQ(VM.allocate(100), 0);
}

TEST_F(VirtualMemoryTest, DiskPutOfAShorterBlockKeepsTheFileLength) {
  VM.forceserver(2);
  VmHandle h = VM.allocate(1000);
  fill_source(1000, 1);
  ASSERT_EQ(VM.put(h, kSource, 1000), 1000u);
  fill_source(10, 99);
  // The second put overwrites without truncating: 10 bytes go into a file that stays 1,000 bytes
  // long.
  ASSERT_EQ(VM.put(h, kSource, 10), 10u);
  auto files = swap_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(files[0]), 1000u);
}

TEST_F(VirtualMemoryTest, ChecksumOfAbc) {
  VM.forceserver(3);
  VmHandle h = VM.allocate(16);
  VM.setsecurity(h, 1);
  pc::mem::write(kSource, {reinterpret_cast<const uint8_t*>("abc"), 3});
  ASSERT_EQ(VM.put(h, kSource, 3), 3u);
  // The put stores the checksum in the slot's flags. The fixed value pins the algorithm down,
  // which a round trip could not do, since put and get would change together.
  EXPECT_EQ(VM.low.flags[h & 0x3FFF].checksum, 0x9879);
}

TEST_F(VirtualMemoryTest, CorruptedSwapFileFailsTheIntegrityTest) {
  VM.forceserver(2);
  VmHandle h = VM.allocate(2000);
  VM.setsecurity(h, 1);
  fill_source(2000, 5);
  ASSERT_EQ(VM.put(h, kSource, 2000), 2000u);
  auto files = swap_files();
  ASSERT_EQ(files.size(), 1u);
  {
    // Opened for both reading and writing so the contents are kept, and in a block of its own so
    // the change is flushed and the file closed before get reads it.
    std::fstream f(files[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1234);
    // XOR with a nonzero value guarantees a byte that differs from the stored one.
    f.put(char(0x5A ^ pc::mem::peek8(pc::FarPtr::from_linear(kSource.linear() + 1234))));
  }
  press_key();
  EXPECT_EQ(VM.get(h, kDest, 2000), 0u);
  std::string text = screen_text();
  EXPECT_NE(text.find("Disk Server Exception (GET) : Security system intercept..."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("A block movement failed IHO integrity test."), std::string::npos) << text;
  EXPECT_NE(text.find("Press any key..."), std::string::npos);
  // Without the integrity test the damaged data comes back.
  VM.setsecurity(h, 0);
  EXPECT_EQ(VM.get(h, kDest, 2000), 2000u);
  EXPECT_FALSE(dest_matches(2000, 5));
  // Bytes 0 to 1,233 are intact, so the mismatch above comes from the damaged part alone.
  EXPECT_TRUE(dest_matches(1234, 5));
}

TEST_F(VirtualMemoryTest, CorruptionIsCaughtOnXmsAndLowToo) {
  struct Case {
    int server;
    const char* line;
  } cases[] = {{1, "XMS Server Exception (GET) : Security system intercept..."},
               {3, "LOW Server Exception (GET) : Security system intercept..."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    // Clears the previous case's message, which could otherwise be mistaken for this one's.
    pc::video::reset();
    VM.forceserver(c.server);
    VmHandle h = VM.allocate(512);
    VM.setsecurity(h, 1);
    fill_source(512, 9);
    ASSERT_EQ(VM.put(h, kSource, 512), 512u);
    int s = h & 0x3FFF;
    if (c.server == 1)
      pc::xms::block_data(VM.xms.xmshandle[s])[100] ^= 0xFF;
    else
      pc::mem::poke8(VM.low.block[s] + 100, uint8_t(pc::mem::peek8(VM.low.block[s] + 100) ^ 0xFF));
    press_key();
    EXPECT_EQ(VM.get(h, kDest, 512), 0u);
    EXPECT_NE(screen_text().find(c.line), std::string::npos) << screen_text();
  }
}

TEST_F(VirtualMemoryTest, OddXmsLengthIsAMovementFault) {
  VM.forceserver(1);
  VmHandle h = VM.allocate(100);
  // The XMS driver moves even lengths only, so 99 bytes fail although the block holds 100. The
  // message depends on the security flag; the result of 0 does not.
  EXPECT_EQ(VM.put(h, kSource, 99), 0u);  // not secure: silent
  EXPECT_EQ(screen_text().find("Exception"), std::string::npos);
  VM.setsecurity(h, 1);
  press_key();
  EXPECT_EQ(VM.put(h, kSource, 99), 0u);
  EXPECT_NE(screen_text().find("XMS Server Exception (PUT) : Movement fault..."),
            std::string::npos);
  // A failed put must not mark the block as written, or a later get would read storage that was
  // never filled.
  EXPECT_EQ(VM.haswritten(h), 0);
}

TEST_F(VirtualMemoryTest, LowServerRefusesACorruptHeap) {
  VM.forceserver(3);
  VmHandle h = VM.allocate(100);
  VM.setsecurity(h, 1);
  pc::FarPtr b = VM.low.block[h & 0x3FFF];
  // Overwrites heap bookkeeping in the block's segment, not the block's data, so the heap check
  // fails before any bytes are moved.
  pc::mem::poke8(pc::FarPtr{b.seg, 2}, 0);  // the node's header
  press_key();
  EXPECT_EQ(VM.put(h, kSource, 100), 0u);
  EXPECT_NE(screen_text().find("LOW Server Exception (PUT) : Far heap is corrupted..."),
            std::string::npos);
  EXPECT_EQ(VM.allocate(10), 0);  // the LOW server hands out nothing more
  EXPECT_EQ(VM.release(h), 0);
}

TEST_F(VirtualMemoryTest, SetsecurityTouchesOnlyItsOwnSlot) {
  VM.forceserver(1);
  VmHandle x = VM.allocate(64);
  VM.forceserver(3);
  VmHandle l = VM.allocate(64);
  // Both handles use slot 1 of their own server. A flag stored by slot number alone would show up
  // on the XMS handle or in the disk table.
  VM.setsecurity(l, 1);
  EXPECT_EQ(VM.issecure(l), 1);
  EXPECT_EQ(VM.issecure(x), 0);
  EXPECT_EQ(VM.disk.flags[1].secure, 0);
  EXPECT_EQ(VM.issecure(0), 0);
  EXPECT_EQ(VM.haswritten(0), 0);
  EXPECT_EQ(VM.put(0, kSource, 10), 0u);
  EXPECT_EQ(VM.get(0, kDest, 10), 0u);
  EXPECT_EQ(VM.get(0x0050, kDest, 10), 0u);  // slot 80
}

TEST_F(VirtualMemoryTest, DestroyReleasesEverything) {
  VM.forceserver(1);
  VM.allocate(5000);
  VM.forceserver(2);
  VM.allocate(100);
  VM.allocate(100);
  VM.forceserver(3);
  VM.allocate(100);
  ASSERT_EQ(swap_files().size(), 2u);
  memory::destroy_virtual_memory();
  EXPECT_TRUE(swap_files().empty());
  // The whole 4,096 KB is free again, so the XMS block went back to the driver and did not just
  // leave the slot table.
  EXPECT_EQ(pc::xms::query_free().dx, 4096);
  EXPECT_EQ(pc::farheap::check(), pc::farheap::kHeapEmpty);
}

TEST_F(VirtualMemoryTest, SwapFilesAreRemovedOnEveryWayOut) {
  std::string dir = drive_dir();
  // The exit happens in a child process. Its swap files lie in the host directory that the parent
  // also sees, so the parent can check that terminate removed them.
  EXPECT_EXIT(
      {
        memory::reset_virtual_memory();
        memory::create_virtual_memory();
        VM.forceserver(2);
        VM.allocate(100);
        VM.allocate(100);
        pc::terminate(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_TRUE(swap_files().empty());
}

}  // namespace
