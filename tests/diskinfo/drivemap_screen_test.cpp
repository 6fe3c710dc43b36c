// The drive map window of the real binary: -D12 shows it after the map is
// built and before the main screen, one line per mapped drive with the
// specified columns, the letters of the table entries, LASTDRIVE and the
// number of mapped drives.
#include <fstream>
#include <regex>
#include <sstream>

#include "analysis/analysis_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::sh_quote;

// GoogleTest builds a new fixture for each test, so each one gets its own temporary directory and
// its own copy of the binary. The copy sits in prog with nothing beside it, which fits the missing
// .INI warning that the script waits for.
class MapScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prog());
    fs::copy_file(DREXA_BINARY, prog() / "drexa");
  }
  fs::path dir() const { return tmp_.path(); }
  fs::path prog() const { return tmp_.path() / "prog"; }

  // Writes a key script, runs the copied binary with it and returns the text dumped while the map
  // was up. The script expects the map between the .INI warning and the main screen, so the order
  // of its lines is itself part of the check. args goes into the shell command as it is, so
  // callers quote their paths.
  std::string map_screen(const std::string& args) {
    fs::path dump = dir() / "map.txt";
    std::ofstream(dir() / "script.txt")
        << "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
           "expect Drive Map\ndump "
        << dump.string() << "\nkey enter\n"
        << "expect Directory Report\nkey esc\nexpect Thank you for using DREXA.\nkey enter\n";
    // timeout ends a hung run after 60 seconds with a nonzero status, which the check below
    // reports.
    auto r = antest::run("cd " + sh_quote(dir()) + " && timeout 60 " + sh_quote(prog() / "drexa") +
                             " --script " + sh_quote(dir() / "script.txt") + " " + args + " -D12",
                         dir());
    // ASSERT_ macros need a void function, so a failed run still goes on to read the dump; a dump
    // that is absent reads as an empty string.
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream f(dump);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  antest::TempDir tmp_;
};

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

TEST_F(MapScreen, ThreeDrivesWithTheirColumnsBeforeTheMainScreen) {
  fs::path fl = dir() / "floppy.img", sf = dir() / "super.img";
  ASSERT_EQ(antest::run("mkfs.fat -C " + sh_quote(fl) + " 1440", dir()).status, 0);
  ASSERT_EQ(antest::run("mkfs.fat -C -F 16 " + sh_quote(sf) + " 20000", dir()).status, 0);
  std::string t = map_screen(sh_quote(fl) + " " + sh_quote(sf));
  EXPECT_TRUE(has(t, "DD  BD  SD  FLGS  REM  D-ADDRESS  STATUS  DRIVEN    DESCRIPTION")) << t;
  EXPECT_TRUE(has(t, std::string(65, '='))) << t;
  // A: the floppy (BIOS 00h, removable), C: the superfloppy and D: the
  // program's directory (no BIOS disk behind them, fixed).
  std::regex a(
      R"(A:  00  00  4000  Yes  [0-9A-F]{4}:[0-9A-F]{4}  Local   (Device  |SoftWare)  Floppy disk 1)");
  std::regex c(
      R"(C:  FF  00  4000  No   [0-9A-F]{4}:[0-9A-F]{4}  Local   (Device  |SoftWare)  Port-2 hard disk)");
  std::regex d(R"(D:  FF  00  4000  No   [0-9A-F]{4}:[0-9A-F]{4}  Local   )");
  EXPECT_TRUE(std::regex_search(t, a)) << t;
  EXPECT_TRUE(std::regex_search(t, c)) << t;
  EXPECT_TRUE(std::regex_search(t, d)) << t;
  // 3 letters and 23 carets make 26 characters, one for each table entry, with the unmapped
  // entries at the end.
  EXPECT_TRUE(has(t, "ACD" + std::string(23, '^'))) << t;
  EXPECT_TRUE(has(t, "LASTDRIVE........: D:")) << t;
  EXPECT_TRUE(has(t, "MAPPED DRIVES....: 3")) << t;
}

TEST_F(MapScreen, MachineFileDrivesAreDescribed) {
  fs::path disk = dir() / "disk.img", ram = dir() / "ram", net = dir() / "net";
  fs::create_directories(ram);
  fs::create_directories(net);
  std::ofstream(ram / "R.TXT") << "r";
  // 40000 sectors of 512 bytes are 20000 blocks of 1 KiB, so the file system exactly fills the
  // partition that starts at sector 2048.
  ASSERT_EQ(antest::run(
                "truncate -s 40M " + sh_quote(disk) +
                    " && printf 'label: dos\\n1 : start=2048, size=40000, type=6\\n' | sfdisk -q " +
                    sh_quote(disk) + " && mkfs.fat -F 16 --offset 2048 -h 2048 " + sh_quote(disk) +
                    " 20000",
                dir())
                .status,
            0);
  std::ofstream(dir() / "pc.machine") << "drive = K: subst C:\\\n"
                                      << "drive = R: ramdisk " << ram.string() << "\n"
                                      << "drive = N: network " << net.string() << "\n";
  std::string t = map_screen("--machine " + sh_quote(dir() / "pc.machine") + " " + sh_quote(disk));
  // The dot does not match a line break, so each pattern has to be met within a single drive's
  // line.
  EXPECT_TRUE(std::regex_search(t, std::regex(R"(C:  80  00  4000  No   .*Local   .*Hard disk 1)")))
      << t;
  // K: shows the BIOS drive and description of C:, but its flags are 5000 instead of 4000: the
  // SUBST bit 1000h is added.
  EXPECT_TRUE(std::regex_search(t, std::regex(R"(K:  80  00  5000  No   .*SubSt   .*Hard disk 1)")))
      << t;
  EXPECT_TRUE(std::regex_search(t, std::regex(R"(R:  FF  00  4000  No   .*Local   .*RAM disk)")))
      << t;
  EXPECT_FALSE(has(t, "N:  ")) << t;                  // the network drive is not mapped
  EXPECT_TRUE(has(t, "LASTDRIVE........: S:")) << t;  // the program drive follows R:
  EXPECT_TRUE(has(t, "MAPPED DRIVES....: 5")) << t;
}

}  // namespace
