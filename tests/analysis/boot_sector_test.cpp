// The boot-sector decoding and the volume layout, against what minfo and
// fsck.fat report for images made by mkfs.fat with unusual reserved-sector and
// FAT counts, and the figures of a few known diskettes and disks.
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "analysis_fixture.h"
#include "diskinfo/drive_characteristics.h"

namespace {

namespace fs = std::filesystem;
using diskinfo::BootFields;
using diskinfo::DiskLayout;

// Checks the decoding, validation and layout of boot sectors in two ways. The parameterised test
// formats a real image, decodes its first sector and compares the fields with minfo's output, then
// the layout with sums made from those fields and with fsck.fat's cluster count. The other tests
// build sectors in memory, so they need no disk tools and can hold values that validation must
// refuse. Sectors start zero-filled, so bytes never read or set are 0.
std::array<uint8_t, 512> sector0(const fs::path& image) {
  std::array<uint8_t, 512> s{};
  std::ifstream f(image, std::ios::binary);
  f.read(reinterpret_cast<char*>(s.data()), 512);
  return s;
}

// "key: value" lines of minfo.
std::map<std::string, std::string> minfo(const fs::path& dir, const fs::path& image) {
  antest::Command c = antest::run("minfo -i " + antest::sh_quote(image), dir);
  std::map<std::string, std::string> m;
  std::istringstream in(c.out);
  std::string line;
  while (std::getline(in, line)) {
    // A line may also have the form "key=value". Whichever separator comes first decides, so an
    // equals sign inside the value of a "key: value" line stays part of the value.
    std::size_t p = line.find(": ");
    std::size_t e = line.find('=');
    if (p != std::string::npos && (e == std::string::npos || p < e))
      m[line.substr(0, p)] = line.substr(p + 2);
    else if (e != std::string::npos)
      m[line.substr(0, e)] = line.substr(e + 1);
  }
  return m;
}

// Base 0 accepts both decimal and 0x forms, and parsing stops at the first character that doesn't
// fit, so "2880 sectors" gives 2880. A key that minfo did not print reads as 0.
uint64_t num(const std::string& s) {
  return std::strtoull(s.c_str(), nullptr, 0);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores;
// mkfs holds extra mkfs.fat options and kib the image size.
struct ImageCase {
  const char* name;
  const char* mkfs;
  int kib;
};

class BootSectorOnImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(BootSectorOnImage, FieldsAndLayoutAgreeWithMinfoAndFsck) {
  const ImageCase& c = GetParam();
  antest::TempDir dir;
  fs::path image = dir.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir.path(), image, c.mkfs, c.kib, {{"A.TXT", 5, ""}}), "");
  BootFields f = diskinfo::decode_boot_sector(sector0(image));
  auto m = minfo(dir.path(), image);
  // Without this stop, missing minfo output would read as zeros in the comparisons below.
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(f.bytes_per_sector, num(m["sector size"]));
  EXPECT_EQ(f.sectors_per_cluster, num(m["cluster size"]));
  EXPECT_EQ(f.reserved_sectors, num(m["reserved (boot) sectors"]));
  EXPECT_EQ(f.fats, num(m["fats"]));
  EXPECT_EQ(f.root_entries, num(m["max available root directory slots"]));
  EXPECT_EQ(f.small_sectors, num(m["small size"]));
  EXPECT_EQ(f.media, num(m["media descriptor byte"]));
  EXPECT_EQ(f.sectors_per_track, num(m["sectors per track"]));
  EXPECT_EQ(f.heads, num(m["heads"]));
  EXPECT_EQ(f.hidden_sectors, num(m["hidden sectors"]));
  EXPECT_EQ(f.large_sectors, num(m["big size"]));
  EXPECT_EQ(f.drive_number, num(m["physical drive id"]));
  EXPECT_EQ(f.signature, num(m["dos4"]));
  // The serial is hexadecimal without a 0x prefix, so num would stop at the first letter:
  // "1A2B3C4D" would give 1.
  EXPECT_EQ(f.serial, std::strtoul(m["serial number"].c_str(), nullptr, 16));
  // The explicit lengths keep the padding blanks and need no terminator; minfo's value includes
  // the quotes.
  EXPECT_EQ("\"" + std::string(f.label, 11) + "\"", m["disk label"]);
  EXPECT_EQ("\"" + std::string(f.fs_type, 8) + "\"", m["disk type"]);
  // FAT32 keeps its FAT size under another minfo key, and only there is a root cluster compared.
  if (f.fat32) {
    EXPECT_EQ(f.sectors_per_fat, num(m["Big fatlen"]));
    EXPECT_EQ(f.root_cluster, num(m["rootCluster"]));
  } else {
    EXPECT_EQ(f.sectors_per_fat, num(m["sectors per fat"]));
  }

