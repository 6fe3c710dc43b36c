// Image files, partition views, CHS geometry and the MBR with its extended
// chain, on disk images that sfdisk and mkfs.fat made.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "pc/disk/geometry.h"
#include "pc/disk/mbr.h"
#include "pc_fat/fat_fixture.h"

using namespace fat_test;
using pc::disk::Chs;
using pc::disk::DiskKind;
using pc::disk::Geometry;
using pc::disk::ImageFile;
using pc::disk::IoStatus;
using pc::disk::MbrStatus;
using pc::disk::Partition;
using pc::disk::PartitionView;

namespace {

// Exercises the disk layer from the bottom up: sector reads and writes on an image or loop device,
// views that shift and limit them, conversion between sector numbers and cylinder/head/sector, and
// the walk through a partition table. Tests that need a disk build one in a temporary directory,
// open it through the helper below and compare the outcome with the raw bytes on the host or with
// what mtools and fsck.fat report. The partition tests share a fixture that lays out one disk with
// sfdisk and mkfs.fat; the list read from it supplies the start and length for views, and volumes
// are opened on those. Where a test patches the image's bytes, it opens the image again before
// probing it.
std::shared_ptr<ImageFile> open_image(const std::string& path, bool write) {
  std::string error;
  auto f = ImageFile::open(path, write, error);
  EXPECT_TRUE(f) << error;
  return f;
}

TEST(ImageFile, SectorsAreBoundedByTheFile) {
  TempDir tmp;
  std::string p = tmp.file("x.img");
  write_host(p, pattern(4 * 512 + 100, 1));  // a partial last sector is not a sector
  auto f = open_image(p, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sector_count(), 4u);
  EXPECT_EQ(f->size_bytes(), 4u * 512 + 100);
  std::vector<uint8_t> buf(3 * 512);
  ASSERT_EQ(f->read(1, 3, buf), IoStatus::kOk);
  auto want = pattern(4 * 512 + 100, 1);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin() + 512));
  struct Case {
    uint64_t lba;
    uint32_t count;
    IoStatus expect;
  };
  // On a disk of 4 sectors, 4+1 starts at the end and 3+2 runs one sector past it, while 0+4 fits
  // exactly. With ~0+2 the sum wraps round to 1, so a bound test on the plain sum would let it
  // through. A count of zero inside the disk succeeds.
  const Case cases[] = {{4, 1, IoStatus::kOutOfRange},
                        {3, 2, IoStatus::kOutOfRange},
                        {0, 4, IoStatus::kOk},
                        {~0ull, 2, IoStatus::kOutOfRange},
                        {2, 0, IoStatus::kOk}};
  // Large enough for the largest count in the table, so a refusal can only come from the sector
  // range and not from the buffer's size.
  std::vector<uint8_t> big(4 * 512);
  for (const Case& c : cases) {
    EXPECT_EQ(f->read(c.lba, c.count, big), c.expect) << c.lba << "+" << c.count;
    EXPECT_EQ(f->write(c.lba, c.count, big), c.expect) << c.lba << "+" << c.count;
  }
  std::vector<uint8_t> small(100);
  EXPECT_EQ(f->read(0, 1, small), IoStatus::kOutOfRange);    // the buffer must hold the sectors
  EXPECT_EQ(std::filesystem::file_size(p), 4u * 512 + 100);  // never extended
}

TEST(ImageFile, ReadOnlyAndErrors) {
  TempDir tmp;
  std::string p = tmp.file("x.img");
  write_host(p, pattern(2048, 1));
  auto f = open_image(p, false);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->read_only());
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(f->write(0, 1, buf), IoStatus::kReadOnly);
  EXPECT_EQ(read_host(p), pattern(2048, 1));
  std::string error;
  // Asking for write access must not create the file: a missing image is an error, and the message
  // has to name it.
  EXPECT_FALSE(ImageFile::open(tmp.file("missing.img"), true, error));
  EXPECT_NE(error.find("missing.img"), std::string::npos);
  EXPECT_FALSE(ImageFile::open(tmp.path(), true, error));  // a directory
  // The image below is opened writable here, so the refused write shows that the view itself
  // blocks it and does not rely on the file's own mode.
  auto rw = open_image(p, true);
  pc::disk::ReadOnlyView ro(rw);
  EXPECT_TRUE(ro.read_only());
  EXPECT_EQ(ro.write(0, 1, buf), IoStatus::kReadOnly);
  EXPECT_EQ(ro.read(1, 1, buf), IoStatus::kOk);
}

