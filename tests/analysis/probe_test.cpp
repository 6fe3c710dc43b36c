// The compressed-drive probe and the free-space figure on drives mounted in
// this process (images made by mkfs.fat), and the texts of the DOS extended
// error window.
#include <string>

#include "analysis_fixture.h"
#include "frame/handlers.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "util/diskfree.h"
#include "util/doserror.h"

namespace {

namespace fs = std::filesystem;

// The mounted drives belong to the process, not to this object. A test that mounts a second image
// must unmount the first, and TearDown() clears whatever is left, also after a failed ASSERT, so
// the next test starts with no drives.
class Probe : public ::testing::Test {
 protected:
  void mount(const fs::path& image, bool read_only = false) {
    std::string error;
    // The directory for the program drive has to exist before mounting. Only C: is given by the
    // caller; the tests address it as drive 2, counting from A: as 0.
    fs::create_directories(dir_.path() / "prog");
    ASSERT_TRUE(pc::dos::mount_drives({{'C', image.string(), read_only}},
                                      (dir_.path() / "prog").string(), error))
        << error;
  }
  void TearDown() override { pc::dos::unmount_all(); }
  // The path is the same on every call, so a second image replaces the first. Unmount before
  // calling it again.
  fs::path image(const std::string& mkfs, int kib, const std::vector<antest::Entry>& tree) {
    fs::path p = dir_.path() / "v.img";
    // EXPECT, not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(antest::make_image(dir_.path(), p, mkfs, kib, tree), "");
    return p;
  }
  antest::TempDir dir_;
};

TEST_F(Probe, PlainDriveIsNotCompressedAndTheProbeFileIsGone) {
  fs::path img = image("-F 16 -s 4", 20000, {{"A.TXT", 10, ""}});
  mount(img);
  // The free space is taken before and after the probe. Equal values show that the clusters of the
  // probe file were given back and not merely its name removed.
  uint32_t before = util::getdrivefree(2);
  EXPECT_GT(before, 0u);
  EXPECT_EQ(util::probecompressed(2), util::kProbePlain);
  EXPECT_EQ(util::getdrivefree(2), before);
  // The drive is released first, so that the outside tools read the image while this process no
  // longer has it mounted.
  pc::dos::unmount_all();
  antest::Command dir = antest::run("mdir -a -i " + antest::sh_quote(img) + " ::/", dir_.path());
  EXPECT_EQ(dir.out.find("$$$"), std::string::npos) << dir.out;
  EXPECT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(img), dir_.path()).status, 0);
}

TEST_F(Probe, MarksInTheBootSectorAnswerCompressedWithoutAWrite) {
  // The first two marks are written by mkfs.fat as volume labels. The third needs a patch of the
  // OEM name, since the label alone is not what that case is about.
  for (const char* mkfs :
       {"-F 16 -s 4 -n COMPRESSED", "-F 16 -s 4 -n STACKER", "-F 16 -s 4 -M 0xF8 -n MSDBL"}) {
    fs::path img = image(mkfs, 20000, {{"A.TXT", 10, ""}});
    if (std::string(mkfs).find("MSDBL") != std::string::npos) {
      // The OEM name: "MSDBL" at offset 3.
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(3);
      f.write("MSDBL6.0", 8);
    }
    mount(img, true);  // read-only: any write attempt would fail the probe the other way
    EXPECT_EQ(util::probecompressed(2), util::kProbeCompressed) << mkfs;
    // The next round writes a new image to the same path, so this mount has to end first.
    pc::dos::unmount_all();
  }
}

TEST_F(Probe, ReadOnlyDriveAnswersPlainQuietly) {
  fs::path img = image("-F 16 -s 4", 20000, {{"A.TXT", 10, ""}});
  mount(img, true);
  frame::handlers.diskerrorcount = 0;
  // A drive that refuses the write counts as plain, unlike the full drive in the next test, which
  // cannot be measured.
  EXPECT_EQ(util::probecompressed(2), util::kProbePlain);
  EXPECT_EQ(frame::handlers.silentdiskerror, 0);  // put back as it was
}

