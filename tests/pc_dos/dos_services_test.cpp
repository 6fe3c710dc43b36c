// DOS services over FAT images: writes checked by fsck.fat and mtype, the
// critical-error dispatch, INT 25h and the INT 13h hook, and DOS's tables.
#include <algorithm>
#include <random>

#include "pc/bios_disk.h"
#include "pc/dos/dos_tables.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "pc_dos/fixture.h"

namespace {

using namespace dostest;

// Drives the emulated DOS services over images built by mkfs.fat, sfdisk and mtools and over host
// directories, then checks the results with tools outside the program or by walking DOS's tables
// in emulated memory. A test prepares its image, mounts it, installs the recorder it needs, makes
// its calls, and unmounts before an outside tool checks what was written, because the unmount is
// what flushes the volume. The critical-error handler and the INT 13h hook are plain functions, so
// what they see lands in these globals, which are emptied before each test and between steps that
// count calls.
std::vector<pc::dos::CriticalError> g_faults;
// The answer given to the next fault. A test changes it between calls to steer DOS down the Retry
// or Ignore path; SetUp puts it back to Fail.
pc::dos::CriticalAnswer g_answer = pc::dos::CriticalAnswer::kFail;
// The fault is stored before the answer is returned, so an operation that is retried leaves one
// entry for each time the handler was asked.
pc::dos::CriticalAnswer record_fault(const pc::dos::CriticalError& e) {
  g_faults.push_back(e);
  return g_answer;
}

std::vector<pc::bios::Int13Call> g_calls;
// Copies the registers of the call, so a test can check which unit and which sector address a DOS
// read turned into.
void record_int13(const pc::bios::Int13Call& c) {
  g_calls.push_back(c);
}

class DosServices : public Machine {
 protected:
  // The globals outlive a test object, so faults, calls or an answer left by one test would
  // otherwise spoil the counts of the next.
  void SetUp() override {
    g_faults.clear();
    g_calls.clear();
    g_answer = pc::dos::CriticalAnswer::kFail;
  }
  // The size is in KB, so the default gives 16 MB or 32768 sectors. With -C mkfs.fat creates the
  // image file itself and refuses one that exists, so the name must be new in the test's
  // directory.
  std::string fat16(const std::string& name, const std::string& size_kb = "16384") {
    std::string img = dir_ / name;
    auto r = run("mkfs.fat -F 16 -n WRITES -C " + quote(img) + " " + size_kb);
    EXPECT_EQ(r.status, 0) << r.out;
    return img;
  }
  // The path uses forward slashes from the root, as in "/WORK/KEPT.DAT"; the "::" put before it is
  // mtools' name for the image given with -i.
  std::string mtype(const std::string& img, const std::string& path) {
    auto r = run("mtype -i " + quote(img) + " " + quote("::" + path));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // With -n fsck.fat repairs nothing and its exit status is 0 only when it finds no error. Unmount
  // first, or it may see a volume whose last changes are not yet in the image.
  void fsck_clean(const std::string& img) {
    auto r = run("fsck.fat -n " + quote(img));
    EXPECT_EQ(r.status, 0) << r.out;
  }
};

// The generator's sequence is fixed by the C++ standard, so the same length and seed give the same
// text again. Tests use this to rebuild the expected contents instead of keeping them.
std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char('A' + g() % 26);
  return s;
}

TEST_F(DosServices, WritesOnFatKeepTheVolumeCleanAndReadBackInMtools) {
  std::string img = fat16("w.img");
  ASSERT_TRUE(mount({{'C', img, false}}));
  // This string is kept as a model of the file: the edits made through DOS are repeated on it
  // further down, and mtype's output must equal it.
  std::string big = pattern(100000, 7);
  ASSERT_TRUE(dos_write("C:\\DRREPORT.TXT", big));
  ASSERT_EQ(pc::dos::make_directory("C:\\WORK"), pc::dos::kOk);
  ASSERT_TRUE(dos_write("C:\\WORK\\DREXA.$$$", pattern(5000, 8)));
  ASSERT_TRUE(dos_write("C:\\WORK\\GONE.TMP", "x"));
  EXPECT_EQ(pc::dos::remove("C:\\WORK\\GONE.TMP"), pc::dos::kOk);
  EXPECT_EQ(pc::dos::rename("C:\\WORK\\DREXA.$$$", "C:\\WORK\\KEPT.DAT"), pc::dos::kOk);
  // Overwrite in the middle and append through seek.
  auto h = pc::dos::open("C:\\DRREPORT.TXT", pc::dos::kOpenReadWrite);
  ASSERT_EQ(h.error, pc::dos::kOk);
  ASSERT_EQ(pc::dos::seek(h.handle, 50000, pc::dos::kSeekSet).position, 50000u);
  const uint8_t mid[] = {'M', 'I', 'D'};
  EXPECT_EQ(pc::dos::write(h.handle, mid).count, 3u);
  // The end is still at 100000, which shows that the three bytes written at 50000 replaced old
  // ones and did not lengthen the file. The next write appends and makes it 100003 bytes.
  ASSERT_EQ(pc::dos::seek(h.handle, 0, pc::dos::kSeekEnd).position, 100000u);
  EXPECT_EQ(pc::dos::write(h.handle, mid).count, 3u);
  EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk);
  // 5701h on FAT: the stamp is kept at close, after the writes' own stamps.
  h = pc::dos::open("C:\\WORK\\KEPT.DAT", pc::dos::kOpenReadWrite);
  ASSERT_EQ(h.error, pc::dos::kOk);
  // A fresh handle stands at position 0, so this replaces the first three bytes of the 5000; the
  // expected text below is therefore "MID" plus the pattern from its fourth letter on.
  EXPECT_EQ(pc::dos::write(h.handle, mid).count, 3u);
  // DOS packs a time as hour, minute and half seconds, and a date as years since 1980, month and
  // day. So 9, 8, 7 is 09:08:14, and 30, 2, 3 is 2010-02-03, the date mdir must print below.
  const uint16_t t = uint16_t(9 << 11 | 8 << 5 | 7), d = uint16_t(30 << 9 | 2 << 5 | 3);
  ASSERT_EQ(pc::dos::set_file_time(h.handle, t, d), pc::dos::kOk);
  EXPECT_EQ(pc::dos::get_file_time(h.handle).time, t);
  EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk);
  pc::dos::FindRecord rec;
  ASSERT_EQ(pc::dos::findfirst("C:\\WORK\\KEPT.DAT", 0, rec), pc::dos::kOk);
  EXPECT_EQ(rec.time(), t);
  EXPECT_EQ(rec.date(), d);
  h = pc::dos::open("C:\\WORK\\KEPT.DAT", pc::dos::kOpenRead);
  EXPECT_EQ(pc::dos::get_file_time(h.handle).date, d);
  // The handle was opened for reading, so the write is refused although the mount itself is
  // writable.
  EXPECT_EQ(pc::dos::write(h.handle, mid).error, pc::dos::kAccessDenied);
  EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk);
  // The first close released the handle, so a second one must report it as invalid and not succeed
  // quietly.
  EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kInvalidHandle);
  big.replace(50000, 3, "MID");
  big += "MID";
  pc::dos::unmount_all();  // flushes the volume
  fsck_clean(img);
  EXPECT_EQ(mtype(img, "/DRREPORT.TXT"), big);
  EXPECT_EQ(mtype(img, "/WORK/KEPT.DAT"), "MID" + pattern(5000, 8).substr(3));
  auto listing = run("mdir -i " + quote(img) + " ::/WORK/KEPT.DAT");
  EXPECT_NE(listing.out.find("2010-02-03"), std::string::npos) << listing.out;
  EXPECT_NE(run("mtype -i " + quote(img) + " ::/WORK/GONE.TMP").status, 0);
}

