// The real program's --list-drives over a disk image, a floppy image and a
// directory, and the mount errors that end it with status 2.
#include <sys/statvfs.h>

#include "pc_dos/fixture.h"

namespace {

using namespace dostest;

// Everything before the last slash of the binary's path, so "/b/drexa" gives "/b". The tests
// expect this directory as the host drive that closes the listing.
std::string program_dir() {
  std::string b = DREXA_BINARY;
  return b.substr(0, b.rfind('/'));
}

// The size of the whole file system that holds the directory, not of the files in it, because that
// is the figure expected on the host lines. It depends on the machine, so the tests compute it
// instead of writing a number down.
uint64_t host_size(const std::string& dir) {
  struct statvfs v {};
  ::statvfs(dir.c_str(), &v);
  // The cast comes before the multiplication, so the product is formed in 64 bits even where the
  // block count type is narrower.
  return uint64_t(v.f_blocks) * v.f_frsize;
}

// A 64 MB disk: partition 1 FAT16 (sectors 2048-43007), partition 2 FAT32.
void make_disk(const std::string& img) {
  // 64 MB is 131072 sectors of 512 bytes, and the second partition ends exactly there: 43008 +
  // 88064 = 131072. An ASSERT in this helper returns only from the helper, so the calling test
  // records the failure but goes on.
  ASSERT_EQ(run("truncate -s 64M " + quote(img)).status, 0);
  auto r =
      run("printf 'label: dos\\nstart=2048, size=40960, type=6\\nstart=43008, size=88064, "
          "type=c\\n' | sfdisk -q " +
          quote(img));
  ASSERT_EQ(r.status, 0) << r.out;
  // mkfs.fat takes --offset in sectors but the final count in KiB, so partition 1's 40960 sectors
  // are written as 20480. Both numbers must follow any change to the sfdisk table.
  r = run("mkfs.fat -F 16 -n DISK_C --offset 2048 " + quote(img) + " 20480");
  ASSERT_EQ(r.status, 0) << r.out;
  // The same conversion for partition 2: 88064 sectors are 44032 KiB.
  r = run("mkfs.fat -F 32 -n DISK_D --offset 43008 " + quote(img) + " 44032");
  ASSERT_EQ(r.status, 0) << r.out;
}

TEST(ListDrives, DiskFloppyAndDirectoryInDosOrder) {
  TempDir t;
  make_disk(t / "DISK.img");
  ASSERT_EQ(run("mkfs.fat -C -n FLOPPY " + quote(t / "FLOPPY.img") + " 1440").status, 0);
  run("mkdir -p " + quote(t / "DIR"));
  // The program runs inside the temporary directory so that the images can be given, and are
  // expected back, as short relative names.
  auto r = run("cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) +
               " --list-drives DISK.img FLOPPY.img DIR");
  ASSERT_EQ(r.status, 0) << r.out;
  // The sizes are bytes: 1440 KiB is 1474560, 40960 sectors are 20971520 and 88064 sectors are
  // 45088768. The floppy gets A: although it is named after the disk, and the program's own
  // directory takes the letter after the last mount.
  std::string expect =
      "A: floppy 00 1474560 FLOPPY FAT12 FLOPPY.img\n"
      "C: fixed 80 20971520 DISK_C FAT16 DISK.img#1\n"
      "D: fixed 80 45088768 DISK_D FAT32 DISK.img#2\n"
      "E: host -- " +
      std::to_string(host_size(t / "DIR")) +
      " - host DIR\n"
      "F: host -- " +
      std::to_string(host_size(program_dir())) + " - host " + program_dir() + "\n";
  EXPECT_EQ(r.out, expect);
  // One partition by number, a chosen letter, and the empty A: drive.
  r = run("cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) +
          " --list-drives --mount G:=DISK.img#2,ro");
  ASSERT_EQ(r.status, 0) << r.out;
  // With G: chosen, the program drive goes to H: although C: to F: are free. The partition keeps
  // its number 2 from the table even when mounted alone, and ",ro" leaves no mark in the listing.
  EXPECT_EQ(r.out,
            "A: floppy 00 0 - - -\n"
            "G: fixed 80 45088768 DISK_D FAT32 DISK.img#2\n"
            "H: host -- " +
                std::to_string(host_size(program_dir())) + " - host " + program_dir() + "\n");
}

// Primary partitions of every disk first, then the logical drives.
TEST(ListDrives, LogicalDrivesFollowThePrimaryPartitionsOfEveryDisk) {
  TempDir t;
  // Each image has 65536 sectors. In the first, the extended partition starts at 22528 and the
  // logical drive at 24576 lies inside it; logical drives are numbered from 5, hence "#5" below.
  ASSERT_EQ(run("truncate -s 32M " + quote(t / "one.img") + " " + quote(t / "two.img")).status, 0);
  auto r =
      run("printf 'label: dos\\nstart=2048, size=20480, type=6\\nstart=22528, type=5\\n"
          "start=24576, size=20480, type=6\\n' | sfdisk -q " +
          quote(t / "one.img"));
  ASSERT_EQ(r.status, 0) << r.out;
  r = run("printf 'label: dos\\nstart=2048, type=6\\n' | sfdisk -q " + quote(t / "two.img"));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(run("mkfs.fat -n ONE_P1 --offset 2048 " + quote(t / "one.img") + " 10240").status, 0);
  ASSERT_EQ(run("mkfs.fat -n ONE_L5 --offset 24576 " + quote(t / "one.img") + " 10240").status, 0);
  // The file system is made smaller than its partition: 15360 KiB inside 31744 KiB. The 15728640
  // bytes expected below are therefore the size of the volume, not that of the partition.
  ASSERT_EQ(run("mkfs.fat -n TWO_P1 --offset 2048 " + quote(t / "two.img") + " 15360").status, 0);
  r = run("cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) +
          " --list-drives one.img two.img");
  ASSERT_EQ(r.status, 0) << r.out;
  // The cut drops the program drive's line but keeps the newline before it. If "\nF:" is missing,
  // npos + 1 wraps to 0 and the empty string fails the comparison. The third column numbers the
  // disks: 80 for one.img, also for its logical drive, and 81 for two.img.
  EXPECT_EQ(r.out.substr(0, r.out.find("\nF:") + 1),
            "A: floppy 00 0 - - -\n"
            "C: fixed 80 10485760 ONE_P1 FAT16 one.img#1\n"
            "D: fixed 81 15728640 TWO_P1 FAT16 two.img#1\n"
            "E: fixed 80 10485760 ONE_L5 FAT16 one.img#5\n");
  // One image file twice would be two caches over the same sectors.
  r = run("(cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) +
          " --list-drives one.img#1 --mount K:=one.img#5 2>&1)");
  // The two arguments name different partitions, yet the second is refused because the image file
  // is the same.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("one.img#5: already mounted"), std::string::npos) << r.out;
}

TEST(ListDrives, FloppyImagesTakeAThenBThenFollowTheOthers) {
  TempDir t;
  for (const char* n : {"f1", "f2", "f3"}) {
    std::string label = n;
    // Only the volume label becomes upper case, "f1" to "F1"; the file keeps its lower-case name,
    // and the listing must show both forms.
    label[0] = 'F';
    ASSERT_EQ(run("mkfs.fat -C -n " + label + " " + quote(t / n) + " 720").status, 0);
  }
  auto r = run("cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) + " --list-drives f1 f2 f3");
  ASSERT_EQ(r.status, 0) << r.out;
  // The third floppy gets a hard-disk letter and "--" instead of a drive number, since 00 and 01
  // are used up. 720 KiB is 737280 bytes.
  EXPECT_EQ(r.out.substr(0, r.out.find("\nD:") + 1),
            "A: floppy 00 737280 F1 FAT12 f1\n"
            "B: floppy 01 737280 F2 FAT12 f2\n"
            "C: floppy -- 737280 F3 FAT12 f3\n");
}

// A floppy image alone (or a mount at B:) leaves the program drive on C:, a
// hard-disk letter, and the program starts on the floppy.
TEST(ListDrives, ProgramDriveNeverTakesAFloppyLetter) {
  TempDir t;
  ASSERT_EQ(run("mkfs.fat -C -n FLOPPY " + quote(t / "fl.img") + " 1440").status, 0);
  run("mkdir -p " + quote(t / "DIR"));
  // One expected line serves all the cases, because the program drive must land on C: in each of
  // them.
  const std::string prog =
      "C: host -- " + std::to_string(host_size(program_dir())) + " - host " + program_dir() + "\n";
  // The arguments go into the shell command unquoted, so that an option and its value split into
  // two words.
  struct Case {
    const char* args;
    std::string expect;
  } cases[] = {
      {"fl.img", "A: floppy 00 1474560 FLOPPY FAT12 fl.img\n" + prog},
      {"--mount A:=fl.img", "A: floppy 00 1474560 FLOPPY FAT12 fl.img\n" + prog},
      {"--mount B:=DIR", "A: floppy 00 0 - - -\nB: host -- " +
                             std::to_string(host_size(t / "DIR")) + " - host DIR\n" + prog},
  };
  for (const auto& c : cases) {
    auto r =
        run("cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) + " --list-drives " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.out;
    EXPECT_EQ(r.out, c.expect) << c.args;
  }
  // The program runs from the hard-disk letter instead of refusing to start.
  auto r = run("cd " + quote(t.path()) + " && printf 'expect Version 01.36\\n' | " +
               quote(DREXA_BINARY) + " --script - fl.img");
  // A pipeline returns the status of its last command, so this is the program's own result and not
  // that of printf.
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(ListDrives, WithoutAPathCIsTheCurrentDirectory) {
  TempDir t;
  auto r = run("cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) + " --list-drives");
  ASSERT_EQ(r.status, 0) << r.out;
  // The default mount is listed by the full path of the current directory, unlike the relative
  // names given on the command line in the other tests.
  EXPECT_EQ(r.out,
            "A: floppy 00 0 - - -\n"
            "C: host -- " +
                std::to_string(host_size(t.path())) + " - host " + t.path() +
                "\n"
                "D: host -- " +
                std::to_string(host_size(program_dir())) + " - host " + program_dir() + "\n");
}

TEST(ListDrives, MountErrorsNameThePathAndMountNothing) {
  TempDir t;
  write_file(t / "junk.img", std::string(100000, 'x'));
  write_file(t / "empty.img", "");
  run("mkdir -p " + quote(t / "d1") + " " + quote(t / "d2"));
  std::string many;
  // C: to Z: are 24 letters, so 25 directories cannot fit even before the program drive is placed.
  for (int i = 0; i < 25; ++i) many += " d1";
  // The path is the argument that must be blamed, which for two mounts on one letter is the
  // second, and the reason is a fragment of the message.
  struct Case {
    std::string args;
    std::string path;
    std::string reason;
  } cases[] = {
      {"./missing.img", "./missing.img", "No such file"},
      {"junk.img", "junk.img", "neither a FAT volume nor a disk with a FAT partition"},
      {"empty.img", "empty.img", "cannot be read"},
      {"--mount C:=d1 --mount C:=d2", "d2", "two mounts on one letter C:"},
      {many, "d1", "more than 26 drives"},
      {"d1 ./missing", "./missing", "No such file"},
  };
  for (const auto& c : cases) {
    // The redirection stands after the cd inside the parentheses, so err.txt is written to the
    // temporary directory, and standard output stays separate to be checked for emptiness.
    std::string cmd = "(cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) + " --list-drives " +
                      c.args + " 2>err.txt)";
    auto r = run(cmd);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;  // nothing listed: nothing was mounted
    std::string err = read_host(t / "err.txt");
    // Exactly one newline means one complete message line, even where an argument before the
    // failing one was good.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.path), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}

TEST(ListDrives, MachineFileErrorsNameFileLineAndKey) {
  TempDir t;
  write_file(t / "pc.machine", "# a machine\ndos_version = 6.22\n\nxms_kb = lots\n");
  // The order of the redirections matters: standard error first takes over the captured output,
  // then standard output is discarded. Reversed, both would be lost.
  auto r = run("(" + quote(DREXA_BINARY) + " --machine " + quote(t / "pc.machine") +
               " --list-drives 2>&1 >/dev/null)");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(t / "pc.machine"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(":4:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("'xms_kb'"), std::string::npos) << r.out;
  write_file(t / "pc.machine", "frobnicate = 1\n");
  r = run(quote(DREXA_BINARY) + " --machine " + quote(t / "pc.machine") + " --list-drives 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(":1: unknown key 'frobnicate'"), std::string::npos) << r.out;
}

}  // namespace

namespace {

using namespace dostest;

// A FAT partition whose boot sector does not mount costs the disk only that
// drive: one line on standard error, the other partitions keep their letters
// as if it were not there. A disk whose every FAT partition fails is refused.
TEST(ListDrives, ADamagedPartitionIsLeftOutAndTheOthersMount) {
  TempDir t;
  make_disk(t / "DISK.img");
  std::string img = read_host(t / "DISK.img");
  // Sector 2048 times 512 is the byte offset of the partition's boot sector, and the field at 0Bh
  // is a little-endian word.
  img[2048 * 512 + 0x0B] = 0;  // partition 1: bytes per sector 0
  // The usual 512 is stored as 00 02, so clearing this high byte is what really changes the value.
  img[2048 * 512 + 0x0C] = 0;
  write_file(t / "bad1.img", img);
  auto r = run("(cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) +
               " --list-drives bad1.img 2>err.txt)");
  EXPECT_EQ(r.status, 0);
  std::string err = read_host(t / "err.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("bad1.img#1: not a usable FAT volume"), std::string::npos) << err;
  EXPECT_NE(err.find("left out"), std::string::npos) << err;
  EXPECT_EQ(r.out.find("bad1.img#1"), std::string::npos) << r.out;
  // Partition 2 moves up to C:, where the undamaged disk would have it on D:, but it is still
  // listed as "#2".
  EXPECT_NE(r.out.find("C: fixed 80 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DISK_D FAT32 bad1.img#2\n"), std::string::npos) << r.out;
  // Both partitions damaged: nothing to mount, the usual refusal.
  img[43008 * 512 + 0x0B] = 0;
  // The buffer still carries the damage to partition 1, so this image has no FAT partition left
  // that mounts.
  img[43008 * 512 + 0x0C] = 0;
  write_file(t / "bad2.img", img);
  r = run("(cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) +
          " --list-drives bad2.img 2>err.txt)");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The second run's redirection truncated err.txt, so the earlier message cannot satisfy the
  // check below.
  err = read_host(t / "err.txt");
  EXPECT_NE(err.find("not a usable FAT volume"), std::string::npos) << err;
}

// A volume label and a host path holding control bytes (ESC, BEL, CR, LF,
// NUL) cannot steer the terminal or cut the output: every such byte is
// shown as \xNN in the list (and as \u00NN in the table's JSON), each drive
// keeps its one line, and the drives after it are still listed.
TEST(ListDrives, ControlBytesInLabelsAndPathsArePrintedAsEscapes) {
  TempDir t;
  ASSERT_EQ(run("mkfs.fat -C -n LABELXXXXXX " + quote(t / "FLOPPY.img") + " 1440").status, 0);
  ASSERT_EQ(run("printf 12345 > " + quote(t / "F.TXT") + " && mcopy -i " + quote(t / "FLOPPY.img") +
                " " + quote(t / "F.TXT") + " ::/F.TXT")
                .status,
            0);
  // The label in the boot sector and in the root directory's label entry.
  ASSERT_EQ(run("python3 -c \"import sys;p=sys.argv[1];d=open(p,'rb').read();"
                "d=d.replace(b'LABELXXXXXX',b'\\x1b]0;PW\\x07\\r\\n\\x00Z');"
                "open(p,'wb').write(d)\" " +
                quote(t / "FLOPPY.img"))
                .status,
            0);
  const std::string odd_dir = "DIR\x1b[2J\nX";
  ASSERT_EQ(run("mkdir -p " + quote(t / odd_dir)).status, 0);
  auto r = run("cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) +
               " --list-drives FLOPPY.img " + quote(odd_dir) + " 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string expect =
      "A: floppy 00 1474560 \\x1B]0;PW\\x07\\x0D\\x0A\\x00Z FAT12 FLOPPY.img\n"
      "C: host -- " +
      std::to_string(host_size(t / odd_dir)) + " - host DIR\\x1B[2J\\x0AX\n" + "D: host -- " +
      std::to_string(host_size(program_dir())) + " - host " + program_dir() + "\n";
  EXPECT_EQ(r.out, expect);

  // The table of A:, as text and as JSON: whole, and no raw control byte.
  for (const char* form : {"", " --json"}) {
    SCOPED_TRACE(form);
    r = run("cd " + quote(t.path()) + " && " + quote(DREXA_BINARY) + " --table" + form +
            " FLOPPY.img 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.out;
    for (char c : r.out) EXPECT_TRUE(c == '\n' || uint8_t(c) >= 0x20) << int(c);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
  }
  EXPECT_NE(r.out.find("\"label\":\"\\u001b]0;PW\\u0007\\u000d\\u000a\\u0000Z\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"files\":1,"), std::string::npos) << r.out;
}

}  // namespace