TEST(PartitionView, OffsetAndBounds) {
  TempDir tmp;
  std::string p = tmp.file("x.img");
  write_host(p, pattern(10 * 512, 7));
  auto f = open_image(p, true);
  // Covers disk sectors 3 to 6, so view sector 0 is disk sector 3 and view sector 3 is disk sector
  // 6.
  PartitionView v(f, 3, 4, p + "#1");
  EXPECT_EQ(v.sector_count(), 4u);
  std::vector<uint8_t> buf(512);
  ASSERT_EQ(v.read(0, 1, buf), IoStatus::kOk);
  auto all = pattern(10 * 512, 7);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), all.begin() + 3 * 512));
  // View sector 4 would be disk sector 7, which exists in the image; only the view's own length
  // can refuse it.
  EXPECT_EQ(v.read(4, 1, buf), IoStatus::kOutOfRange);
  EXPECT_EQ(v.write(4, 1, buf), IoStatus::kOutOfRange);
  std::fill(buf.begin(), buf.end(), 0xEE);
  ASSERT_EQ(v.write(3, 1, buf), IoStatus::kOk);
  auto after = read_host(p);
  // The write to view sector 3 must land on disk sector 6 and leave the first byte of its
  // neighbour, sector 7, as it was.
  EXPECT_EQ(after[6 * 512], 0xEE);
  EXPECT_EQ(after[7 * 512], all[7 * 512]);
  // Asks for sectors 8 to 107 of a 10-sector disk, which leaves 8 and 9.
  PartitionView clipped(f, 8, 100, p + "#2");  // clipped to the disk
  EXPECT_EQ(clipped.sector_count(), 2u);
  v.set_read_only(true);
  EXPECT_EQ(v.write(0, 1, buf), IoStatus::kReadOnly);
}

// The view tells when its disk last changed, so that a check made ahead of
// the first write can stand on a partition of a disk image too.
TEST(PartitionView, ForwardsTheModificationTime) {
  TempDir tmp;
  std::string p = tmp.file("x.img");
  write_host(p, pattern(10 * 512, 7));
  // A date far in the past makes the later touch yield a greater time however coarse the file
  // system's clock is; two touches in quick succession could give equal times.
  ASSERT_EQ(sh("touch -d '2001-02-03 04:05:06' '" + p + "'"), 0);
  auto f = open_image(p, true);
  PartitionView v(f, 3, 4, p + "#1");
  const int64_t then = f->modified_ns();
  ASSERT_GT(then, 0);
  EXPECT_EQ(v.modified_ns(), then);
  ASSERT_EQ(sh("touch '" + p + "'"), 0);
  // Both objects were opened before the second touch, so the time has to be asked for afresh and
  // not remembered from the opening.
  EXPECT_GT(v.modified_ns(), then);
  EXPECT_EQ(v.modified_ns(), f->modified_ns());
}