TEST_F(DosServices, EmptyFloppyDriveFaultsNotReadyThroughTheHandler) {
  // A letter of 0 lets the mount choose. A host directory does not become a floppy, so A: stays a
  // drive with no disk in it.
  ASSERT_TRUE(mount({{0, dir_.path(), false}}));
  pc::dos::set_critical_handler(record_fault);
  pc::dos::FindRecord rec;
  EXPECT_EQ(pc::dos::findfirst("A:\\*.*", 0xEF, rec), pc::dos::kNotReady);
  ASSERT_EQ(g_faults.size(), 1u);
  EXPECT_EQ(g_faults[0].drive0, 0);
  EXPECT_EQ(g_faults[0].code, 2);
  EXPECT_FALSE(g_faults[0].writing);
  EXPECT_TRUE(g_faults[0].disk);
  auto x = pc::dos::get_extended_error();
  EXPECT_EQ(x.code, pc::dos::kNotReady);
  EXPECT_EQ(x.error_class, 2);
  EXPECT_EQ(x.locus, 2);
  // The drive number counts from 1 here, unlike the zero-based drive0 in the fault record, so 1 is
  // A: again. Failure shows as 0xFFFF sectors per cluster, and the call has asked the handler once
  // more.
  EXPECT_EQ(pc::dos::get_disk_free(1).sectors_per_cluster, 0xFFFF);
  EXPECT_EQ(g_faults.size(), 2u);
  EXPECT_EQ(pc::dos::create("A:\\X.TXT", 0).error, pc::dos::kNotReady);
  ASSERT_EQ(g_faults.size(), 3u);
  // A create is reported as a writing fault, where the search above was reported as a reading one.
  EXPECT_TRUE(g_faults[2].writing);
  // Retry asks again, up to a bound, then fails; Ignore keeps the device's
  // code with the class of "fail on INT 24".
  g_answer = pc::dos::CriticalAnswer::kRetry;
  g_faults.clear();
  EXPECT_EQ(pc::dos::open("A:\\X.TXT", 0).error, pc::dos::kNotReady);
  // The handler is asked four times and says Retry each time; then the open gives up with the
  // device's error. Without that bound a handler that keeps answering Retry would hang the
  // program.
  EXPECT_EQ(g_faults.size(), 4u);
  g_answer = pc::dos::CriticalAnswer::kIgnore;
  EXPECT_EQ(pc::dos::open("A:\\X.TXT", 0).error, pc::dos::kNotReady);
  EXPECT_EQ(pc::dos::get_extended_error().code, pc::dos::kNotReady);
  EXPECT_EQ(pc::dos::get_extended_error().error_class, 13);
  // INT 25h does not call the handler; the BIOS sees drive 00h.
  g_faults.clear();
  pc::bios::set_int13_hook(record_int13);
  std::array<uint8_t, 512> sector{};
  auto r = pc::dos::absolute_read(0, 0, 1, sector, true);
  EXPECT_TRUE(r.carry);
  // The high byte is the BIOS status, 80h as INT 13h itself returns it below; the low byte is the
  // code 2 that the critical-error handler was given above.
  EXPECT_EQ(r.ax, 0x8002);
  EXPECT_TRUE(g_faults.empty());
  // How often the BIOS read is tried is left open here, so the test asks for at least one call and
  // looks at the first.
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls[0].ah, 0x02);
  EXPECT_EQ(g_calls[0].dl, 0x00);
  EXPECT_TRUE(pc::bios::read_sectors(0x00, 0, 0, 1, 1, sector).carry);
  EXPECT_EQ(pc::bios::read_sectors(0x00, 0, 0, 1, 1, sector).ah, 0x80);
  // IOCTL: A: is removable and local.
  EXPECT_EQ(pc::dos::ioctl_removable(1).value, 0);
  EXPECT_FALSE(pc::dos::ioctl_remote(1).carry);
  // Bit 1000h marks a remote drive. It is clear for the floppy and set for the network drive N: in
  // the machine file test.
  EXPECT_EQ(pc::dos::ioctl_remote(1).value & 0x1000, 0);
  EXPECT_TRUE(pc::dos::ioctl_remote(26).carry);  // Z: does not exist
}

