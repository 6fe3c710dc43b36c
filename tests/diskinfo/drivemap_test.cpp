// The drive map built from the virtual PC's DOS tables: floppies, partitions
// of a whole-disk image, host directories, and the SUBST, RAM disk, network
// and CD-ROM drives of a machine file; the Windows-present rule for the drive
// data tables; the device-driver marks; dostobios and the map window.
#include "diskinfo/drivemap.h"

#include <cstring>
#include <string>
#include <vector>

#include "frame/exit_path.h"
#include "frame/system_probe.h"
#include "pc/bios_disk.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/term/frontend.h"
#include "pc_dos/fixture.h"
#include "windows/fixture.h"

namespace {

using dostest::quote;
using dostest::run;

class DriveMap : public dostest::Machine {
 protected:
  void SetUp() override {
    diskinfo::reset_drivemap();
    frame::reset_profile();
    pc::set_machine(pc::MachineConfig{});
  }
  void TearDown() override {
    pc::set_machine(pc::MachineConfig{});
    frame::reset_profile();
    dostest::Machine::TearDown();
  }

  // A whole-disk image with a primary FAT16 and FAT12 partition and a logical
  // FAT16 drive in an extended partition.
  std::string disk_image() {
    std::string img = dir_ / "disk.img";
    std::string layout = dir_ / "layout";
    dostest::write_file(layout,
                        "label: dos\nunit: sectors\n\n"
                        "1 : start=2048, size=40960, type=6, bootable\n"
                        "2 : start=43008, size=8192, type=1\n"
                        "3 : start=51200, size=100000, type=5\n"
                        "5 : start=53248, size=60000, type=e\n");
    EXPECT_EQ(run("truncate -s 100M " + quote(img)).status, 0);
    EXPECT_EQ(run("sfdisk -q " + quote(img) + " < " + quote(layout)).status, 0);
    EXPECT_EQ(run("mkfs.fat -F 16 --offset 2048 -h 2048 " + quote(img) + " 20480").status, 0);
    EXPECT_EQ(run("mkfs.fat -F 12 --offset 43008 -h 43008 " + quote(img) + " 4096").status, 0);
    EXPECT_EQ(run("mkfs.fat -F 16 --offset 53248 -h 53248 " + quote(img) + " 30000").status, 0);
    return img;
  }
  std::string floppy_image() {
    std::string img = dir_ / "floppy.img";
    EXPECT_EQ(run("mkfs.fat -C " + quote(img) + " 1440").status, 0);
    return img;
  }
  std::string host_dir(const std::string& name) {
    std::string d = dir_ / name;
    dostest::write_file(d + "/FILE.TXT", "data");
    return d;
  }
  void machine_file(const std::string& text) {
    std::string path = dir_ / "machine.txt";
    dostest::write_file(path, text);
    pc::MachineConfig config;
    std::string error;
    ASSERT_TRUE(pc::load_machine_file(path, config, error)) << error;
    pc::set_machine(config);
  }