// The lock on a block device opens it again by name: when the name stands
// for another device by then, the lock is refused and the device opened
// first is never written through the other one.
TEST(ImageFile, BlockDeviceLockRefusesANameGivenToAnotherDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "mknod and losetup need root";
  TempDir tmp;
  std::string loops[2];
  for (int i = 0; i < 2; ++i) {
    std::string backing = tmp.file("backing" + std::to_string(i));
    write_host(backing, pattern(1 << 20, uint32_t(i)));
    std::string out;
    if (sh("losetup -f --show '" + backing + "'", &out) != 0) {
      // The skip returns from the test at once, so loops attached in earlier rounds have to be
      // detached here.
      for (int j = 0; j < i; ++j) sh("losetup -d " + loops[j]);
      GTEST_SKIP() << "no loop device: " << out;
    }
    // losetup prints the device name with a line end, which must go before the name is used as a
    // path.
    loops[i] = out.substr(0, out.find('\n'));
  }
  struct stat st[2]{};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::stat(loops[i].c_str(), &st[i]), 0) << loops[i];
  // A node of the test's own, so its name can be pointed at another device without touching the
  // system's device nodes.
  const std::string node = tmp.file("disk");
  ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, st[0].st_rdev), 0);
  struct Case {
    const char* name;
    bool swap;  // the name given to the second device before the lock
    bool locks;
  };
  for (const Case& c :
       {Case{"the same device", false, true}, Case{"another device", true, false}}) {
    SCOPED_TRACE(c.name);
    auto f = open_image(node, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->is_block_device());
    // The image is already open on the first device at this point. The node is removed first
    // because mknod fails on a name that exists; afterwards the same name leads to the second
    // loop's device number.
    if (c.swap) {
      ASSERT_EQ(::unlink(node.c_str()), 0);
      ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, st[1].st_rdev), 0);
    }
    std::string why;
    EXPECT_EQ(f->lock_exclusive(why), c.locks) << why;
    if (!c.locks) {
      EXPECT_NE(why.find("another device"), std::string::npos) << why;
    }
    // Drops the handle, and with it any lock, then points the node back at the first device so
    // that the next case starts from the same state.
    f.reset();
    ASSERT_EQ(::unlink(node.c_str()), 0);
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, st[0].st_rdev), 0);
  }
  for (const auto& l : loops) sh("losetup -d " + l);
}

// A block device the kernel holds read-only (a losetup -r loop here, as a
// card's lock switch or blockdev --setro) is write-protected from the start,
// though the kernel lets it be opened for writing; a writable one is not.
TEST(ImageFile, ReadOnlyBlockDeviceIsWriteProtected) {
  if (::geteuid() != 0) GTEST_SKIP() << "losetup needs root";
  TempDir tmp;
  const std::string backing = tmp.file("backing");
  const auto bytes = pattern(1 << 20, 5);
  write_host(backing, bytes);
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "losetup -r" : "losetup");
    std::string out;
    if (sh(std::string("losetup -f --show ") + (read_only ? "-r " : "") + "'" + backing + "'",
           &out) != 0)
      GTEST_SKIP() << "no loop device: " << out;
    const std::string loop = out.substr(0, out.find('\n'));
    // Asks for write access in both rounds; the protection has to be found from the device, not
    // from how it was opened.
    auto f = open_image(loop, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->is_block_device());
    EXPECT_EQ(f->read_only(), read_only);
    std::string why;
    EXPECT_EQ(f->lock_exclusive(why), !read_only) << why;
    std::vector<uint8_t> zeros(512, 0);
    EXPECT_EQ(f->write(0, 1, zeros), read_only ? IoStatus::kReadOnly : IoStatus::kOk);
    // The handle goes before the loop is detached, since Linux puts off detaching a loop device
    // that is still open.
    f.reset();
    sh("losetup -d " + loop);
    // The pattern's first byte is not zero, so a zero there proves that the write reached the
    // backing file, and its absence proves that the refused write did not.
    EXPECT_EQ(read_host(backing)[0] == 0, !read_only);
    write_host(backing, bytes);
  }
}