TEST_F(DosServices, ReadOnlyMountsFailWritesWithWriteProtect) {
  // 40000 KB are 80000 sectors, more than a 16-bit sector number can reach, which the INT 25h
  // checks at the end of this test need. The default size would be too small for them.
  std::string img = fat16("ro.img", "40000");
  write_file(dir_ / "host.txt", pattern(777, 5));
  ASSERT_EQ(run("mcopy -i " + quote(img) + " " + quote(dir_ / "host.txt") + " ::/HOST.TXT").status,
            0);
  run("mkdir -p " + quote(dir_ / "hostro"));
  write_file(dir_ / "hostro/KEEP.TXT", "keep");
  ASSERT_TRUE(mount({{'C', img, true}, {'D', dir_ / "hostro", true}}));
  pc::dos::set_critical_handler(record_fault);
  // The calls run while the array is being filled, from top to bottom, so the handler must already
  // be set. Each must raise exactly one fault, which is why g_faults[i] belongs to cases[i].
  struct Case {
    const char* what;
    pc::dos::Error got;
  } cases[] = {
      {"create C:", pc::dos::create("C:\\NEW.TXT", 0).error},
      {"open C: for writing", pc::dos::open("C:\\HOST.TXT", pc::dos::kOpenWrite).error},
      {"delete C:", pc::dos::remove("C:\\HOST.TXT")},
      {"mkdir C:", pc::dos::make_directory("C:\\DIR")},
      {"create D:", pc::dos::create("D:\\NEW.TXT", 0).error},
      {"delete D:", pc::dos::remove("D:\\KEEP.TXT")},
  };
  ASSERT_EQ(g_faults.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].got, pc::dos::kWriteProtect) << cases[i].what;
    EXPECT_EQ(g_faults[i].code, 0) << cases[i].what;
    EXPECT_TRUE(g_faults[i].writing) << cases[i].what;
  }
  // The extended error is 0x13 plus the handler's code: 0x13 + 0 for write protect. It stems from
  // the last case, the delete on D:, so a host directory reports the same error as an image.
  EXPECT_EQ(pc::dos::get_extended_error().code, 0x13);
  EXPECT_EQ(pc::dos::get_extended_error().error_class, 11);
  EXPECT_EQ(read_host(dir_ / "hostro/KEEP.TXT"), "keep");
  EXPECT_EQ(dos_read("C:\\HOST.TXT"), pattern(777, 5));
  // The classic INT 25h form cannot address a volume of more than 65,535
  // sectors; the packet form can.
  std::array<uint8_t, 512> sector{};
  // Drive 2 is C:. Both forms ask for sector 0, so the first fails because of the size of the
  // volume and not because of the sector it names.
  auto classic = pc::dos::absolute_read(2, 0, 1, sector, false);
  EXPECT_TRUE(classic.carry);
  EXPECT_EQ(classic.ax, 0x0207);
  EXPECT_FALSE(pc::dos::absolute_read(2, 0, 1, sector, true).carry);
  // Offset 21 of a FAT boot sector is the media byte, F8h for a fixed disk. The buffer began as
  // zeros, so this shows that the sector arrived.
  EXPECT_EQ(sector[21], 0xF8);
  pc::dos::unmount_all();
  fsck_clean(img);
}