  static const diskinfo::DriveMapEntry* entry(char letter) {
    for (int i = 0; i <= diskinfo::lastmapped; ++i)
      if (diskinfo::drivemap[i].dosdrive == letter - 'A') return &diskinfo::drivemap[i];
    return nullptr;
  }
  static std::string letters() {
    std::string s;
    for (int i = 0; i < diskinfo::mappedcount(); ++i)
      s += char('A' + diskinfo::drivemap[i].dosdrive);
    return s;
  }
};

TEST_F(DriveMap, EveryKindOfDriveIsDescribedAndTiedToItsBiosDrive) {
  std::string fl = floppy_image(), disk = disk_image(), host = host_dir("host");
  std::string ram = host_dir("ram"), net = host_dir("net"), cd = host_dir("cd");
  machine_file(
      "drive = K: subst C:\\\n"
      "drive = R: ramdisk " +
      ram +
      "\n"
      "drive = N: network " +
      net +
      "\n"
      "drive = S: cdrom " +
      cd + "\n");
  ASSERT_TRUE(mount({{0, fl, false}, {0, disk, false}, {0, host, false}}));
  diskinfo::mapdrives();

  // A: floppy, C: D: F: partitions of the disk, E: host, K: R: S:, T: program.
  EXPECT_EQ(letters(), "ACDEFKRST");
  EXPECT_EQ(diskinfo::mappedcount(), 9);
  EXPECT_EQ(diskinfo::lastmapped, 8);
  EXPECT_EQ(diskinfo::LASTDRIVE, 'T' - 'A');

  struct Case {
    char letter;
    uint8_t bios;
    uint8_t removable;
    uint8_t status;
    const char* description;
  };
  const Case cases[] = {
      {'A', 0x00, 0, diskinfo::kStatusLocal, "Floppy disk 1"},
      {'C', 0x80, 1, diskinfo::kStatusLocal, "Hard disk 1"},
      {'D', 0x80, 1, diskinfo::kStatusLocal, "Hard disk 1"},
      {'E', 0xFF, 1, diskinfo::kStatusLocal, "Port-2 hard disk"},
      {'F', 0x80, 1, diskinfo::kStatusLocal, "Hard disk 1"},
      {'K', 0x80, 1, diskinfo::kStatusSubst, "Hard disk 1"},
      {'R', 0xFF, 1, diskinfo::kStatusLocal, "RAM disk"},
      {'S', 0xFF, 0, diskinfo::kStatusRemote, "CD/Rom"},
  };
  for (const Case& c : cases) {
    const diskinfo::DriveMapEntry* e = entry(c.letter);
    ASSERT_NE(e, nullptr) << c.letter;
    EXPECT_EQ(e->biosdrive, c.bios) << c.letter;
    EXPECT_EQ(e->removable, c.removable) << c.letter;
    EXPECT_EQ(e->status, c.status) << c.letter;
    EXPECT_STREQ(e->description, c.description) << c.letter;
    EXPECT_EQ(diskinfo::dostobios(c.letter - 'A'), c.bios) << c.letter;
  }
  // Local drives carry the physical bit and their CDS path.
  EXPECT_EQ(entry('C')->cdsflags & 0xF000, 0x4000);
  EXPECT_EQ(std::string(entry('C')->cdspath).substr(0, 3), "C:\\");
  // SUBST: the substituted bit and the device of the drive it stands for.
  EXPECT_TRUE(entry('K')->cdsflags & diskinfo::kCdsSubst);
  EXPECT_FALSE(entry('K')->deviceaddress.null());
  EXPECT_EQ(entry('K')->deviceaddress, entry('C')->deviceaddress);
  // CD-ROM: remote with the CD bit, no DPB.
  EXPECT_TRUE(entry('S')->deviceaddress.null());
  EXPECT_TRUE(entry('S')->cdsflags & diskinfo::kCdsCdrom);
  // The network drive fails IOCTL 4408h and no BIOS read is seen: absent.
  EXPECT_EQ(entry('N'), nullptr);
  EXPECT_EQ(diskinfo::dostobios('N' - 'A'), diskinfo::kNotMapped);
  EXPECT_EQ(diskinfo::dostobios('B' - 'A'), diskinfo::kNotMapped);
  EXPECT_NE(diskinfo::dostobios('B' - 'A'), diskinfo::kNoBiosDrive);
  // Empty entries after the mapped ones.
  EXPECT_EQ(diskinfo::drivemap[9].dosdrive, diskinfo::kEmptyDosDrive);
}

TEST_F(DriveMap, NetworkDriveIsFilledButNotMapped) {
  std::string net = host_dir("net");
  machine_file("drive = N: network " + net + "\n");
  ASSERT_TRUE(mount({{0, host_dir("c"), false}}));
  diskinfo::builddevicetable();
  diskinfo::DriveMapEntry e;
  ASSERT_TRUE(diskinfo::filldriveentry('N' - 'A', e));  // IOCTL 4409h answers
  EXPECT_EQ(e.biosdrive, diskinfo::kNoBiosDrive);
  EXPECT_EQ(e.removable, 2);
  EXPECT_STREQ(e.description, "Remote/Network");
  EXPECT_EQ(e.cdsflags & 0xC000, 0xC000);
  // A letter with nothing behind it does not exist for IOCTL 4409h.
  EXPECT_FALSE(diskinfo::filldriveentry('Q' - 'A', e));
  EXPECT_EQ(e.description[0], 0);
}

// The drive data table of INT 2Fh 0803h names the BIOS drive unless Windows
// is present; then the INT 13h probe of one read decides.
TEST_F(DriveMap, DriveDataTableIsIgnoredWhileWindowsIsPresent) {
  std::string disk = disk_image();
  ASSERT_TRUE(mount({{0, disk, false}}));
  // Point C:'s table at BIOS drive 85h so the two sources disagree.
  pc::FarPtr t = pc::dos::drive_data_tables();
  bool found = false;
  for (int n = 0; !t.null() && t.off != 0xFFFF && n < 64; ++n, t = pc::mem::peekfar(t)) {
    if (pc::mem::peek8(t + 5) == 2) {
      pc::mem::poke8(t + 4, 0x85);
      found = true;
      break;
    }
  }
  ASSERT_TRUE(found) << "no drive data table for C:";
  EXPECT_EQ(diskinfo::probebiosdrive(2), 0x85);
  frame::profile.windowspresent = 1;
  EXPECT_EQ(diskinfo::probebiosdrive(2), 0x80);
}

// The probe's hook passes every call on and is gone after the probe.
namespace hookcheck {
int calls = 0;
void counter(const pc::bios::Int13Call&) {
  ++calls;
}
}  // namespace hookcheck

TEST_F(DriveMap, ProbeHookChainsToThePreviousHookAndIsRemovedAfterwards) {
  std::string disk = disk_image();
  ASSERT_TRUE(mount({{0, disk, false}, {0, host_dir("h"), false}}));
  frame::profile.windowspresent = 1;
  hookcheck::calls = 0;
  pc::bios::Int13Hook old = pc::bios::set_int13_hook(&hookcheck::counter);
  EXPECT_EQ(diskinfo::probebiosdrive(2), 0x80);
  EXPECT_GT(hookcheck::calls, 0);
  // A host directory has no BIOS disk: no read is seen.
  int before = hookcheck::calls;
  EXPECT_EQ(diskinfo::probebiosdrive(4), diskinfo::kNoBiosDrive);
  EXPECT_EQ(hookcheck::calls, before);
  EXPECT_EQ(pc::bios::set_int13_hook(old), &hookcheck::counter);
}

// A block driver is marked when its unit count exceeds every count before it
// in the chain; a drive whose driver is marked is "Device" driven.
TEST_F(DriveMap, DeviceTableMarksBlockDriversByRisingUnitCounts) {
  ASSERT_TRUE(mount({{0, host_dir("c"), false}}));
  diskinfo::builddevicetable();
  const auto& d = diskinfo::devicedrivers;
  ASSERT_FALSE(d[0].header.null());
  EXPECT_EQ(std::memcmp(d[0].name, "NUL     ", 8), 0);
  int used = 0;
  uint8_t largest = 0;
  while (used < diskinfo::kDeviceDriverEntries && !d[used].header.null()) {
    const auto& e = d[used];
    bool block = !(e.attributes & 0x8000);
    if (block && e.name[0] > largest) {
      EXPECT_EQ(e.mark, e.name[0]) << used;
      largest = e.name[0];
    } else {
      EXPECT_EQ(e.mark, 0) << used;
    }
    ++used;
  }
  EXPECT_GT(largest, 0) << "no block driver in the chain";
  EXPECT_TRUE(d[used].header.null());

  // A compression driver of 200 units placed first leaves the later block
  // drivers unmarked, so the drives they serve become "SoftWare" driven.
  diskinfo::mapdrives();
  EXPECT_EQ(entry('C')->driven, 1);
  pc::dos::unmount_all();
  machine_file("device = \\xC8DBLSPAC 0000\n");
  ASSERT_TRUE(mount({{0, host_dir("c2"), false}}));
  diskinfo::mapdrives();
  EXPECT_EQ(entry('C')->driven, 0);
}

}  // namespace