TEST(Geometry, FloppySizesAndChs) {
  struct Case {
    uint64_t size;
    uint32_t cylinders, heads, sectors;
  };
  // Each size is cylinders * heads * sectors * 512, as in 40 * 2 * 9 * 512 = 368640. A size that
  // is no known floppy format, 1000000 here, gives a geometry of zeros.
  const Case cases[] = {{368640, 40, 2, 9},   {737280, 80, 2, 9},   {1228800, 80, 2, 15},
                        {1474560, 80, 2, 18}, {2949120, 80, 2, 36}, {1000000, 0, 0, 0}};
  for (const Case& c : cases) {
    Geometry g = pc::disk::floppy_geometry_for_size(c.size);
    EXPECT_EQ(g.cylinders, c.cylinders) << c.size;
    EXPECT_EQ(g.heads, c.heads) << c.size;
    EXPECT_EQ(g.sectors, c.sectors) << c.size;
  }
  Geometry g{80, 2, 18, true};
  uint64_t lba = 0;
  ASSERT_TRUE(pc::disk::chs_to_lba(g, Chs{1, 1, 3}, lba));
  // Heads and cylinders count from 0 but sectors from 1, so 1/1/3 is (1 * 2 + 1) * 18 + 2 = 56.
  EXPECT_EQ(lba, (1u * 2 + 1) * 18 + 2);
  EXPECT_FALSE(pc::disk::chs_to_lba(g, Chs{0, 0, 0}, lba));   // sectors count from 1
  EXPECT_FALSE(pc::disk::chs_to_lba(g, Chs{0, 2, 1}, lba));   // head past the last
  EXPECT_FALSE(pc::disk::chs_to_lba(g, Chs{80, 0, 1}, lba));  // cylinder past the last
  // Both sides of each carry: 17 to 18 moves to the next head, 35 to 36 to the next cylinder, and
  // 2879 is the last sector. For instance 35 is 0/1/18, which goes back to 1 * 18 + 17 = 35.
  for (uint64_t l : {0ull, 17ull, 18ull, 35ull, 36ull, 2879ull}) {
    Chs chs;
    ASSERT_TRUE(pc::disk::lba_to_chs(g, l, chs));
    ASSERT_TRUE(pc::disk::chs_to_lba(g, chs, lba));
    EXPECT_EQ(lba, l);
  }
  Chs chs;
  // 80 * 2 * 18 = 2880 sectors, so this is the first one past the end.
  EXPECT_FALSE(pc::disk::lba_to_chs(g, 2880, chs));
}

TEST(Geometry, FromBpbAndFromPartitionEnds) {
  TempDir tmp;
  std::string fl = tmp.file("f.img");
  ASSERT_TRUE(make_fat_image(fl, 720, "-F 12"));
  auto f = open_image(fl, false);
  Geometry g = pc::disk::probe_geometry(*f, true);
  EXPECT_EQ(g.cylinders, 80u);
  EXPECT_EQ(g.heads, 2u);
  EXPECT_EQ(g.sectors, 9u);
  EXPECT_TRUE(g.floppy);

  std::string disk = tmp.file("d.img");
  ASSERT_EQ(sh("truncate -s 100M " + disk), 0);
  ASSERT_EQ(sh("printf 'label: dos\\nstart=2048, size=100000, type=6\\n' | sfdisk " + disk), 0);
  auto d = open_image(disk, false);
  g = pc::disk::probe_geometry(*d, false);
  EXPECT_EQ(g.heads, 255u);
  EXPECT_EQ(g.sectors, 63u);
  // 100 MB is 204800 sectors; whole cylinders only are counted, so 204800 / 16065 gives 12 and the
  // rest is dropped.
  EXPECT_EQ(g.cylinders, 204800u / (255 * 63));
  // Partition ends written for a 16-head, 63-sector geometry.
  auto bytes = read_host(disk);
  auto put_chs = [&](size_t at, uint32_t lba) {
    // Sector 2048 becomes cylinder 2, head 0, sector 33, since 2 * 1008 + 32 = 2048.
    uint32_t c = lba / (16 * 63), h = lba / 63 % 16, s = lba % 63 + 1;
    bytes[at] = uint8_t(h);
    // The cylinder has ten bits: the top two share this byte with the six-bit sector number, and
    // the low eight follow in the next byte. Both cylinders used here are below 256, so the top
    // two stay zero.
    bytes[at + 1] = uint8_t(s | (c >> 2 & 0xC0));
    bytes[at + 2] = uint8_t(c);
  };
  // The first table entry is at 1BEh, with its start address at +1 and its end address at +5. The
  // end, sector 102047, comes out as 101/3/51. The LBA fields stay as sfdisk wrote them, so only
  // the CHS fields can change the outcome.
  put_chs(0x1BE + 1, 2048);
  put_chs(0x1BE + 5, 2048 + 100000 - 1);
  write_host(disk, bytes);
  d = open_image(disk, false);
  g = pc::disk::probe_geometry(*d, false);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectors, 63u);
  EXPECT_EQ(g.cylinders, 204800u / (16 * 63));
}

