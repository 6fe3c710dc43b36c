// The partition chain: the decoding of one table entry (packed CHS fields,
// the clamped type names, the size in megabytes), and the screen of the real
// binary on disk images that sfdisk made, equal to what `sfdisk -d` reports;
// a floppy, a host directory and a superfloppy give their error and warning
// windows.
#include "diskinfo/partition_chain.h"

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "analysis/analysis_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::sh_quote;

// Feeds raw 16-byte table entries straight to the decoder, so odd field values can be tried
// without an image or a run of the binary.
TEST(PartitionEntry, DecodesEveryField) {
  // bytes follows the on-disk order: active flag, start head, sector and cylinder, type, end head,
  // sector and cylinder, then the relative sector and the sector count as little-endian 32-bit
  // numbers. The count 1A 40 06 00 is thus 0006401Ah, or 409626.
  struct Case {
    std::array<uint8_t, 16> bytes;
    uint16_t bps;
    bool active;
    uint8_t starthead;
    uint16_t startsector, startcylinder;
    const char* name;
    uint8_t endhead;
    uint16_t endsector, endcylinder;
    uint32_t relative, sectors, mb;
  };
  // The sector byte lends its top two bits to the cylinder. In the second case C1h gives sector 1
  // and high bits 3, so the cylinder is 3 * 256 + 255 = 1023; the end bytes 41h and 02h give
  // sector 1 and cylinder 1 * 256 + 2 = 258.
  const Case cases[] = {
      // 409,626 sectors of 512 bytes: 200.01 MB, plus 0.6, truncated.
      {{0x80, 1, 1, 0, 0x06, 254, 0xFF, 0xFF, 63, 0, 0, 0, 0x1A, 0x40, 0x06, 0x00},
       512,
       true,
       1,
       1,
       0,
       "BigDos  ",
       254,
       63,
       1023,
       63,
       409626,
       200},
      // Sector byte C1h, cylinder byte FFh: sector 1, cylinder 1023.
      {{0x00, 0, 0xC1, 0xFF, 0x0A, 0, 0x41, 0x02, 0, 0, 0, 0, 0, 8, 0, 0},
       512,
       false,
       0,
       1,
       1023,
       "DM      ",
       0,
       1,
       258,
       0,
       2048,
       1},
      {{0x00, 0, 0, 0, 0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       512,
       false,
       0,
       0,
       0,
       "?       ",
       0,
       0,
       0,
       0,
       0,
       0},
      {{}, 512, false, 0, 0, 0, "Unused  ", 0, 0, 0, 0, 0, 0},
      {{0x00, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       512,
       false,
       0,
       0,
       0,
       "?       ",
       0,
       0,
       0,
       0,
       0,
       0},
      {{0x00, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       512,
       false,
       0,
       0,
       0,
       "Extended",
       0,
       0,
       0,
       0,
       0,
       0},
      // 8 GiB of sectors: the size does not wrap at 4 GiB.
      {{0x00, 0, 0, 0, 0x0C, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0x01},
       512,
       false,
       0,
       0,
       0,
       "GB      ",
       0,
       0,
       0,
       2048,
       16777216,
       8192},
  };
  for (const Case& c : cases) {
    diskinfo::PartitionEntry e = diskinfo::decode_partition(c.bytes.data(), c.bps);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e.active, c.active);
    EXPECT_EQ(e.starthead, c.starthead);
    EXPECT_EQ(e.startsector, c.startsector);
    EXPECT_EQ(e.startcylinder, c.startcylinder);
    // The names are padded to eight characters and the comparison includes the blanks, so a change
    // in padding fails here.
    EXPECT_STREQ(diskinfo::systemtypename(e.type), c.name);
    EXPECT_EQ(e.endhead, c.endhead);
    EXPECT_EQ(e.endsector, c.endsector);
    EXPECT_EQ(e.endcylinder, c.endcylinder);
    EXPECT_EQ(e.relativesectors, c.relative);
    EXPECT_EQ(e.partitionsectors, c.sectors);
    EXPECT_EQ(e.sizemb, c.mb);
  }
  // Type 20 (14h) is among the cases above, so the loop starts at 21. The counter is an int
  // because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int t = 21; t < 256; ++t) EXPECT_STREQ(diskinfo::systemtypename(uint8_t(t)), "?       ");
}

// Runs a private copy of the binary under a key script and picks values off the dumped screen. The
// script, the dump and the disk image have fixed names in the test's directory, so a second run or
// image within one test replaces the first.
class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prog());
    fs::copy_file(DREXA_BINARY, prog() / "drexa");
  }
  fs::path dir() const { return tmp_.path(); }
  fs::path prog() const { return tmp_.path() / "prog"; }

  // Runs the main screen's Partition Chain on the mounts; `steps` from the
  // press of the button on. Returns the screen dumped at "dump".
  std::string screen(const std::string& steps, const std::string& mounts, int* status = nullptr) {
    fs::path dump = dir() / "screen.txt";
    // A test may call this several times; without the removal, a run that wrote no dump would hand
    // back the screen of the run before.
    fs::remove(dump);
    // The text "dump " follows steps directly, so steps has to end with a line break. The Enter
    // after the dump answers whatever window is then open, and Esc leaves the main screen.
    std::ofstream(dir() / "script.txt")
        << "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
           "expect Directory Report\nkey alt+p\n"
        << steps << "dump " << dump.string() << "\nkey enter\n"
        << "key esc\nexpect Thank you for using DREXA.\nkey enter\n";
    auto r = antest::run("cd " + sh_quote(dir()) + " && timeout 60 " + sh_quote(prog() / "drexa") +
                             " --script " + sh_quote(dir() / "script.txt") + " " + mounts,
                         dir());
    if (status) *status = r.status;
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream f(dump);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // The four values after a label on the screen.
  static std::vector<std::string> values(const std::string& text, const std::string& label) {
    // Only the first line that holds the label counts. The words after it are split at blanks, so
    // column widths do not matter, and reading stops at four, one for each table slot. An absent
    // label gives an empty vector.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      auto p = line.find(label);
      if (p == std::string::npos) continue;
      std::string rest = line.substr(p + label.size());
      std::vector<std::string> out;
      std::istringstream words(rest);
      std::string w;
      while (words >> w && out.size() < 4) out.push_back(w);
      return out;
    }
    return {};
  }

  // Builds a partitioned image and formats the given partitions; each pair in formats holds a
  // start sector and the mkfs.fat options. The start is also passed as the hidden sector count, so
  // the boot sector agrees with the partition table.
  std::string make_disk(const std::string& layout, int size_mb,
                        const std::vector<std::pair<uint32_t, std::string>>& formats) {
    fs::path img = dir() / "disk.img";
    // truncate keeps the contents of an existing file, so the old image must go first for the new
    // one to start out as zeros.
    fs::remove(img);
    antest::run("truncate -s " + std::to_string(size_mb) + "M " + sh_quote(img), dir());
    std::ofstream(dir() / "layout") << layout;
    auto r = antest::run("sfdisk -q " + sh_quote(img) + " < " + sh_quote(dir() / "layout"), dir());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [start, args] : formats) {
      r = antest::run("mkfs.fat " + args + " --offset " + std::to_string(start) + " -h " +
                          std::to_string(start) + " " + sh_quote(img),
                      dir());
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return img;
  }

  antest::TempDir tmp_;
};