  // A null result means the fields were accepted, which has to hold before the layout is computed
  // from them.
  ASSERT_EQ(diskinfo::validate_boot_fields(f), nullptr);
  DiskLayout l = diskinfo::compute_layout(f);
  uint32_t total = f.small_sectors ? f.small_sectors : f.large_sectors;
  EXPECT_EQ(l.total_sectors, total);
  EXPECT_EQ(l.fat1_start, f.reserved_sectors);
  // Region ends are inclusive: with 1 reserved sector and 9 per FAT, the first FAT is 1 to 9 and
  // the second 10 to 18.
  EXPECT_EQ(l.fat1_end, f.reserved_sectors + f.sectors_per_fat - 1);
  EXPECT_EQ(l.has_fat2, f.fats >= 2);
  if (l.has_fat2) {
    EXPECT_EQ(l.fat2_start, f.reserved_sectors + f.sectors_per_fat);
    EXPECT_EQ(l.fat2_end, f.reserved_sectors + 2 * f.sectors_per_fat - 1);
  }
  // Root entries take 32 bytes each, rounded up to whole sectors: 224 entries are 7168 bytes, or
  // 14 sectors of 512. With no entries the result is 0.
  uint32_t root = (f.root_entries * 32u + f.bytes_per_sector - 1) / f.bytes_per_sector;
  EXPECT_EQ(l.dir_start, f.reserved_sectors + f.fats * f.sectors_per_fat);
  EXPECT_EQ(l.dir_sectors, root);
  EXPECT_EQ(l.dat_start, f.reserved_sectors + f.fats * f.sectors_per_fat + root);
  EXPECT_EQ(l.system_sectors, l.dat_start);
  EXPECT_EQ(l.dat_end, total - 1);
  // Hidden sectors count towards the disk's bytes but not towards total_sectors. The sum is
  // widened before multiplying so that the product can pass 4 GiB.
  EXPECT_EQ(l.disk_bytes, uint64_t(total + f.hidden_sectors) * f.bytes_per_sector);
  uint64_t used = 0, clusters = 0;
  ASSERT_TRUE(antest::fsck_clusters(dir.path(), image, used, clusters));
  EXPECT_EQ(l.clusters, clusters);
}

// The cases mix FAT12, FAT16 and FAT32, one and two FATs, and different reserved and hidden
// counts, so that each term of the layout sums varies.
INSTANTIATE_TEST_SUITE_P(
    Mkfs, BootSectorOnImage,
    ::testing::Values(ImageCase{"FAT12_floppy", "-F 12", 1440},
                      ImageCase{"FAT12_one_fat_8_reserved", "-F 12 -f 1 -R 8 -s 2", 4000},
                      ImageCase{"FAT16_2K", "-F 16 -s 4", 40000},
                      ImageCase{"FAT16_one_fat_label", "-F 16 -f 1 -R 3 -s 8 -n MYDISK", 60000},
                      ImageCase{"FAT32_4K", "-F 32 -s 8", 300000},
                      ImageCase{"FAT32_hidden", "-F 32 -s 8 -h 2048 -i 1A2B3C4D", 300000}),
    [](const auto& info) { return std::string(info.param.name); });

std::array<uint8_t, 512> bpb(uint16_t bps, uint8_t spc, uint16_t reserved, uint8_t fats,
                             uint16_t root, uint16_t small, uint8_t media, uint16_t spf,
                             uint16_t spt, uint16_t heads, uint32_t hidden, uint32_t large) {
  std::array<uint8_t, 512> s{};
  // Values are stored low byte first, so the serial 0x1A2B3C4D lies as 4D 3C 2B 1A from offset 39.
  auto w16 = [&](int o, uint16_t v) { s[o] = uint8_t(v), s[o + 1] = uint8_t(v >> 8); };
  auto w32 = [&](int o, uint32_t v) { w16(o, uint16_t(v)), w16(o + 2, uint16_t(v >> 16)); };
  std::memcpy(&s[3], "MSDOS5.0", 8);
  w16(11, bps);
  s[13] = spc;
  w16(14, reserved);
  s[16] = fats;
  w16(17, root);
  w16(19, small);
  s[21] = media;
  w16(22, spf);
  w16(24, spt);
  w16(26, heads);
  w32(28, hidden);
  w32(32, large);
  s[38] = 0x29;
  w32(39, 0x1A2B3C4D);
  std::memcpy(&s[43], "MY DISK    ", 11);
  std::memcpy(&s[54], "FAT16   ", 8);
  return s;
}