// A disk with two primary FAT partitions, an extended partition with two
// logical FAT drives, and a Linux partition that DOS does not see.
class PartitionedDisk : public ::testing::Test {
 protected:
  // Builds the disk anew for each test, so a test may damage it freely. The type f entry spans
  // sectors 14336 to 71679, and the three entries after it lie inside that range, which makes them
  // logical drives.
  void SetUp() override {
    disk_ = tmp_.file("disk.img");
    ASSERT_EQ(sh("truncate -s 40M " + disk_), 0);
    ASSERT_EQ(sh("printf 'label: dos\\nunit: sectors\\n"
                 "start=2048, size=8192, type=6\\n"
                 "start=10240, size=4096, type=1\\n"
                 "start=14336, size=57344, type=f\\n"
                 "start=16384, size=8192, type=b\\n"
                 "start=26624, size=8192, type=83\\n"
                 "start=36864, size=8192, type=e\\n' | sfdisk " +
                 disk_),
              0);
    for (const auto& [start, kb, opts] : kFats) {
      // mkfs.fat takes the offset in sectors and the size in kilobytes: 8192 sectors are 4096 KB.
      // Giving the size keeps the file system from running on past its partition to the end of the
      // image.
      ASSERT_EQ(sh("mkfs.fat " + std::string(opts) + " --offset=" + std::to_string(start) + " " +
                   disk_ + " " + std::to_string(kb)),
                0);
    }
  }
  struct FatPart {
    uint64_t start;
    uint64_t kb;
    const char* mkfs;
  };
  // Starts and sizes must match the sfdisk script above. The partition at 26624 is left out, as it
  // is the Linux one and stays unformatted.
  static constexpr FatPart kFats[] = {{2048, 4096, "-F 16 -s 1 -n PRIMARY1"},
                                      {10240, 2048, "-F 12 -n PRIMARY2"},
                                      {16384, 4096, "-F 32 -s 1 -n LOGICAL1"},
                                      {36864, 4096, "-F 16 -s 1 -n LOGICAL2"}};
  // The form in which mtools takes a file system inside an image: a byte offset after "@@", so
  // sector 2048 becomes 1048576.
  std::string at(uint64_t start) const { return disk_ + "@@" + std::to_string(start * 512); }
  TempDir tmp_;
  std::string disk_;
};

TEST_F(PartitionedDisk, PrimariesThenLogicalDrives) {
  auto d = open_image(disk_, true);
  EXPECT_EQ(pc::disk::probe_disk(*d), DiskKind::kMbrDisk);
  std::vector<Partition> parts;
  ASSERT_EQ(pc::disk::read_partitions(*d, parts), MbrStatus::kOk);
  struct Want {
    int number;
    bool logical;
    uint8_t type;
    uint64_t first, count;
  };
  // The extended partition is only a container and is not listed. Logical drives number from 5
  // even though just three primary slots are in use, and their first sectors count from the start
  // of the disk, not of the extended partition.
  const Want want[] = {{1, false, 0x06, 2048, 8192},
                       {2, false, 0x01, 10240, 4096},
                       {5, true, 0x0B, 16384, 8192},
                       {6, true, 0x83, 26624, 8192},
                       {7, true, 0x0E, 36864, 8192}};
  ASSERT_EQ(parts.size(), std::size(want));
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].number, want[i].number) << i;
    EXPECT_EQ(parts[i].logical, want[i].logical) << i;
    EXPECT_EQ(parts[i].type, want[i].type) << i;
    EXPECT_EQ(parts[i].first_lba, want[i].first) << i;
    EXPECT_EQ(parts[i].sector_count, want[i].count) << i;
  }
  EXPECT_FALSE(pc::disk::is_fat_partition_type(0x83));
  // Each FAT partition opens as a volume with its label, over the same disk object.
  const char* labels[] = {"PRIMARY1", "PRIMARY2", "LOGICAL1", "", "LOGICAL2"};
  for (size_t i = 0; i < parts.size(); ++i) {
    // Skips the Linux partition, so the empty label in its place is never compared; it only keeps
    // the two lists in step.
    if (!pc::disk::is_fat_partition_type(parts[i].type)) continue;
    auto view = std::make_shared<PartitionView>(d, parts[i].first_lba, parts[i].sector_count,
                                                disk_ + "#" + std::to_string(parts[i].number));
    std::string error;
    auto vol = pc::fat::Volume::open(view, error);
    ASSERT_TRUE(vol) << error;
    EXPECT_EQ(vol->label(), labels[i]);
  }
}

