// Inputs other than FAT volumes and MBR disks, made by their own tools at
// test time: exFAT (mkfs.exfat), ext4 (mkfs.ext4) and GPT disks (sgdisk) are
// named by what they hold when they do not mount; the FAT partitions of a GPT
// disk mount as DISK.img#N, and their tables agree with mtools' mdu on the
// same partition (file by file); a GPT with one damaged header mounts from
// the other one and says so, one with both damaged does not mount.
#include <algorithm>

#include "analysis/analysis_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::Entry;
using antest::sh_quote;

bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// A shell command run in `dir`.
antest::Command in_dir(const fs::path& dir, const std::string& cmd) {
  return antest::run("cd " + sh_quote(dir) + " && " + cmd, dir);
}

antest::Command drexa(const fs::path& dir, const std::string& args) {
  return in_dir(dir, sh_quote(DREXA_BINARY) + " " + args);
}

// A 64 MB GPT disk made by sgdisk: partition 1 (20 MB from sector 2048) and
// 2 (40 MB from sector 43008) of the given type codes.
std::string make_gpt(const fs::path& dir, const fs::path& img, const char* type1,
                     const char* type2) {
  fs::remove(img);
  antest::Command r =
      antest::run("truncate -s 64M " + sh_quote(img) + " && sgdisk -n 1:2048:43007 -t 1:" + type1 +
                      " -n 2:43008:124927 -t 2:" + type2 + " " + sh_quote(img),
                  dir);
  return r.status == 0 ? "" : "sgdisk: " + r.out + r.err;
}

constexpr uint64_t kPart1 = 2048, kPart2 = 43008;

uint64_t sectors_of(uint64_t start) {
  return start == kPart1 ? 40960 : 81920;
}

std::string mkfs_fat_at(const fs::path& dir, const fs::path& img, const std::string& opts,
                        uint64_t start) {
  antest::Command r = antest::run("mkfs.fat " + opts + " --offset " + std::to_string(start) +
                                      " -h " + std::to_string(start) + " " + sh_quote(img) + " " +
                                      std::to_string(sectors_of(start) / 2),
                                  dir);
  return r.status == 0 ? "" : "mkfs.fat: " + r.err;
}

