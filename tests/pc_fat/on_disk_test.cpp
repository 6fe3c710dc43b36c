// The on-disk records: the entry's first cluster in its two words, and the
// records read from boot sectors and entries that mkfs.fat and mtools wrote.
#include "pc/fat/on_disk.h"

#include <fstream>

#include "pc_fat/fat_fixture.h"

using namespace fat_test;
using pc::fat::Status;

namespace {

TEST(OnDisk, FirstClusterInItsTwoWords) {
  const struct {
    bool fat32;
    uint32_t cluster;
    uint32_t stored;  // what first_cluster() reads back
  } cases[] = {{false, 0x1234, 0x1234},
               {false, 0x0FFF7, 0x0FFF7},
               {false, 0x00012345, 0x2345},  // FAT12/16 keep no high word
               {true, 0x00012345, 0x00012345},
               {true, 0x0FFFFFF5, 0x0FFFFFF5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fat32 ? "FAT32 " : "FAT16 ") << std::hex << c.cluster);
    std::array<uint8_t, 32> e;
    e.fill(0xAA);
    pc::fat::set_first_cluster(e.data(), c.fat32, c.cluster);
    EXPECT_EQ(pc::fat::first_cluster(e.data(), c.fat32), c.stored);
    // The low word at 1Ah, the high word at 14h; nothing else changes.
    EXPECT_EQ(e[26] | e[27] << 8, int(c.cluster & 0xFFFF));
    EXPECT_EQ(e[20] | e[21] << 8, c.fat32 ? int(c.cluster >> 16) : 0);
    for (size_t i = 0; i < e.size(); ++i)
      if (i != 20 && i != 21 && i != 26 && i != 27) {
        EXPECT_EQ(e[i], 0xAA) << i;
      }
  }
}

TEST(OnDisk, BootSectorAsMkfsWroteIt) {
  const struct {
    const char* mkfs;
    uint64_t kb;
    bool fat32;
  } cases[] = {{"-F 16 -s 4 -S 1024 -r 1024 -i 0BADCAFE -n ONDISK16", 65536, false},
               {"-F 32 -s 2 -f 1 -i 0BADCAFE -n ONDISK32", 70000, true}};
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mkfs);
    std::string img = tmp.file("b.img");
    ASSERT_TRUE(make_fat_image(img, c.kb, c.mkfs));
    std::vector<uint8_t> bytes(8192);  // the boot sector and FSInfo
    std::ifstream(img, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), 8192);
    // The records are packed: each field is read as a value (+) before a
    // check binds a reference to it.
    const auto bpb = pc::fat::read_record<pc::fat::BiosParameterBlock>(bytes.data());
    EXPECT_EQ(+bpb.bytes_per_sector, c.fat32 ? 512 : 1024);
    EXPECT_EQ(+bpb.sectors_per_cluster, c.fat32 ? 2 : 4);
    EXPECT_EQ(+bpb.fat_count, c.fat32 ? 1 : 2);
    EXPECT_EQ(+bpb.root_entries, c.fat32 ? 0 : 1024);
    const auto ext = c.fat32 ? pc::fat::read_record<pc::fat::BootSector32>(bytes.data()).ext
                             : pc::fat::read_record<pc::fat::BootSector16>(bytes.data()).ext;
    EXPECT_EQ(+ext.signature, pc::fat::kExtendedBpbSignature);
    EXPECT_EQ(+ext.serial, 0x0BADCAFEu);
    EXPECT_EQ(std::string(ext.label, 11), c.fat32 ? "ONDISK32   " : "ONDISK16   ");
    if (c.fat32) {
      const auto b32 = pc::fat::read_record<pc::fat::BootSector32>(bytes.data());
      EXPECT_EQ(+b32.fat32.root_cluster, 2u);
      const size_t info_at = size_t(b32.fat32.fsinfo_sector) * bpb.bytes_per_sector;
      const auto info = pc::fat::read_record<pc::fat::FsInfo>(bytes.data() + info_at);
      EXPECT_EQ(+info.lead_signature, pc::fat::kFsInfoLead);
      EXPECT_EQ(+info.struct_signature, pc::fat::kFsInfoStruct);
    }
  }
}

// A file whose first cluster needs the high word: written by us, read back
// by mtools, and fsck.fat finds the volume clean.
TEST(OnDisk, AFirstClusterPastSixtyFiveThousandOnFat32) {
  TempDir tmp;
  std::string img = tmp.file("big.img");
  ASSERT_TRUE(make_fat_image(img, 48000, "-F 32 -s 1"));
  auto vol = open_volume(img);
  ASSERT_TRUE(vol);
  ASSERT_GT(vol->layout().cluster_count, 70000u);
  pc::fat::Found f;
  pc::fat::File file;
  uint32_t done = 0;
  const auto filler = pattern(66000u * 512, 1), data = pattern(3000, 2);
  ASSERT_EQ(vol->create_file("\\FILLER.BIN", 0, f), Status::kOk);
  ASSERT_EQ(vol->open_file(f, file), Status::kOk);
  ASSERT_EQ(vol->write(file, 0, filler, done), Status::kOk);
  ASSERT_EQ(vol->create_file("\\HIGH.TXT", 0, f), Status::kOk);
  ASSERT_EQ(vol->open_file(f, file), Status::kOk);
  ASSERT_EQ(vol->write(file, 0, data, done), Status::kOk);
  ASSERT_EQ(vol->lookup("\\HIGH.TXT", f), Status::kOk);
  EXPECT_GT(f.entry.first_cluster(), 0xFFFFu);
  vol.reset();
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
  EXPECT_EQ(mtype(img, "/HIGH.TXT"), std::string(data.begin(), data.end()));
}

}  // namespace