TEST(DriveCharacteristics, KnownDisksFigures) {
  // A 1.44 MB diskette: media F0h, 2880 sectors, no hidden sectors.
  DiskLayout d = diskinfo::compute_layout(
      diskinfo::decode_boot_sector(bpb(512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0)));
  EXPECT_EQ(d.disk_bytes, 1474560u);
  char t[32];
  std::snprintf(t, sizeof t, "%3.2f", d.drive_space_meg);
  // The space figure fits units of 1,024,000 bytes: 1474560 / 1024000 = 1.44.
  EXPECT_STREQ(t, "1.44");
  EXPECT_FALSE(d.advertised_whole);
  std::snprintf(t, sizeof t, "%3.2f", d.advertised_meg_f);
  EXPECT_STREQ(t, "1.44");
  // 2880 sectors / (18 per track * 2 heads) = 80.
  EXPECT_EQ(d.tracks, 80u);
  EXPECT_EQ(d.fat1_start, 1u);
  EXPECT_EQ(d.fat2_end, 18u);
  EXPECT_EQ(d.dir_start, 19u);
  EXPECT_EQ(d.dir_end, 32u);
  EXPECT_EQ(d.dat_start, 33u);
  // Data starts after 1 + 2 * 9 + 14 = 33 sectors, leaving 2880 - 33 = 2847 clusters of one
  // sector.
  EXPECT_EQ(d.clusters, 2847u);

  // A fixed disk of 213,909,504 bytes: 417,792 sectors, large form.
  DiskLayout h = diskinfo::compute_layout(
      diskinfo::decode_boot_sector(bpb(512, 8, 1, 2, 512, 0, 0xF8, 204, 63, 16, 63, 417729)));
  // (417729 + 63 hidden) * 512 = 213909504.
  EXPECT_EQ(h.disk_bytes, 213909504u);
  EXPECT_TRUE(h.advertised_whole);
  EXPECT_EQ(h.advertised_meg, 214u);
  std::snprintf(t, sizeof t, "%3.2f", h.drive_space_meg);
  // In units of 1,024,000 bytes this is 208.896, while the advertised 214 fits rounded millions of
  // bytes.
  EXPECT_STREQ(t, "208.90");
  EXPECT_EQ(h.total_sectors, 417729u);  // the small field is 0

  // No root entries: the directory region is empty.
  DiskLayout z = diskinfo::compute_layout(
      diskinfo::decode_boot_sector(bpb(512, 4, 1, 2, 0, 40000, 0xF8, 40, 32, 4, 0, 0)));
  EXPECT_EQ(z.dir_sectors, 0u);
  // The inclusive end falls one before the start: the region would begin at 1 + 2 * 40 = 81, so
  // dir_end is 80.
  EXPECT_EQ(z.dir_end + 1, z.dir_start);
}

TEST(DriveCharacteristics, CharacterFieldsAndValidation) {
  BootFields f = diskinfo::decode_boot_sector(bpb(512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0));
  std::string label, type;
  // The second argument replaces blanks as well as unprintable bytes, which is why the label shows
  // dots and the type keeps its blanks.
  for (char c : f.label) label += diskinfo::shown_char(uint8_t(c), '.');
  for (char c : f.fs_type) type += diskinfo::shown_char(uint8_t(c), ' ');
  EXPECT_EQ(label, "MY.DISK....");
  EXPECT_EQ(type, "FAT16   ");
  EXPECT_EQ(f.serial >> 16, 0x1A2Bu);
  EXPECT_EQ(f.serial & 0xFFFF, 0x3C4Du);
  EXPECT_EQ(diskinfo::shown_char(0xE1, '.'), '.');

  struct Case {
    std::array<uint8_t, 512> s;
    const char* message;
  };
  // The first four cases each zero one field. The last zeroes all four and expects the sectors per
  // track message, so that check must come before the other three.
  const Case cases[] = {
      {bpb(512, 1, 1, 2, 224, 2880, 0xF0, 9, 0, 2, 0, 0), "Invalid sectors per track.\x7f"},
      {bpb(512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 0, 0, 0), "Invalid number of heads.\x7f"},
      {bpb(0, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0), "Invalid bytes per sector.\x7f"},
      {bpb(512, 0, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0), "Invalid sectors per cluster.\x7f"},
      {bpb(0, 0, 1, 2, 224, 2880, 0xF0, 9, 0, 0, 0, 0), "Invalid sectors per track.\x7f"},
  };
  for (const Case& c : cases) {
    const char* got = diskinfo::validate_boot_fields(diskinfo::decode_boot_sector(c.s));
    ASSERT_NE(got, nullptr) << c.message;
    EXPECT_STREQ(got, c.message);
  }
}

}  // namespace