TEST(DiskFormats, InputsThatDoNotMountAreNamedByWhatTheyHold) {
  for (const char* tool : {"mkfs.exfat", "mkfs.ext4", "sgdisk"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/test.sh installs it)";
  antest::TempDir t;
  const fs::path d = t.path();
  ASSERT_EQ(in_dir(d, "truncate -s 8M exfat.img && mkfs.exfat exfat.img").status, 0);
  ASSERT_EQ(in_dir(d, "truncate -s 8M ext4.img && mkfs.ext4 -q -F ext4.img").status, 0);
  ASSERT_EQ(in_dir(d, "truncate -s 1M zeros.img").status, 0);
  // A GPT disk: an EFI System partition with FAT32, a Linux one with nothing.
  ASSERT_EQ(make_gpt(d, d / "gpt.img", "ef00", "8300"), "");
  ASSERT_EQ(mkfs_fat_at(d, d / "gpt.img", "-F 32", kPart1), "");
  // The same with ext4 in partition 2 and no FAT partition at all.
  ASSERT_EQ(make_gpt(d, d / "linux.img", "8300", "8300"), "");
  ASSERT_EQ(
      in_dir(d, "mkfs.ext4 -q -F -E offset=" + std::to_string(kPart2 * 512) + " linux.img 20M")
          .status,
      0);
  // An MBR disk of one Linux partition holding ext4.
  ASSERT_EQ(in_dir(d,
                   "truncate -s 32M mbr.img && printf 'label: dos\\nstart=2048, type=83\\n' "
                   "| sfdisk -q mbr.img && mkfs.ext4 -q -F -E offset=1048576 mbr.img 20M")
                .status,
            0);
  struct Case {
    const char* args;
    const char* message;  // the whole of standard error
  } cases[] = {
      {"exfat.img", "drexa: exfat.img: an exFAT volume (not supported)\n"},
      {"ext4.img", "drexa: ext4.img: an ext4 volume (not supported)\n"},
      {"linux.img",
       "drexa: linux.img: a GPT disk with partitions: 1 Linux filesystem, 2 Linux filesystem "
       "(ext4)\n"},
      {"gpt.img#2",
       "drexa: gpt.img#2: no FAT partition with that number (gpt.img is a GPT disk with "
       "partitions: 1 EFI System (FAT32), 2 Linux filesystem)\n"},
      {"mbr.img", "drexa: mbr.img: an MBR disk with partitions: 1 Linux (ext4)\n"},
      {"zeros.img", "drexa: zeros.img: neither a FAT volume nor a disk with a FAT partition\n"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--list-drives", "--table"}) {
      SCOPED_TRACE(std::string(mode) + " " + c.args);
      antest::Command r = drexa(d, std::string(mode) + " " + c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.message);
    }
  }
}

class GptDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("sgdisk")) GTEST_SKIP() << "sgdisk is not installed (scripts/test.sh installs it)";
    img_ = t_.path() / "disk.img";
    ASSERT_EQ(make_gpt(t_.path(), img_, "0700", "ef00"), "");
    ASSERT_EQ(mkfs_fat_at(t_.path(), img_, "-F 16 -s 4 -n FIRST", kPart1), "");
    ASSERT_EQ(mkfs_fat_at(t_.path(), img_, "-F 32 -s 1 -n SECOND", kPart2), "");
    ASSERT_EQ(antest::fill_image(t_.path(), target(kPart1), trees_[0]), "");
    ASSERT_EQ(antest::fill_image(t_.path(), target(kPart2), trees_[1]), "");
  }
  std::string target(uint64_t start) const {
    return img_.string() + "@@" + std::to_string(start * 512);
  }
  // The clusters of the tree's files as mdu -a counts them on the partition,
  // file by file. (mdu's own totals count directories unlike each other on
  // FAT16 and FAT32: a FAT32 root directory's cluster is in them.)
  uint64_t mdu_files(uint64_t start, const std::vector<Entry>& tree) {
    antest::Command r = antest::run("mdu -a -i " + sh_quote(target(start)) + " ::", t_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    uint64_t sum = 0;
    std::size_t found = 0;
    for (const Entry& e : tree) {
      if (e.size < 0) continue;
      std::string key = "::/" + e.path + " ";
      std::size_t at = r.out.find(key);
      EXPECT_NE(at, std::string::npos) << key << " in " << r.out;
      if (at == std::string::npos) continue;
      sum += std::strtoull(r.out.c_str() + at + key.size(), nullptr, 10);
      ++found;
    }
    EXPECT_GT(found, 0u);
    return sum;
  }
  // Flips one byte of the disk.
  void damage(const fs::path& img, uint64_t offset) {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(std::streamoff(offset));
    char c = 0;
    f.get(c);
    f.seekp(std::streamoff(offset));
    f.put(char(c ^ 0x5A));
  }

  antest::TempDir t_;
  fs::path img_;
  const std::vector<Entry> trees_[2] = {
      {{"A.TXT", 100, ""}, {"B.BIN", 5000, ""}, {"SUB", -1, ""}, {"SUB/C.BIN", 20000, ""}},
      {{"X", -1, ""}, {"X/Y", -1, ""}, {"X/Y/Z.DAT", 70000, ""}, {"ONE.TXT", 1, ""}}};
};

