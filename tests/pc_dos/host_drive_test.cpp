// Host directory drives: 8.3 names and stable aliases, attributes from the
// host, sizes and bytes, writes, and paths that try to leave the tree.
#include "pc/dos/host_drive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "diskinfo/drive_characteristics.h"
#include "pc_dos/fixture.h"

namespace {

using namespace dostest;

// Adds a ready-made host tree to Machine, whose TearDown unmounts whatever a test mounted, so a
// test that stops at a failed ASSERT leaves no drive behind for the next one.
class HostDrive : public Machine {
 protected:
  // Builds the tree and returns its host path without mounting it, so each test can choose its own
  // root and add links or files first.
  std::string tree() {
    std::string t = dir_ / "tree";
    // The sizes sit off round boundaries: 513 is one byte past a 512-byte sector and 4097 one past
    // 4096. With dos_read's 3000-byte buffer, the 4097-byte file also takes two reads, 3000 and
    // then 1097.
    write_file(t + "/README.TXT", std::string(1234, 'r'));
    write_file(t + "/lower.txt", "lower case fits");
    // This name and the next share their first six letters, so both shorten to LONGFI and only the
    // number after the tilde can tell them apart.
    write_file(t + "/Long File Name.html", std::string(513, 'l'));
    write_file(t + "/Long File Other.html", "second alias");
    write_file(t + "/.profile", "dot file");
    // The write bit can go only after the contents are written. Root ignores that bit, which is
    // why tests that depend on it look at geteuid.
    write_file(t + "/locked.txt", "read only");
    ::chmod((t + "/locked.txt").c_str(), 0444);
    write_file(t + "/SUB/INNER.BIN", std::string(4097, '\x01'));
    write_file(t + "/SUB/deeper dir/x.c", "int x;");
    return t;
  }
};

TEST_F(HostDrive, TreeReadsBackWithNamesAttributesSizesAndBytes) {
  std::string t = tree();
  ASSERT_TRUE(mount({{0, t, false}}));
  // Drive numbers count from zero here, so 2 is C:, the letter a request with 0 as its first field
  // received.
  EXPECT_EQ(pc::dos::get_default_drive(), 2);
  std::vector<WalkEntry> walked;
  walk("C:", "", walked);
  // Entries are compared by path, so the order of the walk is not tested. A map would also merge
  // duplicate paths, so the count below is taken from the vector.
  std::map<std::string, WalkEntry> by_path;
  for (auto& w : walked) by_path[w.path] = w;
  // Attribute bits are 0x01 read-only, 0x02 hidden, 0x10 directory and 0x20 archive. The dot
  // file's 0x22 is therefore hidden plus archive.
  struct Expect {
    const char* dos;
    const char* host;  // relative host path, "" for a directory
    uint8_t attributes;
  } expect[] = {
      {"\\README.TXT", "README.TXT", 0x20},
      {"\\LOWER.TXT", "lower.txt", 0x20},
      {"\\LONGFI~1.HTM", "Long File Name.html", 0x20},
      {"\\LONGFI~2.HTM", "Long File Other.html", 0x20},
      {"\\PROFIL~1", ".profile", 0x22},
      {"\\LOCKED.TXT", "locked.txt", uint8_t(::geteuid() == 0 ? 0x20 : 0x21)},
      {"\\SUB", "", 0x10},
      {"\\SUB\\INNER.BIN", "SUB/INNER.BIN", 0x20},
      {"\\SUB\\DEEPER~1", "", 0x10},
      {"\\SUB\\DEEPER~1\\X.C", "SUB/deeper dir/x.c", 0x20},
  };
  // The loop below looks up only expected paths; this count is what catches an extra entry in the
  // walk.
  EXPECT_EQ(walked.size(), std::size(expect));
  for (const auto& e : expect) {
    auto it = by_path.find(e.dos);
    ASSERT_NE(it, by_path.end()) << e.dos;
    // Run as root, the test leaves the attributes of locked.txt uncompared, whatever the table
    // holds; its size and bytes are still checked.
    if (::geteuid() != 0 || std::string(e.host) != "locked.txt") {
      EXPECT_EQ(it->second.attributes, e.attributes) << e.dos;
    }
    if (*e.host) {
      std::string bytes = read_host(t + "/" + e.host);
      EXPECT_EQ(it->second.size, bytes.size()) << e.dos;
      EXPECT_EQ(dos_read(std::string("C:") + e.dos), bytes) << e.dos;
    }
  }
  // Aliases are stable: asked again (and after a new sibling appears) they
  // name the same host files.
  write_file(t + "/Long File Aaaa.html", "third");
  // "Aaaa" sorts before both older names, so numbering the aliases afresh in sorted order would
  // hand it ~1. It has to take the next number, 3, instead.
  EXPECT_EQ(dos_read("C:\\LONGFI~1.HTM"), std::string(513, 'l'));
  EXPECT_EQ(dos_read("C:\\LONGFI~2.HTM"), "second alias");
  EXPECT_EQ(dos_read("C:\\LONGFI~3.HTM"), "third");
  // Relative paths and the current directory.
  ASSERT_EQ(pc::dos::change_directory("C:\\SUB\\DEEPER~1"), pc::dos::kOk);
  // Neither path names a drive or starts at the root, so both resolve from SUB\DEEPER~1; the ".."
  // of the next one climbs to SUB.
  EXPECT_EQ(dos_read("X.C"), "int x;");
  EXPECT_EQ(dos_read("..\\INNER.BIN"), std::string(4097, '\x01'));
  EXPECT_EQ(pc::dos::current_directory(2), "SUB\\DEEPER~1");
  // The synthesised boot sector: the host block size as the cluster, F8h.
  std::array<uint8_t, 512> boot{};
  auto r = pc::dos::absolute_read(2, 0, 1, boot, true);
  ASSERT_FALSE(r.carry);
  // Offset 21 is the media descriptor, and 510 holds the first byte of the 55h AAh signature that
  // ends a boot sector.
  EXPECT_EQ(boot[21], 0xF8);
  EXPECT_EQ(boot[510], 0x55);
  struct stat st {};
  ::stat(t.c_str(), &st);
  // This call counts drives from one, with 0 for the default, so 3 is the same C: that
  // absolute_read calls 2. It reports an invalid drive as FFFFh sectors per cluster.
  auto f = pc::dos::get_disk_free(3);
  EXPECT_NE(f.sectors_per_cluster, 0xFFFF);
  // Bytes 11 and 12 hold the sector size, low byte first: 0 | 2 << 8 gives 512. Byte 13 is the
  // sectors per cluster, which the free-space figure may exceed but not undercut.
  EXPECT_EQ(boot[11] | boot[12] << 8, 512);
  EXPECT_GE(uint32_t(f.sectors_per_cluster), uint32_t(boot[13]));
}

TEST_F(HostDrive, WritesCreateRenameAndDeleteHostFiles) {
  std::string t = tree();
  ASSERT_TRUE(mount({{0, t, false}}));
  ASSERT_TRUE(dos_write("C:\\DRREPORT.TXT", "report\r\n"));
  EXPECT_EQ(read_host(t + "/DRREPORT.TXT"), "report\r\n");
  // dos_write sends 1000 bytes at a time, so this takes ten writes, and it returns true only once
  // the close has succeeded. The host file can then be read at once.
  ASSERT_TRUE(dos_write("C:\\SUB\\WORK.$$$", std::string(10000, 'w')));
  EXPECT_EQ(read_host(t + "/SUB/WORK.$$$").size(), 10000u);
  // Truncate at a position with a zero-length write.
  auto h = pc::dos::open("C:\\SUB\\WORK.$$$", pc::dos::kOpenReadWrite);
  ASSERT_EQ(h.error, pc::dos::kOk);
  // In DOS a write of no bytes sets the file's length to the current position, so the 10000 bytes
  // shrink to 100.
  EXPECT_EQ(pc::dos::seek(h.handle, 100, pc::dos::kSeekSet).position, 100u);
  EXPECT_EQ(pc::dos::write(h.handle, {}).error, pc::dos::kOk);
  EXPECT_EQ(pc::dos::seek(h.handle, 0, pc::dos::kSeekEnd).position, 100u);
  // Time packs hours << 11, minutes << 5 and seconds halved, so 28 means 56 and this is 12:34:56.
  // Date packs years since 1980 << 9, month << 5 and day: 15 June 2000. The stamp comes after the
  // last write and must survive the close.
  ASSERT_EQ(pc::dos::set_file_time(h.handle, uint16_t(12 << 11 | 34 << 5 | 28),
                                   uint16_t(20 << 9 | 6 << 5 | 15)),
            pc::dos::kOk);
  EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk);
  pc::dos::FindRecord rec;
  ASSERT_EQ(pc::dos::findfirst("C:\\SUB\\WORK.*", 0, rec), pc::dos::kOk);
  EXPECT_EQ(rec.size(), 100u);
  EXPECT_EQ(rec.date(), uint16_t(20 << 9 | 6 << 5 | 15));
  EXPECT_EQ(rec.time(), uint16_t(12 << 11 | 34 << 5 | 28));
  // The two names lie in different directories, so the rename also moves the host file from SUB to
  // the root.
  EXPECT_EQ(pc::dos::rename("C:\\SUB\\WORK.$$$", "C:\\MOVED.TMP"), pc::dos::kOk);
  EXPECT_EQ(read_host(t + "/MOVED.TMP").size(), 100u);
  // An existing target is refused, not replaced. MOVED.TMP stays where it was, which the
  // successful remove below relies on.
  EXPECT_EQ(pc::dos::rename("C:\\MOVED.TMP", "C:\\README.TXT"), pc::dos::kAccessDenied);
  EXPECT_EQ(pc::dos::remove("C:\\MOVED.TMP"), pc::dos::kOk);
  EXPECT_NE(::access((t + "/MOVED.TMP").c_str(), F_OK), 0);
  EXPECT_EQ(pc::dos::remove("C:\\MOVED.TMP"), pc::dos::kFileNotFound);
  // Asked straight after the failed remove, so the code is that failure's and not a later call's.
  EXPECT_EQ(pc::dos::get_extended_error().code, pc::dos::kFileNotFound);
  EXPECT_EQ(pc::dos::make_directory("C:\\NEWDIR"), pc::dos::kOk);
  EXPECT_EQ(pc::dos::create_new("C:\\NEWDIR\\A.TXT", 0).error, pc::dos::kOk);
  // create_new refuses a name that exists, while the plain create behind dos_write replaces the
  // file.
  EXPECT_EQ(pc::dos::create_new("C:\\NEWDIR\\A.TXT", 0).error, pc::dos::kFileExists);
  EXPECT_EQ(pc::dos::remove_directory("C:\\NEWDIR"), pc::dos::kAccessDenied);  // not empty
  // Writing over an alias writes the host file it stands for.
  ASSERT_TRUE(dos_write("C:\\LONGFI~2.HTM", "replaced"));
  EXPECT_EQ(read_host(t + "/Long File Other.html"), "replaced");
  EXPECT_EQ(pc::dos::set_attributes("C:\\README.TXT", 0x01), pc::dos::kOk);
  // The attribute byte comes back in the result's count field.
  EXPECT_EQ(pc::dos::get_attributes("C:\\README.TXT").count & 1, 1u);
  if (::geteuid() != 0) {
    EXPECT_EQ(pc::dos::open("C:\\README.TXT", 2).error, pc::dos::kAccessDenied);
  }
}