TEST_F(DosServices, ReadsPastTheEndFail) {
  // A volume whose image was cut short: the file's clusters are gone.
  std::string img = dir_ / "cut.img";
  ASSERT_EQ(run("mkfs.fat -C " + quote(img) + " 4000").status, 0);
  // The file takes about 2930 KB, more than the 2000 KB left after the cut, so part of it is lost
  // wherever its clusters lie. The FAT and the root directory are at the front and survive, so the
  // open still works.
  write_file(dir_ / "b3.bin", pattern(3000000, 3));
  ASSERT_EQ(run("mcopy -i " + quote(img) + " " + quote(dir_ / "b3.bin") + " ::/B3.BIN").status, 0);
  ASSERT_EQ(run("truncate -s 2000K " + quote(img)).status, 0);
  ASSERT_TRUE(mount({{'C', img, true}}));
  pc::dos::set_critical_handler(record_fault);
  auto h = pc::dos::open("C:\\B3.BIN", pc::dos::kOpenRead);
  ASSERT_EQ(h.error, pc::dos::kOk);
  std::vector<uint8_t> buf(3000000);
  auto r = pc::dos::read(h.handle, buf);
  EXPECT_EQ(r.error, pc::dos::kSectorNotFound);
  // The whole file is asked for in one read, and the first missing sector ends it: one fault, not
  // one for each sector that is gone.
  ASSERT_EQ(g_faults.size(), 1u);
  EXPECT_EQ(g_faults[0].code, 8);
  EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk);
  // INT 25h past the volume's end; and a read past a file's end gives 0 bytes.
  std::array<uint8_t, 512> sector{};
  // The boot sector still promises 4000 KB, or sectors 0 to 7999, while the image now ends after
  // 4000 sectors. So 7999 is inside the volume but has no data behind it, and 8000 below is
  // outside the volume.
  auto a = pc::dos::absolute_read(2, 7999, 1, sector, false);
  EXPECT_TRUE(a.carry);
  EXPECT_EQ(a.ax, 0x0408);
  a = pc::dos::absolute_read(2, 8000, 1, sector, false);
  EXPECT_TRUE(a.carry);
  EXPECT_FALSE(pc::dos::absolute_read(2, 0, 1, sector, false).carry);
  EXPECT_EQ(sector[510], 0x55);
}

