// The check that gates writing: every volume fsck.fat calls clean passes it
// (trees written by mtools with long names, empty files, deep and wide
// directories, on FAT12, FAT16 and FAT32), and after the check passed, the
// volume is locked: a second writer on the same image is refused.
#include <gtest/gtest.h>

#include <fstream>

#include "pc_fat/fat_fixture.h"

namespace {

using namespace fat_test;
using pc::fat::Status;

struct Format {
  const char* name;
  const char* mkfs;
  uint64_t kb;
};

TEST(VolumeCheck, CleanVolumesFromMtoolsPass) {
  const Format formats[] = {{"FAT12", "-F 12 -s 2", 4096},
                            {"FAT16", "-F 16 -s 4", 20480},
                            {"FAT32", "-F 32 -s 1", 40960},
                            {"FAT16, one FAT", "-F 16 -f 1", 20480}};
  TempDir tmp;
  std::string src = tmp.file("src");
  std::string deep = src + "/Deep dir one/Second Level/third level with a long name";
  ASSERT_EQ(sh("mkdir -p '" + deep + "' '" + src + "/wide'"), 0);
  for (int i = 0; i < 120; ++i)
    std::ofstream(src + "/wide/File number " + std::to_string(i) + ".txt")
        << std::string(i * 37, 'w');
  std::ofstream(deep + "/a.bin") << std::string(70000, 'a');
  std::ofstream(src + "/empty.txt");
  std::ofstream(src + "/UPPER.TXT") << "x";
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    std::string img = tmp.file(std::string("v") + f.mkfs[3] + ".img");
    ASSERT_TRUE(make_fat_image(img, f.kb, f.mkfs));
    ASSERT_EQ(sh("mcopy -s -i '" + img + "' '" + src + "'/* ::/"), 0);
    ASSERT_TRUE(fsck_clean(img));
    auto vol = open_volume(img);
    ASSERT_TRUE(vol);
    EXPECT_EQ(vol->check(), "");
    pc::fat::Found found;
    EXPECT_EQ(vol->create_file("\\NEW.TXT", 0, found), Status::kOk) << vol->write_refusal();
    // The first writer holds the image: a second volume on it may read, not write.
    auto other = open_volume(img);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->create_file("\\OTHER.TXT", 0, found), Status::kWriteProtected);
    EXPECT_NE(other->write_refusal().find("locked by another program"), std::string::npos)
        << other->write_refusal();
    EXPECT_TRUE(other->read_only());
    other.reset();
    vol.reset();
    EXPECT_TRUE(fsck_clean(img));
  }
}

}  // namespace