TEST_F(HostDrive, NoPathAliasOrLinkReachesOutsideTheTree) {
  std::string t = tree();
  std::string outside = dir_ / "outside";
  write_file(outside + "/SECRET.TXT", "secret");
  ASSERT_EQ(::symlink((outside + "/SECRET.TXT").c_str(), (t + "/LEAK.TXT").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (t + "/LEAKDIR").c_str()), 0);
  ASSERT_EQ(::symlink("../outside/SECRET.TXT", (t + "/SUB/REL.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("INNER.BIN", (t + "/SUB/INSIDE.BIN").c_str()), 0);
  // The root is SUB and not the tree, so README.TXT one level up is already outside the drive.
  ASSERT_TRUE(mount({{0, t + "/SUB", false}}));
  // The forms differ in where they start and how they climb: absolute, relative, drive-relative,
  // with forward slashes, with three dots. The last goes down one level and up two, ending one
  // above the root.
  const char* escapes[] = {
      "C:\\..\\README.TXT",  "C:\\..\\..\\outside\\SECRET.TXT",
      "..\\README.TXT",      "C:..\\README.TXT",
      "C:\\LEAK.TXT",        "C:\\LEAKDIR\\SECRET.TXT",
      "C:\\REL.TXT",         "C:/../README.TXT",
      "C:\\...\\README.TXT", "C:\\DEEPER~1\\..\\..\\README.TXT",
  };
  // Opening and searching are separate services, so each path is tried through both. The search
  // mask 0x37 admits hidden, system and directory entries, so a miss is not due to filtering.
  for (const char* p : escapes) {
    EXPECT_NE(pc::dos::open(p, pc::dos::kOpenRead).error, pc::dos::kOk) << p;
    pc::dos::FindRecord rec;
    EXPECT_NE(pc::dos::findfirst(p, 0x37, rec), pc::dos::kOk) << p;
  }
  // An error code alone would not show that nothing was made, so the host directory is checked as
  // well.
  EXPECT_NE(pc::dos::create("C:\\..\\ESCAPED.TXT", 0).error, pc::dos::kOk);
  EXPECT_NE(::access((t + "/ESCAPED.TXT").c_str(), F_OK), 0);
  // A link that stays inside the tree is an ordinary file.
  EXPECT_EQ(dos_read("C:\\INSIDE.BIN"), std::string(4097, '\x01'));
  std::vector<WalkEntry> walked;
  walk("C:", "", walked);
  for (auto& w : walked) EXPECT_TRUE(w.path.find("REL") == std::string::npos) << w.path;
  EXPECT_EQ(walked.size(), 4u);  // INNER.BIN, INSIDE.BIN, DEEPER~1, X.C
}

// One drive, one set of figures: the cluster count Disk Information works
// out from the synthesised boot sector (data start, then whole clusters to
// the last sector) is the free-space call's total, on each kind of host file
// system at hand.
TEST_F(HostDrive, TheBootSectorGivesTheFreeSpaceCallsClusterCount) {
  std::vector<std::string> roots = {tree()};
  // mkdtemp fills in the X's in place, so afterwards this array holds the real path for the mount
  // and the rmdir. If it fails, only the first root is tested.
  char shm[] = "/dev/shm/drexa-boot-XXXXXX";
  if (::mkdtemp(shm)) roots.push_back(shm);
  for (const std::string& root : roots) {
    ASSERT_TRUE(mount({{0, root, true}})) << root;
    // The sector lands in the shared diskinfo::bootsector, so this has to succeed before the
    // decoding below reads it.
    ASSERT_EQ(diskinfo::read_boot_sector(2), 1) << root;
    diskinfo::BootFields f = diskinfo::decode_boot_sector(diskinfo::bootsector);
    diskinfo::DiskLayout l = diskinfo::compute_layout(f);
    pc::dos::ExtDiskFree x = pc::dos::get_ext_disk_free(3);
    ASSERT_EQ(x.error, pc::dos::kOk) << root;
    EXPECT_EQ(uint64_t(l.clusters), x.total_clusters) << root;
    // Bytes per cluster are compared and not the two factors, so the sides may split a cluster
    // into sectors differently.
    EXPECT_EQ(uint64_t(f.sectors_per_cluster) * f.bytes_per_sector,
              uint64_t(x.sectors_per_cluster) * x.bytes_per_sector)
        << root;
    // The same from the fields themselves: reserved, FATs, root region.
    uint64_t total = f.small_sectors ? f.small_sectors : f.large_sectors;
    // Root entries take 32 bytes each, rounded up to whole sectors: 512 entries are 16384 bytes,
    // or 32 sectors, and no entries give 0.
    uint64_t data = f.reserved_sectors + uint64_t(f.fats) * f.sectors_per_fat +
                    (uint64_t(f.root_entries) * 32 + f.bytes_per_sector - 1) / f.bytes_per_sector;
    EXPECT_EQ((total - data) / f.sectors_per_cluster, x.total_clusters) << root;
    // With no remainder the volume ends exactly on a cluster boundary, so the division above
    // dropped no sectors.
    EXPECT_EQ((total - data) % f.sectors_per_cluster, 0u) << root;
    // The 16-bit allocation call agrees where its counts fit.
    pc::dos::AllocInfo a = pc::dos::get_alloc_info(3);
    if (x.total_clusters <= 0xFFFF) {
      EXPECT_EQ(a.total_clusters, x.total_clusters) << root;
    }
    // Each root is mounted as C: in turn, so the previous one has to go first.
    pc::dos::unmount_all();
  }
  if (roots.size() > 1) ::rmdir(shm);
}

TEST_F(HostDrive, FilesOf4GiBAndMoreReportClampedSizesAndTheTrueSize) {
  std::string t = dir_ / "big";
  write_file(t + "/SMALL.BIN", "1234");
  // truncate sets the length without writing data, so 5 GiB takes next to no disk space.
  if (run("truncate -s 5G " + quote(t + "/HUGE.BIN")).status != 0)
    GTEST_SKIP() << "no sparse files";
  ASSERT_TRUE(mount({{0, t, true}}));
  pc::dos::FindRecord rec;
  std::map<std::string, std::pair<uint32_t, uint64_t>> seen;
  for (auto e = pc::dos::findfirst("C:\\*.BIN", 0, rec); e == pc::dos::kOk;
       e = pc::dos::findnext(rec))
    seen[rec.name()] = {rec.size(), pc::dos::find_true_size(rec)};
  // Checked before the lookups below, because operator[] on a missing name would insert a pair of
  // zeros.
  ASSERT_EQ(seen.size(), 2u);
  // Keeping just the low 32 bits of 5 GiB would report 1 GiB; the size has to stop at the largest
  // 32-bit value.
  EXPECT_EQ(seen["HUGE.BIN"].first, 0xFFFFFFFFu);
  EXPECT_EQ(seen["HUGE.BIN"].second, 5ull << 30);
  EXPECT_EQ(seen["SMALL.BIN"].first, 4u);
  EXPECT_EQ(seen["SMALL.BIN"].second, 4u);
  auto h = pc::dos::open("C:\\HUGE.BIN", pc::dos::kOpenRead);
  ASSERT_EQ(h.error, pc::dos::kOk);
  // Positions are 64-bit: the end is the true size, and a read past 4 GiB
  // reads there (the sparse file's zeros), not at the start of the file.
  EXPECT_EQ(pc::dos::seek(h.handle, 0, pc::dos::kSeekEnd).position, 5ull << 30);
  EXPECT_EQ(pc::dos::seek(h.handle, -int64_t(1ull << 30), pc::dos::kSeekCur).position, 4ull << 30);
  // Filled with AAh so that a zero afterwards must have come from the read.
  uint8_t byte[2] = {0xAA, 0xAA};
  auto r = pc::dos::read(h.handle, byte);
  EXPECT_EQ(r.error, pc::dos::kOk);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(byte[0], 0);
  EXPECT_EQ(pc::dos::seek(h.handle, 0, pc::dos::kSeekCur).position, (4ull << 30) + 2);
  // From 4 GiB + 2, going back 5 GiB + 3 would land at -(1 GiB + 1), before the start of the file,
  // so the seek must fail.
  EXPECT_EQ(pc::dos::seek(h.handle, -int64_t(5ull << 30) - 3, pc::dos::kSeekCur).error,
            pc::dos::kSeekError);
  EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk);
}

TEST_F(HostDrive, ProgramDriveShowsTheProgramFiles) {
  // Machine::mount passes this same directory as the program's own, so the files must be in place
  // under this name.
  std::string prog = dir_ / "prog";
  write_file(prog + "/drexa", "the executable");
  write_file(prog + "/DREXA.HLP", "help");
  write_file(prog + "/DREXA.TXT", "text");
  write_file(prog + "/read", "viewer");
  write_file(prog + "/build.ninja", "clutter");
  write_file(prog + "/CMakeFiles/x", "clutter");
  ASSERT_TRUE(mount({{0, dir_ / "prog", false}}));  // C: and the program drive D:
  EXPECT_EQ(pc::dos::program_dos_path(), "D:\\DREXA.EXE");
  std::vector<WalkEntry> walked;
  walk("D:", "", walked);
  std::vector<std::string> names;
  for (auto& w : walked) names.push_back(w.path);
  std::sort(names.begin(), names.end());
  // drexa and read appear as .EXE files, while build.ninja and CMakeFiles are left out of the
  // listing.
  EXPECT_EQ(names,
            (std::vector<std::string>{"\\DREXA.EXE", "\\DREXA.HLP", "\\DREXA.TXT", "\\READ.EXE"}));
  EXPECT_EQ(dos_read("D:\\DREXA.EXE"), "the executable");
  EXPECT_EQ(pc::dos::open("D:\\DREXA.EXE", pc::dos::kOpenReadWrite).error, pc::dos::kAccessDenied);
  // A file the program writes there goes to the run's layer, never beside the program.
  ASSERT_TRUE(dos_write("D:\\DREXA.INI", "/PRIORITY=1;"));
  EXPECT_EQ(dos_read("D:\\DREXA.INI"), "/PRIORITY=1;");
  EXPECT_EQ(read_host(pc::dos::program_work_dir() + "/DREXA.INI"), "/PRIORITY=1;");
  EXPECT_NE(::access((prog + "/DREXA.INI").c_str(), F_OK), 0);
  EXPECT_EQ(pc::dos::get_attributes("D:\\DREXA.INI").error, pc::dos::kOk);
}

// A date and time stamp set through a handle never reaches a host file that
// the drive may not change: the user's executable behind DREXA.EXE, or any
// file of a read-only mount.
TEST_F(HostDrive, StampsNeverReachFilesTheDriveMayNotChange) {
  std::string prog = dir_ / "prog";
  write_file(prog + "/drexa", "the executable");
  std::string ro = dir_ / "ro";
  write_file(ro + "/KEEP.TXT", "kept");
  // Taken before the mount, so that nothing the drive does can already be in the times compared at
  // the end.
  struct stat before_exe {
  }, before_ro{};
  ::stat((prog + "/drexa").c_str(), &before_exe);
  ::stat((ro + "/KEEP.TXT").c_str(), &before_ro);
  ASSERT_TRUE(mount({{'C', ro, true}}));  // C: read-only, D: the program drive
  ASSERT_EQ(pc::dos::program_dos_path(), "D:\\DREXA.EXE");
  const uint16_t time = 12 << 11, date = (10 << 9) | (1 << 5) | 1;  // 1990-01-01 12:00
  struct Case {
    const char* path;
    pc::dos::Error expect;
  } cases[] = {{"D:\\DREXA.EXE", pc::dos::kAccessDenied}, {"C:\\KEEP.TXT", pc::dos::kWriteProtect}};
  // DOS lets a stamp be set through a handle opened only for reading, so the open mode does not
  // stop it and the drive must. The errors differ: one protected file on D:, a whole read-only
  // mount on C:.
  for (const Case& c : cases) {
    auto h = pc::dos::open(c.path, pc::dos::kOpenRead);
    ASSERT_EQ(h.error, pc::dos::kOk) << c.path;
    EXPECT_EQ(pc::dos::set_file_time(h.handle, time, date), c.expect) << c.path;
    EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk) << c.path;
  }
  struct stat after_exe {
  }, after_ro{};
  ::stat((prog + "/drexa").c_str(), &after_exe);
  ::stat((ro + "/KEEP.TXT").c_str(), &after_ro);
  // Compared after the handles are closed, since a stamp held back until then would show only now.
  // Whole seconds are enough, because a 1990 stamp would be decades away from a file just made.
  EXPECT_EQ(after_exe.st_mtime, before_exe.st_mtime);
  EXPECT_EQ(after_ro.st_mtime, before_ro.st_mtime);
}

}  // namespace