TEST_F(DosServices, PartitionReadsGoThroughTheBiosDiskWithItsDrive) {
  std::string img = dir_ / "disk.img";
  ASSERT_EQ(run("truncate -s 32M " + quote(img)).status, 0);
  ASSERT_EQ(run("printf 'label: dos\\nstart=2048, size=20480, type=6\\nstart=22528, type=6\\n' | "
                "sfdisk -q " +
                quote(img))
                .status,
            0);
  // The offset is in sectors and the size in KB. The first partition has 20480 sectors, or 10240
  // KB, and ends where the second starts, at 22528; the second has the other 43008 of the disk's
  // 65536 sectors, or 21504 KB.
  ASSERT_EQ(run("mkfs.fat -F 16 --offset 2048 " + quote(img) + " 10240").status, 0);
  ASSERT_EQ(run("mkfs.fat -F 16 --offset 22528 " + quote(img) + " 21504").status, 0);
  std::string flop = dir_ / "f.img";
  ASSERT_EQ(run("mkfs.fat -C " + quote(flop) + " 1440").status, 0);
  // No letters are given: the floppy becomes A: although it comes second, the two partitions
  // become C: and D:, and the host directory E:.
  ASSERT_TRUE(mount({{0, img, false}, {0, flop, false}, {0, dir_ / "prog", false}}));
  EXPECT_EQ(pc::dos::get_default_drive(), 2);  // the disk's first partition
  pc::bios::set_int13_hook(record_int13);
  // INT 25h counts sectors from the start of the volume, so sector 0 of D: must reach the disk as
  // sector 22528. E: is a host directory with no BIOS unit, yet it still answers with a boot
  // sector.
  struct Case {
    int drive0;
    int dl;  // -1: no BIOS read expected
    uint32_t lba;
  } cases[] = {{0, 0x00, 0}, {2, 0x80, 2048}, {3, 0x80, 22528}, {4, -1, 0}};
  for (const auto& c : cases) {
    g_calls.clear();
    std::array<uint8_t, 512> sector{};
    auto r = pc::dos::absolute_read(c.drive0, 0, 1, sector, true);
    EXPECT_FALSE(r.carry) << c.drive0;
    EXPECT_EQ(sector[510], 0x55);
    if (c.dl < 0) {
      EXPECT_TRUE(g_calls.empty()) << c.drive0;
      continue;
    }
    ASSERT_EQ(g_calls.size(), 1u) << c.drive0;
    EXPECT_EQ(g_calls[0].ah, 0x02);
    EXPECT_EQ(g_calls[0].dl, c.dl);
    auto params = pc::bios::get_drive_params(uint8_t(c.dl));
    ASSERT_FALSE(params.carry);
    // INT 13h splits a 10-bit cylinder: CH has the low eight bits and the top two bits of CL are
    // bits 8 and 9. With CL = 41h, (41h & C0h) << 2 adds 256 to CH. The low six bits of CL are the
    // sector, counted from 1, hence the - 1 below.
    uint32_t cyl = g_calls[0].ch | (g_calls[0].cl & 0xC0) << 2;
    uint32_t lba =
        (cyl * params.heads + g_calls[0].dh) * params.sectors + (g_calls[0].cl & 0x3F) - 1;
    EXPECT_EQ(lba, c.lba) << c.drive0;
  }
  // INT 13h 02h reads the MBR by CHS.
  std::array<uint8_t, 512> mbr{};
  auto s = pc::bios::read_sectors(0x80, 0, 0, 1, 1, mbr);
  EXPECT_FALSE(s.carry);
  EXPECT_EQ(s.ah, 0);
  // The partition table starts at byte 446 of the MBR and the type is byte 4 of an entry; 06 is
  // the type given to sfdisk above.
  EXPECT_EQ(mbr[446 + 4], 0x06);
  EXPECT_EQ(pc::bios::read_sectors(0x81, 0, 0, 1, 1, mbr).carry, true);  // no second disk
  EXPECT_EQ(pc::bios::read_sectors(0x02, 0, 0, 1, 1, mbr).carry, true);  // DOS number as unit
  pc::bios::set_int13_hook(nullptr);

  // The tables: CDS, DPBs, drive data tables, the device chain.
  pc::FarPtr lol = pc::dos::list_of_lists();
  pc::FarPtr cds = pc::mem::peekfar(lol + 0x16);
  int count = pc::mem::peek8(lol + 0x21);
  EXPECT_EQ(count, 6);  // LASTDRIVE: F:, the program drive
  // The array has an entry for B: too, since the directory structures are indexed by letter, 88
  // bytes apiece. There is no second floppy, so B: has zero flags and a null DPB pointer, and the
  // DPB checks are skipped for it.
  struct Drive {
    int drive0;
    uint16_t flags;
    bool dpb;
  } drives[] = {{0, 0x4000, true}, {1, 0, false},     {2, 0x4000, true},
                {3, 0x4000, true}, {4, 0x4000, true}, {5, 0x4000, true}};
  for (const auto& d : drives) {
    pc::FarPtr e = cds + uint32_t(88 * d.drive0);
    EXPECT_EQ(pc::mem::peek16(e + 0x43), d.flags) << d.drive0;
    pc::FarPtr dpb = pc::mem::peekfar(e + 0x45);
    EXPECT_EQ(!dpb.null(), d.dpb) << d.drive0;
    if (!d.dpb) continue;
    EXPECT_EQ(pc::mem::peek8(dpb), d.drive0);
    EXPECT_EQ(pc::mem::peek8(dpb + 0x08), 2);  // FATs
    pc::FarPtr dev = pc::mem::peekfar(dpb + 0x13);
    EXPECT_EQ(pc::mem::peek16(dev + 4) & 0x8000, 0);  // a block driver
    EXPECT_EQ(pc::mem::peek8(e + 0), 'A' + d.drive0);
  }
  // Pairs of drive number and BIOS unit, in chain order. Each table starts with a far pointer to
  // the next, and offset FFFFh ends the chain. The host drives E: and F: are absent, as no BIOS
  // unit stands behind them.
  std::vector<std::pair<int, int>> ddt;
  for (pc::FarPtr t = pc::dos::drive_data_tables(); !t.null() && t.off != 0xFFFF;
       t = pc::mem::peekfar(t))
    ddt.push_back({pc::mem::peek8(t + 5), pc::mem::peek8(t + 4)});
  EXPECT_EQ(ddt, (std::vector<std::pair<int, int>>{{0, 0x00}, {2, 0x80}, {3, 0x80}}));
}