TEST_F(PartitionedDisk, WritesThroughAPartitionStayInIt) {
  write_host(tmp_.file("a"), pattern(3000, 1));
  // Done before the snapshot is taken, so that differences between the two snapshots come from our
  // writes alone.
  ASSERT_EQ(sh("mcopy -i " + at(36864) + " " + tmp_.file("a") + " ::/FROMMT.BIN"), 0);
  auto before = read_host(disk_);
  auto d = open_image(disk_, true);
  std::string error;
  auto view = std::make_shared<PartitionView>(d, 36864, 8192, disk_ + "#7");
  auto vol = pc::fat::Volume::open(view, error);
  ASSERT_TRUE(vol) << error;
  pc::fat::Found f;
  ASSERT_EQ(vol->lookup("\\FROMMT.BIN", f), pc::fat::Status::kOk);
  pc::fat::File file;
  ASSERT_EQ(vol->open_file(f, file), pc::fat::Status::kOk);
  std::vector<uint8_t> back(3000);
  uint32_t done = 0;
  ASSERT_EQ(vol->read(file, 0, back, done), pc::fat::Status::kOk);
  EXPECT_EQ(back, pattern(3000, 1));
  ASSERT_EQ(vol->create_file("\\OURS.BIN", 0, f), pc::fat::Status::kOk);
  ASSERT_EQ(vol->open_file(f, file), pc::fat::Status::kOk);
  auto data = pattern(12345, 2);
  ASSERT_EQ(vol->write(file, 0, data, done), pc::fat::Status::kOk);
  // The volume is closed before the image is read back, so the comparison sees its final state.
  vol.reset();
  auto after = read_host(disk_);
  ASSERT_EQ(after.size(), before.size());
  // The partition ends at sector 36864 + 8192 = 45056; everything before its first sector and from
  // 45056 on must be unchanged.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 36864 * 512, before.begin()));
  EXPECT_TRUE(std::equal(after.begin() + (36864 + 8192) * 512, after.end(),
                         before.begin() + (36864 + 8192) * 512));
  EXPECT_EQ(mtype(at(36864), "/OURS.BIN"),
            std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  // fsck.fat expects the file system at the start of its file, so the partition is cut out into an
  // image of its own.
  ASSERT_EQ(sh("dd if=" + disk_ + " of=" + tmp_.file("p.img") +
               " bs=512 skip=36864 count=8192 status=none"),
            0);
  std::string report;
  EXPECT_TRUE(fsck_clean(tmp_.file("p.img"), &report)) << report;
}

TEST_F(PartitionedDisk, DamagedTablesEndCleanly) {
  auto bytes = read_host(disk_);
  // The extended chain: the second boot record links back to the first.
  uint64_t second_ebr = 0;
  {
    auto d = open_image(disk_, false);
    std::vector<uint8_t> ebr(512);
    ASSERT_EQ(d->read(14336, 1, ebr), IoStatus::kOk);
    // The second entry of a boot record in the chain links to the next one; its start field at
    // 1CEh + 8 = 1D6h is little-endian and counts from the start of the extended partition, hence
    // the 14336 added below.
    uint32_t rel = uint32_t(ebr[0x1D6] | ebr[0x1D7] << 8 | ebr[0x1D8] << 16 | ebr[0x1D9] << 24);
    second_ebr = 14336 + rel;
  }
  auto looped = bytes;
  size_t link = size_t(second_ebr) * 512 + 0x1CE + 8;
  // A relative start of 0 is sector 14336, the first boot record of the chain. The type is set to
  // 05h next so that the entry still reads as a link. Drive 7 was reachable only through the old
  // link, so it drops out of the list.
  looped[link] = looped[link + 1] = looped[link + 2] = looped[link + 3] = 0;  // back to the start
  looped[size_t(second_ebr) * 512 + 0x1CE + 4] = 0x05;
  write_host(disk_, looped);
  auto d = open_image(disk_, false);
  std::vector<Partition> parts;
  ASSERT_EQ(pc::disk::read_partitions(*d, parts), MbrStatus::kOk);
  EXPECT_EQ(parts.size(), 4u);  // 1, 2, 5, 6: the loop is walked once

  auto bad_flag = bytes;
  // A partition's status byte is either 00h or 80h. Any other value means that the sector holds no
  // partition table, although its signature is still intact.
  bad_flag[0x1BE] = 0x13;
  write_host(disk_, bad_flag);
  d = open_image(disk_, false);
  EXPECT_EQ(pc::disk::read_partitions(*d, parts), MbrStatus::kNotMbr);
  EXPECT_EQ(pc::disk::probe_disk(*d), DiskKind::kUnknown);

  auto beyond = bytes;
  // The highest byte of the start field: 2048 becomes 7F000800h. The entry is dropped, but the
  // second one keeps its number, 2, and does not move up.
  beyond[0x1BE + 8 + 3] = 0x7F;  // the first partition starts far past the disk
  write_host(disk_, beyond);
  d = open_image(disk_, false);
  ASSERT_EQ(pc::disk::read_partitions(*d, parts), MbrStatus::kOk);
  EXPECT_EQ(parts.front().number, 2);

  // Sector 0 survives the cut, so the table still reads as valid, and the list left from the
  // previous case has to come back empty. The first partition would start at sector 2048, far past
  // the 20 that remain.
  bytes.resize(512 * 20);  // truncated before the extended chain
  write_host(disk_, bytes);
  d = open_image(disk_, false);
  ASSERT_EQ(pc::disk::read_partitions(*d, parts), MbrStatus::kOk);
  ASSERT_EQ(parts.size(), 0u);  // every partition lies past the end
}

TEST(ProbeDisk, Kinds) {
  TempDir tmp;
  std::string fl = tmp.file("f.img"), zero = tmp.file("z.img"), empty = tmp.file("e.img");
  ASSERT_TRUE(make_fat_image(fl, 1440, "-F 12"));
  write_host(zero, std::vector<uint8_t>(4096, 0));
  write_host(empty, {});
  EXPECT_EQ(pc::disk::probe_disk(*open_image(fl, false)), DiskKind::kFatVolume);
  EXPECT_EQ(pc::disk::probe_disk(*open_image(zero, false)), DiskKind::kUnknown);
  // An empty file has no sector 0 to read, which is told apart from a disk whose first sector
  // holds nothing known.
  EXPECT_EQ(pc::disk::probe_disk(*open_image(empty, false)), DiskKind::kUnreadable);
  std::vector<Partition> parts;
  // A FAT boot sector ends in the same signature as an MBR, so it gets past that test and is
  // turned down for its table; the zeroed image already fails on the signature.
  EXPECT_EQ(pc::disk::read_partitions(*open_image(fl, false), parts), MbrStatus::kNotMbr);
  EXPECT_EQ(pc::disk::read_partitions(*open_image(zero, false), parts), MbrStatus::kNoSignature);
}

}  // namespace