namespace {

// A machine with at most one drive: the error window, then the program ends
// through the exit path with exit code 2.
TEST(DriveMapDeathTest, AtMostOneDriveShowsTheErrorAndEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's directory
  dostest::TempDir dir;
  const std::string dump = dir / "screen.txt";
  const std::string script = dir / "script.txt";
  dostest::write_file(script,
                      "expect is unable to find any eligible removable\n"
                      "expect drives.\ndump " +
                          dump + "\nkey enter\n");
  EXPECT_EXIT(
      {
        testwin::start_machine();
        pc::dos::unmount_all();
        diskinfo::reset_drivemap();
        // The person reads the window and presses Enter.
        std::string error;
        if (!pc::term::start_script(script, error)) std::_Exit(90);
        diskinfo::builddrivemap();
        std::_Exit(91);  // not reached: the map ends the program
      },
      ::testing::ExitedWithCode(frame::exitstatus(2)), "");
  std::string text = dostest::read_host(dump);
  for (const char* line : {"Error", "DREXA is unable to find any eligible removable",
                           "media present in the system. A drive map will",
                           "follow this message window. If any drives which",
                           "are listed as removable are JOINED,SUBSTITUTED,",
                           "Or DEVICE Driven change these to obtain eligible", "drives.", "Ok"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