TEST_F(DosServices, MachineFileDrivesAndProgramsReachTheTables) {
  pc::MachineConfig mc;
  mc.resident_programs = {"SHARE", "WIN386", "vmm32"};
  // The second name is split into two literals because a hex escape takes every hex digit that
  // follows it: joined, "\x05DB" would be read as one number. The split keeps it a byte 05h and
  // seven letters, which fill the eight-byte name field.
  mc.device_drivers = {{"IFS$HLP$", 0x8000},
                       {"\x05"
                        "DBLSPAC",
                        0x0000}};
  run("mkdir -p " + quote(dir_ / "net") + " " + quote(dir_ / "ram") + " " + quote(dir_ / "c/DOS"));
  write_file(dir_ / "c/DOS/FORMAT.COM", "format");
  mc.extra_drives = {{'E', "subst", "C:\\DOS", ""},
                     {'N', "network", "", dir_ / "net"},
                     {'R', "ramdisk", "", dir_ / "ram"},
                     {'Q', "cdrom", "", ""}};
  // The configuration has to be set before the mount, which builds the drives and tables from it.
  // Setting the default one straight afterwards keeps it from leaking into later tests; what is
  // mounted stays as it is.
  pc::set_machine(mc);
  ASSERT_TRUE(mount({{0, dir_ / "c", false}}));
  pc::set_machine(pc::MachineConfig{});
  EXPECT_EQ(dos_read("E:\\FORMAT.COM"), "format");
  // E: is rooted at C:\DOS: its ".." never climbs above it.
  EXPECT_NE(pc::dos::open("E:\\..\\DOS\\FORMAT.COM", 0).error, pc::dos::kOk);
  pc::dos::set_default_drive(4);
  ASSERT_EQ(pc::dos::change_directory("\\"), pc::dos::kOk);
  // The current directory comes without a leading backslash, so a root is the empty string. E:
  // must not show the DOS directory it stands for on C:.
  EXPECT_EQ(pc::dos::current_directory(4), "");
  EXPECT_EQ(dos_read("FORMAT.COM"), "format");
  pc::FarPtr lol = pc::dos::list_of_lists();
  pc::FarPtr cds = pc::mem::peekfar(lol + 0x16);
  auto flags = [&](int d) { return pc::mem::peek16(cds + uint32_t(88 * d) + 0x43); };
  auto dpb_of = [&](int d) { return pc::mem::peekfar(cds + uint32_t(88 * d) + 0x45); };
  EXPECT_EQ(flags(4), 0x5000);
  EXPECT_EQ(dpb_of(4), dpb_of(2));  // the SUBST drive carries C:'s DPB
  // Q: has this bit too, as C080h contains 8000h, so the bit alone does not tell a network drive
  // from a CD-ROM. The removable-media call below does: it fails for N: and answers for Q:.
  EXPECT_EQ(flags('N' - 'A') & 0x8000, 0x8000);
  EXPECT_EQ(flags('Q' - 'A'), 0xC080);
  EXPECT_EQ(pc::mem::peek8(dpb_of('R' - 'A') + 8), 1);  // one FAT: a RAM disk
  EXPECT_EQ(pc::dos::ioctl_remote('N' - 'A' + 1).value, 0x1000);
  EXPECT_TRUE(pc::dos::ioctl_removable('N' - 'A' + 1).carry);
  EXPECT_FALSE(pc::dos::ioctl_removable('Q' - 'A' + 1).carry);
  // The memory chain as the program walks it: self-owned blocks by name.
  std::vector<std::string> owners;
  // The word just below the list of lists is the segment of the first memory block. The loop is
  // bounded so that a damaged chain ends the test instead of hanging it.
  uint16_t seg = pc::mem::peek16(pc::FarPtr{lol.seg, uint16_t(lol.off - 2)});
  for (int i = 0; i < 1000; ++i) {
    pc::FarPtr m{seg, 0};
    // A block's memory starts one paragraph after its header, so an owner equal to seg + 1 means
    // the block belongs to the program loaded in it. Other blocks, such as those a program merely
    // allocated, are passed over.
    if (pc::mem::peek16(m + 1) == seg + 1) {
      std::string n;
      for (uint32_t k = 0; k < 8 && pc::mem::peek8(m + 8 + k); ++k)
        n += char(pc::mem::peek8(m + 8 + k));
      owners.push_back(n);
    }
    if (pc::mem::peek8(m) != 'M') break;
    // The next header follows the block's paragraphs and its own one: a header at 1000h with size
    // 20h leads to 1021h. The loop stops before this step at the last block, so seg still names
    // that block for the checks below.
    seg = uint16_t(seg + pc::mem::peek16(m + 3) + 1);
  }
  EXPECT_EQ(owners, (std::vector<std::string>{"COMMAND", "SHARE", "WIN386", "vmm32", "DREXA"}));
  EXPECT_EQ(pc::mem::peek8(pc::FarPtr{seg, 0}), 'Z');
  // There are 64 paragraphs in a KB, so the last block must end exactly at 640 KB, segment A000h,
  // with no gap or overlap in the chain.
  EXPECT_EQ(uint32_t(seg) + pc::mem::peek16(pc::FarPtr{seg, 3}) + 1, 640u * 64);
  // The device chain from NUL.
  std::vector<std::string> names;
  // NUL's header lies inside the list of lists, so the chain starts here without a pointer to
  // follow. Names are read at their full eight bytes, being padded with spaces and not ended by a
  // zero.
  pc::FarPtr h = lol + 0x22;
  for (int i = 0; i < 100; ++i) {
    std::string n;
    for (uint32_t k = 0; k < 8; ++k) n += char(pc::mem::peek8(h + 10 + k));
    names.push_back(n);
    pc::FarPtr next = pc::mem::peekfar(h);
    if (next.off == 0xFFFF) break;
    h = next;
  }
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(names[0], "NUL     ");
  EXPECT_EQ(names[1], "IFS$HLP$");
  EXPECT_EQ(names[2],
            "\x05"
            "DBLSPAC");
  EXPECT_NE(std::find(names.begin(), names.end(), "CON     "), names.end());
}

}  // namespace