// The defaults describe an empty slot: sfdisk prints no line for it, and the screen is expected to
// show type 00h, zeros and not active.
struct SfdiskEntry {
  uint64_t start = 0, size = 0;
  unsigned type = 0;
  bool bootable = false;
};

// Returns the four primary slots by position, whatever gaps the table has. Logical drives are
// numbered from 5, so the pattern, which takes only 1 to 4 after "img", skips them along with the
// header lines. It also relies on the image name ending in "img".
std::vector<SfdiskEntry> sfdisk_dump(const fs::path& dir, const std::string& img) {
  auto r = antest::run("sfdisk -d " + sh_quote(img), dir);
  std::vector<SfdiskEntry> out(4);
  std::regex re(R"(img([1-4]) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+)(, bootable)?)");
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, re)) continue;
    SfdiskEntry& e = out[std::size_t(std::stoi(m[1]) - 1)];
    e.start = std::stoull(m[2]);
    e.size = std::stoull(m[3]);
    // sfdisk prints the type in hexadecimal without a prefix, so "c" becomes 12.
    e.type = unsigned(std::stoul(m[4], nullptr, 16));
    e.bootable = m[5].matched;
  }
  return out;
}

// The type names a screen shows for the types used here.
const std::map<unsigned, std::string> kNames = {
    {0x00, "Unused"}, {0x01, "12-bit"}, {0x04, "16-bit"}, {0x05, "Extended"},
    {0x06, "BigDos"}, {0x0b, "DM"},     {0x0c, "GB"},     {0x0e, "?"}};

