// The layout arithmetic against mkfs.fat itself: for each size, every FAT
// type and cluster size is made as an image, and the boot sector mkfs.fat
// wrote (its data clusters, FAT sectors, root entries, reserved sectors) and
// whether it refused or warned are compared with what fat_layout says.
#include "analysis/fat_layout.h"

#include "analysis_fixture.h"

namespace {

namespace fs = std::filesystem;

struct BootFigures {
  uint32_t spc = 0, reserved = 0, root_entries = 0;
  uint64_t total = 0, fat_sectors = 0, clusters = 0;
};

bool read_boot(const fs::path& image, BootFigures& b) {
  std::ifstream in(image, std::ios::binary);
  uint8_t s[512] = {};
  if (!in.read(reinterpret_cast<char*>(s), sizeof s)) return false;
  auto u16 = [&](int o) { return uint32_t(s[o] | s[o + 1] << 8); };
  auto u32 = [&](int o) { return uint32_t(u16(o) | u16(o + 2) << 16); };
  b.spc = s[13];
  b.reserved = u16(14);
  b.root_entries = u16(17);
  b.total = u16(19) ? u16(19) : u32(32);
  b.fat_sectors = u16(22) ? u16(22) : u32(36);
  uint64_t root_sectors = (b.root_entries * 32 + 511) / 512;
  b.clusters = (b.total - b.reserved - s[16] * b.fat_sectors - root_sectors) / b.spc;
  return true;
}

struct Made {
  int status = -1;
  bool warned = false;
  BootFigures boot;
};

Made mkfs(const fs::path& dir, uint64_t kib, const std::string& options) {
  fs::path image = dir / "layout.img";
  fs::remove(image);
  antest::Command c = antest::run(
      "mkfs.fat -C " + options + " " + antest::sh_quote(image) + " " + std::to_string(kib), dir);
  Made m;
  m.status = c.status;
  m.warned =
      c.err.find("WARNING") != std::string::npos || c.out.find("WARNING") != std::string::npos;
  if (c.status == 0) {
    EXPECT_TRUE(read_boot(image, m.boot));
  }
  fs::remove(image);
  return m;
}

void expect_every_combination(const fs::path& dir, uint64_t kib) {
  int valid = 0;
  for (int type : {12, 16, 32}) {
    for (uint32_t spc : analysis::kClusterSectorChoices) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, -F " + std::to_string(type) + " -s " +
                   std::to_string(spc));
      analysis::FatLayout l;
      ASSERT_TRUE(analysis::mkfs_layout(kib * 1024, type, spc, l));
      Made m = mkfs(dir, kib, "-F " + std::to_string(type) + " -s " + std::to_string(spc));
      EXPECT_EQ(l.made, m.status == 0);
      EXPECT_EQ(l.valid, m.status == 0 && !m.warned);
      if (m.status != 0) continue;
      valid += l.valid;
      EXPECT_EQ(l.warns, m.warned);
      EXPECT_EQ(l.total_sectors, m.boot.total);
      EXPECT_EQ(l.reserved_sectors, m.boot.reserved);
      EXPECT_EQ(l.fat_sectors, m.boot.fat_sectors);
      EXPECT_EQ(l.root_entries, m.boot.root_entries);
      EXPECT_EQ(l.clusters, m.boot.clusters);
    }
  }
  EXPECT_GT(valid, 0);
}

void expect_default(const fs::path& dir, uint64_t kib) {
  SCOPED_TRACE(std::to_string(kib) + " KiB, mkfs.fat's own choice");
  analysis::MkfsChoice d = analysis::mkfs_default(kib * 1024);
  Made m = mkfs(dir, kib, "");
  ASSERT_EQ(m.status, 0);
  EXPECT_EQ(d.sectors_per_cluster, m.boot.spc);
  int type = m.boot.root_entries == 0                         ? 32
             : m.boot.clusters <= analysis::kMaxClustersFat12 ? 12
                                                              : 16;
  EXPECT_EQ(d.fat_type, type);
  // The default is itself a layout the arithmetic makes, and a valid one.
  analysis::FatLayout l;
  ASSERT_TRUE(analysis::mkfs_layout(kib * 1024, d.fat_type, d.sectors_per_cluster, l));
  EXPECT_TRUE(l.valid);
  EXPECT_EQ(l.clusters, m.boot.clusters);
}

class LayoutAgainstMkfs : public ::testing::TestWithParam<uint64_t> {};

TEST_P(LayoutAgainstMkfs, EveryTypeAndClusterSizeEqualsTheBootSectorMkfsWrites) {
  antest::TempDir dir;
  expect_every_combination(dir.path(), GetParam());
  expect_default(dir.path(), GetParam());
}

// The sizes a user formats most (a diskette, a small card, 1 GiB, 32 GiB as
// sparse images) and the edges measured: the geometry's steps (2 MiB, 16 MiB,
// 128 MiB), the first aligned volume (4,112 KiB), FAT12's last and FAT16's
// first volumes at 2 KiB clusters (8,207 and 8,208 KiB), FAT16's last
// clusters before the default doubles them (128 MiB + 240 and + 256 KiB), the
// step to FAT32 at 512 MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, LayoutAgainstMkfs,
                         ::testing::Values(1440, 64 * 1024, 1024 * 1024, 32 * 1024 * 1024, 360, 720,
                                           1200, 2880, 100, 2048, 2049, 4111, 4112, 8207, 8208,
                                           16385, 131312, 131328, 262364, 262395, 524287, 524288),
                         [](const auto& info) { return std::to_string(info.param) + "KiB"; });

TEST(LayoutDefault, FollowsTheSizeAcrossFat32sClusterSteps) {
  antest::TempDir dir;
  for (uint64_t kib : {8388608ull, 8388609ull, 16777216ull, 16777217ull, 33554433ull})
    expect_default(dir.path(), kib);
}

TEST(LayoutArguments, NoVolumeBeyondTheBootSectorsSectorCount) {
  // 2047 GiB still fits 32 bits of sectors (measured: mkfs.fat -F 32 -s 64
  // writes 4,292,870,085 sectors and 67,059,720 clusters); 2 TiB does not,
  // and mkfs.fat warns that it leaves the end unused.
  analysis::FatLayout l;
  ASSERT_TRUE(analysis::mkfs_layout(2047ull << 30, 32, 64, l));
  EXPECT_TRUE(l.valid);
  EXPECT_EQ(l.total_sectors, 4292870085u);
  EXPECT_EQ(l.clusters, 67059720u);
  ASSERT_TRUE(analysis::mkfs_layout(2ull << 40, 32, 64, l));
  EXPECT_FALSE(l.made);
  EXPECT_FALSE(l.valid);
}

TEST(LayoutArguments, RefusesWhatIsNoTypeOrClusterSize) {
  analysis::FatLayout l;
  EXPECT_FALSE(analysis::mkfs_layout(64 << 20, 24, 4, l));
  EXPECT_FALSE(analysis::mkfs_layout(64 << 20, 16, 3, l));
  EXPECT_FALSE(analysis::mkfs_layout(64 << 20, 16, 256, l));
  // Too small for the structures themselves: no volume, no crash.
  for (uint64_t bytes : {0ull, 1023ull, 4096ull, 16384ull}) {
    for (int type : {12, 16, 32}) {
      ASSERT_TRUE(analysis::mkfs_layout(bytes, type, 1, l));
      EXPECT_FALSE(l.valid) << bytes << " " << type;
    }
  }
}

}  // namespace