TEST_F(Probe, FullDriveIsUnmeasurable) {
  // A floppy-sized FAT12 volume filled to the last cluster.
  fs::path img = image("-F 12 -s 2", 4000, {});
  antest::Command d = antest::run("mdir -i " + antest::sh_quote(img) + " ::/", dir_.path());
  std::size_t at = d.out.find(" bytes free");
  ASSERT_NE(at, std::string::npos) << d.out;
  // The figure is printed in groups separated by blanks, so the digits are collected from the
  // start of the line: "4 061 184 bytes free" gives 4061184. The fill file then gets exactly that
  // size.
  std::size_t start = d.out.rfind('\n', at) + 1;
  std::string digits;
  for (std::size_t i = start; i < at; ++i)
    if (std::isdigit(static_cast<unsigned char>(d.out[i]))) digits += d.out[i];
  antest::run("head -c " + digits + " /dev/zero > " + antest::sh_quote(dir_.path() / "fill") +
                  " && mcopy -i " + antest::sh_quote(img) + " " +
                  antest::sh_quote(dir_.path() / "fill") + " ::/FILL.BIN",
              dir_.path());
  mount(img);
  // Checks the precondition: if a cluster were still free, the answer of the probe below would say
  // nothing about a full drive.
  ASSERT_EQ(util::getdrivefree(2), 0u);
  EXPECT_EQ(util::probecompressed(2), util::kProbeUnmeasurable);
}

TEST_F(Probe, HostDirectoryIsPlainAndGetsNoProbeFile) {
  fs::path root = dir_.path() / "host";
  fs::create_directories(root);
  std::ofstream(root / "A.TXT") << "x";
  mount(root);
  EXPECT_EQ(util::probecompressed(2), util::kProbePlain);
  // Any second entry in the directory fails here, whatever its name.
  for (auto& e : fs::directory_iterator(root)) EXPECT_EQ(e.path().filename(), "A.TXT");
}

TEST_F(Probe, FreeSpaceOfAMissingDriveIsZero) {
  fs::path img = image("-F 16 -s 4", 20000, {});
  mount(img);
  EXPECT_EQ(util::getdrivefree(16), 0u);  // Q: is not mounted
  // A missing drive reports zero free space just as a full one does, and the probe gives the same
  // answer for both.
  EXPECT_EQ(util::probecompressed(16), util::kProbeUnmeasurable);
}

TEST(DosErrorTexts, TablesByCodeClassAndAction) {
  struct Case {
    uint16_t code;
    const char* text;
  };
  // The texts are compared letter for letter, spelling included. The codes sit at the edges of the
  // reserved ranges, such as 4Fh and 50h, and end with 5Ah, which is 90, so the 91 used below is
  // the next value.
  const Case codes[] = {{0x00, "None."},
                        {0x02, "File not found."},
                        {0x13, "Disk write-protected error."},
                        {0x15, "Drive not ready."},
                        {0x27, "Handle disk full."},
                        {0x28, "Reserved."},
                        {0x31, "Reserved."},
                        {0x37, "Network device no loger exists."},
                        {0x4F, "Reserved."},
                        {0x50, "File allready exists."},
                        {0x59, "Invalid function"},
                        {0x5A, "System component not installed."}};
  char buf[64];
  // All calls share buf, so each result is compared before the next call may overwrite it.
  for (const Case& c : codes) EXPECT_STREQ(util::dos_error_text(c.code, buf), c.text) << c.code;
  EXPECT_STREQ(util::dos_class_text(1, buf), "Out of resoures.");
  EXPECT_STREQ(util::dos_class_text(13, buf), "Unknown error.");
  EXPECT_STREQ(util::dos_action_text(7, buf),
               "Probable hardware configuation error. Correct and retry.");
  EXPECT_STREQ(util::dos_action_text(0, buf), "None.");
  // Beyond the tables: a text that names the value.
  EXPECT_NE(std::string(util::dos_error_text(91, buf)).find("91"), std::string::npos);
  // 14 and 8 each lie one past the highest class and action checked above, 13 and 7.
  EXPECT_NE(std::string(util::dos_class_text(14, buf)).find("14"), std::string::npos);
  EXPECT_NE(std::string(util::dos_action_text(8, buf)).find("8"), std::string::npos);
}

}  // namespace