// Checks the screen against two independent readings of the same image: sfdisk for type, start,
// size and the active flag, and the raw table bytes for the CHS fields.
TEST_F(Chain, ScreenEqualsSfdiskOnDiskImages) {
  struct Disk {
    const char* what;
    const char* layout;
    int size_mb;
    std::vector<std::pair<uint32_t, std::string>> formats;
  };
  // The empty slots, 4 on the first disk and 2 and 4 on the second, show that columns keep their
  // slot numbers. The logical drive 5 lies inside the extended partition and must not appear as a
  // column of its own.
  const Disk disks[] = {
      {"FAT12 active, FAT16, extended with a logical drive, an empty slot",
       "label: dos\nunit: sectors\n\n"
       "1 : start=2048, size=8192, type=1, bootable\n"
       "2 : start=10240, size=40960, type=6\n"
       "3 : start=51200, size=100000, type=5\n"
       "5 : start=53248, size=60000, type=e\n",
       100,
       {{2048, "-F 12 -D 0x80"}, {10240, "-F 16"}, {53248, "-F 16"}}},
      {"FAT32 LBA first and FAT16 small last, slot 2 empty",
       "label: dos\nunit: sectors\n\n"
       "1 : start=2048, size=135168, type=c\n"
       "3 : start=137216, size=16384, type=4, bootable\n",
       80,
       {{2048, "-F 32"}, {137216, "-F 16"}}},
  };
  for (const Disk& d : disks) {
    SCOPED_TRACE(d.what);
    std::string img = make_disk(d.layout, d.size_mb, d.formats);
    auto expect = sfdisk_dump(dir(), img);
    std::string text =
        screen("expect ready to\nkey enter\nexpect Partition Chain Information\n", sh_quote(img));
    // The MBR as the test reads it, for the packed CHS fields.
    std::ifstream f(img, std::ios::binary);
    std::array<uint8_t, 512> mbr{};
    f.read(reinterpret_cast<char*>(mbr.data()), 512);
    auto active = values(text, "Active...........:");
    auto type = values(text, "System Type......:");
    auto rel = values(text, "Relative Sectors.:");
    auto sec = values(text, "Partition Sectors:");
    auto mb = values(text, "Partition Size...:");
    auto sh = values(text, "Starting head....:");
    auto ss = values(text, "Starting Sector..:");
    auto sc = values(text, "Starting Cylinder:");
    auto eh = values(text, "Ending Head......:");
    auto es = values(text, "Ending Sector....:");
    auto ec = values(text, "Ending Cylinder..:");
    // An absent label would leave nothing to index, so the test stops here and prints the screen.
    ASSERT_EQ(active.size(), 4u) << text;
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i + 1);
      const SfdiskEntry& e = expect[i];
      EXPECT_EQ(active[i], e.bootable ? "Yes" : "No");
      // at() throws for a type that kNames lacks, so a layout with a new type needs an entry
      // there.
      EXPECT_EQ(type[i], kNames.at(e.type));
      EXPECT_EQ(rel[i], std::to_string(e.start));
      EXPECT_EQ(sec[i], std::to_string(e.size));
      // Adding 0.6 before truncation rounds up from a fraction of 0.4: 100000 sectors are 48.83
      // MB, which becomes 49.43 and shows as 49, while 8192 sectors are exactly 4 MB and stay 4.
      EXPECT_EQ(mb[i], std::to_string(uint64_t(double(e.size * 512) / 1048576.0 + 0.6)));
      // The table starts at byte 446 of the MBR with 16 bytes for each slot, so the third slot is
      // at 446 + 32 = 478.
      const uint8_t* p = mbr.data() + 446 + 16 * i;
      EXPECT_EQ(sh[i], std::to_string(p[1]));
      EXPECT_EQ(ss[i], std::to_string(p[2] & 63));
      EXPECT_EQ(sc[i], std::to_string((p[2] >> 6) * 256 + p[3]));
      EXPECT_EQ(eh[i], std::to_string(p[5]));
      EXPECT_EQ(es[i], std::to_string(p[6] & 63));
      EXPECT_EQ(ec[i], std::to_string((p[6] >> 6) * 256 + p[7]));
    }
  }
}