namespace {

using namespace dostest;

// A directory whose entry points back at the root: it is listed, but a path
// through it leads back onto itself and is not found, so a walk of the tree
// ends at once instead of looping.
TEST_F(DosServices, DirectoryPointingAtTheRootIsNotEnteredAgain) {
  std::string img = dir_ / "loop.img";
  ASSERT_EQ(run("mkfs.fat -F 12 -C " + quote(img) + " 1440").status, 0);
  ASSERT_EQ(run("mmd -i " + quote(img) + " ::/LOOP").status, 0);
  write_file(dir_ / "f.txt", "in the root");
  ASSERT_EQ(run("mcopy -i " + quote(img) + " " + quote(dir_ / "f.txt") + " ::/F.TXT").status, 0);
  // The root region of a 1.44 MB FAT12 volume starts at sector 19; LOOP is
  // its first entry. Cluster 0 in a directory entry means the root.
  std::string bytes = read_host(img);
  // Makes sure the entry about to be patched really is LOOP; the two bytes at offset 26 of a
  // directory entry are its first cluster.
  ASSERT_EQ(bytes.substr(19 * 512, 11), "LOOP       ");
  bytes[19 * 512 + 26] = 0;
  bytes[19 * 512 + 27] = 0;
  write_file(img, bytes);
  ASSERT_TRUE(mount({{'C', img, true}}));
  std::vector<WalkEntry> walked;
  walk("C:", "", walked);
  // The walk descends into what it finds, so two entries mean that LOOP was listed once and
  // nothing was found below it.
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0].path, "\\LOOP");
  EXPECT_EQ(walked[1].path, "\\F.TXT");
  pc::dos::FindRecord rec;
  EXPECT_EQ(pc::dos::findfirst("C:\\LOOP\\*.*", 0x37, rec), pc::dos::kPathNotFound);
  std::string deep = "C:";
  for (int i = 0; i < 20; ++i) deep += "\\LOOP";
  EXPECT_EQ(pc::dos::findfirst((deep + "\\*.*").c_str(), 0x37, rec), pc::dos::kPathNotFound);
  EXPECT_EQ(pc::dos::change_directory("C:\\LOOP"), pc::dos::kPathNotFound);
}

// A search below an entry found: on a FAT volume the subdirectory is listed
// from its parent's entry (a record may be searched into in place), a file or
// an entry leading back up is no directory to search, and a host drive
// leaves it to a search by the path.
TEST_F(DosServices, SearchBelowAFoundEntryListsThatSubdirectory) {
  std::string img = dir_ / "below.img";
  ASSERT_EQ(run("mkfs.fat -F 16 -C " + quote(img) + " 20000").status, 0);
  write_file(dir_ / "f.txt", "twelve bytes");
  // In these commands % stands for the image and $ for the host file. The directories come first
  // because the later copies go into SUB.
  for (const char* cmd : {"mmd -i % ::/SUB ::/SUB/INNER ::/UP", "mcopy -i % $ ::/F.TXT",
                          "mcopy -i % $ ::/SUB/X.TXT", "mcopy -i % $ ::/SUB/Y.DAT"}) {
    std::string c = cmd;
    c.replace(c.find('%'), 1, quote(img));
    if (auto at = c.find('$'); at != std::string::npos) c.replace(at, 1, quote(dir_ / "f.txt"));
    ASSERT_EQ(run(c).status, 0) << c;
  }
  // UP's entry in the root points back at the root (cluster 0).
  std::string bytes = read_host(img);
  // The name is padded to 11 bytes and followed by the attribute 10h of a directory, so the search
  // matches UP's directory entry and not the same letters elsewhere.
  std::size_t up = bytes.find("UP         \x10");
  ASSERT_NE(up, std::string::npos);
  bytes[up + 26] = bytes[up + 27] = 0;
  write_file(img, bytes);
  const std::string host_dir = dir_ / "host";
  ASSERT_EQ(run("mkdir -p " + quote(host_dir + "/HSUB")).status, 0);
  write_file(host_dir + "/HSUB/H.TXT", "h");
  ASSERT_TRUE(mount({{'C', img, true}, {'D', host_dir, true}}));

  // Returns in the middle of the search, so the record still describes the entry that matched;
  // that is what a search below it starts from.
  auto found = [](const char* path, const char* name, pc::dos::FindRecord& rec) {
    for (auto e = pc::dos::findfirst(path, 0x37, rec); e == pc::dos::kOk;
         e = pc::dos::findnext(rec))
      if (std::string(rec.name()) == name) return true;
    return false;
  };
  // Takes the record by value, so the caller's can be used again, and passes it as both source and
  // result to cover the in-place case. The final check tells a search that ran out, even with no
  // match, from one that failed.
  auto names_below = [](pc::dos::FindRecord rec, const char* pattern) {
    std::vector<std::string> out;
    auto e = pc::dos::findfirst_below(rec, pattern, 0x37, rec);
    for (; e == pc::dos::kOk; e = pc::dos::findnext(rec)) out.push_back(rec.name());
    EXPECT_EQ(e, pc::dos::kNoMoreFiles) << pattern;
    return out;
  };
  pc::dos::FindRecord sub, file, back, host;
  ASSERT_TRUE(found("C:\\*.*", "SUB", sub));
  EXPECT_EQ(names_below(sub, "*.*"),
            (std::vector<std::string>{".", "..", "INNER", "X.TXT", "Y.DAT"}));
  EXPECT_EQ(names_below(sub, "*.DAT"), (std::vector<std::string>{"Y.DAT"}));
  EXPECT_TRUE(names_below(sub, "*.BAK").empty());
  // One level further, from a record a search below gave.
  pc::dos::FindRecord inner;
  ASSERT_EQ(pc::dos::findfirst_below(sub, "INNER", 0x37, inner), pc::dos::kOk);
  EXPECT_EQ(names_below(inner, "*.*"), (std::vector<std::string>{".", ".."}));

  pc::dos::FindRecord rec;
  ASSERT_TRUE(found("C:\\*.*", "F.TXT", file));
  EXPECT_EQ(pc::dos::findfirst_below(file, "*.*", 0x37, rec), pc::dos::kPathNotFound);
  ASSERT_TRUE(found("C:\\*.*", "UP", back));
  EXPECT_EQ(pc::dos::findfirst_below(back, "*.*", 0x37, rec), pc::dos::kPathNotFound);
  // The pattern must be a single name: a backslash in it is refused, so going deeper takes one
  // search for each level.
  EXPECT_EQ(pc::dos::findfirst_below(sub, "A\\B", 0x37, rec), pc::dos::kPathNotFound);
  ASSERT_TRUE(found("D:\\*.*", "HSUB", host));
  EXPECT_EQ(pc::dos::findfirst_below(host, "*.*", 0x37, rec), pc::dos::kInvalidFunction);
}