namespace {

using namespace dostest;

// The Drive methods take a parsed FcbName where the DOS services take a path string. The parse
// result is not looked at, so pass only valid 8.3 names.
pc::dos::FcbName name11(const char* dotted) {
  pc::dos::FcbName f;
  pc::dos::parse_component(dotted, f, false);
  return f;
}

// A program drive over a read-only install: the user's overlay takes the
// writes and hides the install's files of the same name.
TEST(ProgramOverlay, WritesGoToTheOverlayAndTheInstallStaysUntouched) {
  // Declared before the drive, so it is destroyed after it and the directories outlive their user.
  // The drive is called directly here, with no mount or drive letter.
  TempDir t;
  write_file(t / "install/drexa", "exe");
  write_file(t / "install/DREXA.HLP", "help");
  write_file(t / "install/DREXA.INI", "shipped");
  run("mkdir -p " + quote(t / "user"));
  write_file(t / "user/DREXA.HLP", "user help");
  auto d = overlaid_program_drive(t);
  ASSERT_TRUE(d);
  pc::dos::DirRef root{d->root(), "\\"};
  // Reads a whole file through the drive with one read at offset 0, into a string sized from the
  // open file. A failed open records a test failure and returns an empty string instead of using a
  // null file.
  auto read_all = [&](const char* n) {
    std::unique_ptr<pc::dos::File> f;
    EXPECT_EQ(d->open(root, name11(n), pc::dos::kOpenRead, f), pc::dos::kOk) << n;
    if (!f) return std::string();
    std::string s(f->size(), '\0');
    uint32_t done = 0;
    f->read(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()), done);
    f->close();
    return s;
  };
  // The three reads cover a name in both layers, where the user's wins, a name only in the
  // install, and the presented name DREXA.EXE for the host's drexa.
  EXPECT_EQ(read_all("DREXA.HLP"), "user help");
  EXPECT_EQ(read_all("DREXA.INI"), "shipped");
  EXPECT_EQ(read_all("DREXA.EXE"), "exe");
  // A changed install file is copied up first.
  std::unique_ptr<pc::dos::File> f;
  ASSERT_EQ(d->open(root, name11("DREXA.INI"), pc::dos::kOpenReadWrite, f), pc::dos::kOk);
  uint32_t done = 0;
  const uint8_t mine[] = {'m', 'i', 'n', 'e'};
  // Only the first four of the seven bytes of "shipped" are overwritten. The result "mineped"
  // shows that the old contents were copied to the overlay and not started empty.
  EXPECT_EQ(f->write(0, mine, done), pc::dos::kOk);
  f->close();
  EXPECT_EQ(read_host(t / "install/DREXA.INI"), "shipped");
  EXPECT_EQ(read_host(t / "user/DREXA.INI"), "mineped");
  // New work files are the user's; the install's own files cannot go.
  ASSERT_EQ(d->create(root, name11("DREXA.$$$"), 0, true, f), pc::dos::kOk);
  f->close();
  EXPECT_EQ(::access((t / "user/DREXA.$$$").c_str(), F_OK), 0);
  EXPECT_NE(::access((t / "install/DREXA.$$$").c_str(), F_OK), 0);
  EXPECT_EQ(d->remove(root, name11("DREXA.$$$")), pc::dos::kOk);
  EXPECT_EQ(d->remove(root, name11("DREXA.EXE")), pc::dos::kAccessDenied);
  // Removed on the host behind the drive's back, so the next open must stop finding the user's
  // copy and fall back to the install's.
  ASSERT_EQ(::unlink((t / "user/DREXA.HLP").c_str()), 0);
  EXPECT_EQ(read_all("DREXA.HLP"), "help");
  uint64_t cursor = 0;
  ASSERT_EQ(d->begin_dir(root, cursor), pc::dos::kOk);
  std::vector<std::string> names;
  pc::dos::DirEntry e;
  while (d->next_entry(cursor, e) == pc::dos::kOk) names.push_back(pc::dos::fcb_to_dotted(e.name));
  std::sort(names.begin(), names.end());
  // DREXA.INI now exists in both layers but is listed once, and the removed work file is gone.
  EXPECT_EQ(names, (std::vector<std::string>{"DREXA.EXE", "DREXA.HLP", "DREXA.INI"}));
}

}  // namespace