// A GPT disk: its FAT partition mounts, and the screen shows the table DOS
// would read in the first sector, the protective MBR: one entry of type EEh
// from sector 1 over the rest of the disk, the other three unused.
TEST_F(Chain, GptDiskShowsItsProtectiveMbr) {
  if (std::system("command -v sgdisk >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "sgdisk is not installed (scripts/test.sh installs it)";
  fs::path img = dir() / "gpt.img";
  auto r = antest::run("truncate -s 40M " + sh_quote(img) + " && sgdisk -n 1:2048:43007 -t 1:0700 " +
                           sh_quote(img) + " && mkfs.fat -F 16 --offset 2048 -h 2048 " +
                           sh_quote(img) + " 20480",
                       dir());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string text =
      screen("expect ready to\nkey enter\nexpect Partition Chain Information\n", sh_quote(img));
  const uint64_t disk_sectors = 40 * 2048;
  const std::vector<std::string> unused = {"Unused", "Unused", "Unused"};
  auto type = values(text, "System Type......:");
  ASSERT_EQ(type.size(), 4u) << text;
  EXPECT_EQ(type[0], "?");  // EEh is past the names of the table
  EXPECT_EQ(std::vector<std::string>(type.begin() + 1, type.end()), unused);
  EXPECT_EQ(values(text, "Active...........:"),
            (std::vector<std::string>{"No", "No", "No", "No"}));
  EXPECT_EQ(values(text, "Relative Sectors.:")[0], "1");
  EXPECT_EQ(values(text, "Partition Sectors:")[0], std::to_string(disk_sectors - 1));
  // The MBR as the test reads it holds that entry.
  std::ifstream f(img, std::ios::binary);
  std::array<uint8_t, 512> mbr{};
  f.read(reinterpret_cast<char*>(mbr.data()), 512);
  EXPECT_EQ(mbr[446 + 4], 0xEE);
}

TEST_F(Chain, FloppyIsNotAFixedDisk) {
  fs::path img = dir() / "floppy.img";
  ASSERT_EQ(antest::run("mkfs.fat -C " + sh_quote(img) + " 1440", dir()).status, 0);
  // The floppy gets the same "ready to" prompt as a hard disk; the error replaces the table only
  // after it is confirmed.
  std::string text = screen("expect ready to\nkey enter\nexpect Error\n", sh_quote(img) + " -H");
  EXPECT_NE(text.find("Drive A: is not a fixed disk."), std::string::npos) << text;
}

TEST_F(Chain, HostDirectoryAndSuperfloppyWarnThenFailTheBiosRead) {
  fs::path host = dir() / "host";
  fs::create_directories(host);
  fs::path sf = dir() / "super.img";
  ASSERT_EQ(antest::run("mkfs.fat -C -F 16 " + sh_quote(sf) + " 20000", dir()).status, 0);
  // Each mount is run alone, so both come up as C: and have to give the same windows.
  for (const fs::path& m : {host, sf}) {
    SCOPED_TRACE(m.string());
    // Return ends the screen at the warning.
    std::string text = screen("expect Warning\n", sh_quote(m));
    // No step here answers the warning: the Enter that screen() sends after the dump does so,
    // taking the preselected Return. The second run needs the Right key first to reach Continue.
    EXPECT_NE(text.find("Drive C: is enabled thru the secondary port,"), std::string::npos) << text;
    EXPECT_NE(text.find("Do you want to continue?"), std::string::npos) << text;
    // Continue takes the BIOS drive from the boot sector (80h), which has no disk.
    text =
        screen("expect Warning\nkey right\nkey enter\nexpect ready to\nkey enter\nexpect Error\n",
               sh_quote(m));
    EXPECT_NE(text.find("Unable to interpret partition information"), std::string::npos) << text;
    // The number in brackets is the BIOS drive in hexadecimal, which shows that the value from the
    // boot sector was the one used for the read.
    EXPECT_NE(text.find("from drive C: (80)"), std::string::npos) << text;
  }
}

}  // namespace