// Paths far beyond DOS's 64 characters, on a FAT32 volume and on a host
// tree: find first/next, open, create, delete and the current directory all
// take them, and the volume stays clean with the new file readable by mtools.
TEST_F(DosServices, DeepPathsReachEveryServiceOnFatAndHost) {
  constexpr int kDepth = 30;
  std::vector<std::string> levels;  // "\\LEVEL.N01", "\\LEVEL.N01\\LEVEL.N02", ...
  std::string dos;
  for (int i = 1; i <= kDepth; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "DEEPLEVL.N%02d", i);
    dos += std::string("\\") + name;
    levels.push_back(dos);
  }
  // A level adds 13 characters with its backslash, so 30 levels make 390.
  ASSERT_GT(dos.size(), 300u);

  std::string img = dir_ / "deep.img";
  ASSERT_EQ(run("mkfs.fat -F 32 -C " + quote(img) + " 40000").status, 0);
  std::string mmd = "mmd -i " + quote(img);
  // Parents come before their children in the one command, as mmd needs the parent directory to
  // exist.
  for (const std::string& l : levels) {
    std::string m = l;
    std::replace(m.begin(), m.end(), '\\', '/');
    mmd += " " + quote("::" + m);
  }
  ASSERT_EQ(run(mmd).status, 0);
  write_file(dir_ / "in.txt", "at the bottom");
  std::string bottom = levels.back();
  std::replace(bottom.begin(), bottom.end(), '\\', '/');
  ASSERT_EQ(run("mcopy -i " + quote(img) + " " + quote(dir_ / "in.txt") + " " +
                quote("::" + bottom + "/IN.TXT"))
                .status,
            0);
  std::string host = dir_ / "host";
  std::string host_bottom = host;
  for (int i = 1; i <= kDepth; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/DEEPLEVL.N%02d", i);
    host_bottom += name;
  }
  write_file(host_bottom + "/IN.TXT", "at the bottom");
  ASSERT_TRUE(mount({{'C', img, false}, {'D', host, false}}));

  for (char drive : {'C', 'D'}) {
    SCOPED_TRACE(std::string(1, drive) + ":");
    std::string root = std::string(1, drive) + ":";
    pc::dos::FindRecord rec;
    ASSERT_EQ(pc::dos::findfirst((root + dos + "\\*.*").c_str(), 0x37, rec), pc::dos::kOk);
    std::vector<std::string> names;
    // Starts from success so that the record findfirst has already filled is taken before findnext
    // replaces it.
    for (auto e = pc::dos::kOk; e == pc::dos::kOk; e = pc::dos::findnext(rec))
      names.push_back(rec.name());
    EXPECT_NE(std::find(names.begin(), names.end(), "IN.TXT"), names.end());
    EXPECT_EQ(dos_read(root + dos + "\\IN.TXT"), "at the bottom");
    EXPECT_TRUE(dos_write(root + dos + "\\NEW.TXT", "written deep"));
    EXPECT_EQ(dos_read(root + dos + "\\NEW.TXT"), "written deep");
    EXPECT_TRUE(dos_write(root + dos + "\\GONE.TXT", "deleted deep"));
    EXPECT_EQ(pc::dos::remove((root + dos + "\\GONE.TXT").c_str()), pc::dos::kOk);
    // The deleted name gives "no more files" and not "path not found": the long directory path
    // still resolves and just the entry is gone.
    EXPECT_EQ(pc::dos::findfirst((root + dos + "\\GONE.TXT").c_str(), 0x37, rec),
              pc::dos::kNoMoreFiles);
    // The current directory keeps the whole path; relative names resolve there.
    ASSERT_EQ(pc::dos::change_directory((root + dos).c_str()), pc::dos::kOk);
    EXPECT_EQ("\\" + pc::dos::current_directory(drive - 'A'), dos);
    // With no backslash after the colon the name is relative to that drive's current directory, 30
    // levels down.
    EXPECT_EQ(dos_read(root + "IN.TXT"), "at the bottom");
    ASSERT_EQ(pc::dos::change_directory((root + "\\").c_str()), pc::dos::kOk);
  }
  EXPECT_EQ(read_host(host_bottom + "/NEW.TXT"), "written deep");
  pc::dos::unmount_all();
  fsck_clean(img);
  EXPECT_EQ(mtype(img, bottom + "/NEW.TXT"), "written deep");
}

}  // namespace