TEST_F(GptDisk, BothFatPartitionsMountAndTheirTablesAgreeWithMdu) {
  antest::Command list = drexa(t_.path(), "--list-drives disk.img");
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  EXPECT_NE(list.out.find("C: fixed 80 20971520 FIRST FAT16 disk.img#1\n"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("D: fixed 80 41943040 SECOND FAT32 disk.img#2\n"), std::string::npos)
      << list.out;

  const std::string disk = sh_quote(img_);
  struct Case {
    std::string args;
    uint64_t start;
    const std::vector<Entry>* tree;
    uint64_t cluster;
    uint64_t limit;
  } cases[] = {
      {"--drive C: " + disk, kPart1, &trees_[0], 2048, 65524},
      {"--drive D: " + disk, kPart2, &trees_[1], 512, 268435445},
      {sh_quote(img_.string() + "#2"), kPart2, &trees_[1], 512, 268435445},  // alone, at C:
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    antest::Command cmd;
    antest::Json j = antest::table_json(t_.path(), c.args, &cmd);
    ASSERT_EQ(cmd.status, 0) << cmd.err;
    EXPECT_EQ(j["cluster_bytes"].u64(), c.cluster);
    EXPECT_EQ(j["limit_clusters"].u64(), c.limit);
    antest::Expected x = antest::expected_rows(*c.tree);
    EXPECT_EQ(j["files"].u64(), x.files);
    const antest::Json* current = nullptr;
    for (const antest::Json& r : j["rows"].items)
      if (r["current"].b) current = &r;
    ASSERT_NE(current, nullptr);
    // The table adds one cluster for each directory to the files' clusters.
    EXPECT_EQ((*current)["clusters"].u64(), mdu_files(c.start, *c.tree) + x.directories);
  }
  // Looking wrote nothing: both partitions stay as mtools left them.
  antest::Command dump = antest::run("sgdisk -v " + sh_quote(img_), t_.path());
  EXPECT_NE(dump.out.find("No problems found"), std::string::npos) << dump.out;
  for (uint64_t start : {kPart1, kPart2}) {
    fs::path alone = t_.path() / "part.img";
    antest::run("dd if=" + sh_quote(img_) + " of=" + sh_quote(alone) + " bs=512 skip=" +
                    std::to_string(start) + " count=" + std::to_string(sectors_of(start)) +
                    " status=none",
                t_.path());
    EXPECT_EQ(antest::run("fsck.fat -n " + sh_quote(alone), t_.path()).status, 0) << start;
  }
}

TEST_F(GptDisk, OneDamagedHeaderMountsFromTheOtherAndBothDamagedDoNot) {
  const uint64_t disk_bytes = 64ull << 20;
  // Byte 60 lies in the disk GUID, which the header's CRC covers; the
  // primary header is LBA 1, the backup the last LBA.
  const uint64_t primary = 512 + 60, backup = disk_bytes - 512 + 60;
  struct Case {
    const char* what;
    std::vector<uint64_t> offsets;
    int status;
    const char* err;  // a part of standard error
  } cases[] = {
      {"primary", {primary}, 0, "disk.img: The primary GPT table is corrupt"},
      {"backup", {backup}, 0, "disk.img: The backup GPT table is corrupt"},
      {"entries", {1024 + 40}, 0, "disk.img: The primary GPT table is corrupt"},
      {"both", {primary, backup}, 2, "disk.img: a GPT disk whose GPT headers both fail"},
  };
  const std::string pristine = antest::run("md5sum " + sh_quote(img_), t_.path()).out;
  fs::copy_file(img_, t_.path() / "good.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(t_.path() / "good.img", img_, fs::copy_options::overwrite_existing);
    for (uint64_t o : c.offsets) damage(img_, o);
    const std::string damaged = antest::run("md5sum " + sh_quote(img_), t_.path()).out;
    ASSERT_NE(damaged, pristine);
    antest::Command r = drexa(t_.path(), "--list-drives disk.img");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("C: fixed 80 20971520 FIRST FAT16 disk.img#1\n"), std::string::npos);
      EXPECT_NE(r.out.find("D: fixed 80 41943040 SECOND FAT32 disk.img#2\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.out, "");
    }
    // Reading never repairs: the damage is still there afterwards.
    EXPECT_EQ(antest::run("md5sum " + sh_quote(img_), t_.path()).out, damaged);
  }
}

}  // namespace
