// Writes to host directory drives never reach anything but a regular file
// the drive names itself: a symbolic link (to a file inside the tree or
// outside it), a hard link, a FIFO, a character device or a block device
// under the name a DOS create uses is replaced, and what it leads to stays
// byte-identical. Opens for writing take only regular files of one link;
// no open waits on a FIFO. Checked in the real binary's --report and through
// the DOS services.
#include "pc/dos/host_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "pc/dos/host_drive.h"
#include "pc_dos/fixture.h"

namespace {

using namespace dostest;

enum class Hazard { kLinkInside, kLinkOutside, kHardLinkOutside, kFifo, kCharDevice, kBlockDevice };

constexpr struct {
  Hazard hazard;
  const char* label;
} kHazards[] = {
    {Hazard::kLinkInside, "symbolic link to a file inside the tree"},
    {Hazard::kLinkOutside, "symbolic link to a file outside the tree"},
    {Hazard::kHardLinkOutside, "hard link to a file outside the tree"},
    {Hazard::kFifo, "FIFO"},
    {Hazard::kCharDevice, "character device"},
    {Hazard::kBlockDevice, "block device of a loop device"},
};

std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char(seed + i % 61);
  return s;
}

// One hazard placed under a name in a mounted tree, with what it leads to
// kept aside for the check afterwards.
class Placed {
 public:
  Placed(const std::string& tree, const std::string& outside) : tree_(tree), outside_(outside) {}
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;
  ~Placed() {
    if (fifo_fd_ >= 0) ::close(fifo_fd_);
    if (!loop_.empty()) run("losetup -d " + quote(loop_));
  }

  // False with the reason when this machine cannot make the hazard.
  bool place(Hazard h, const std::string& name, std::string& why) {
    hazard_ = h;
    std::string at = tree_ + "/" + name;
    switch (h) {
      case Hazard::kLinkInside:
        target_ = tree_ + "/KEEP.TXT";
        write_file(target_, pattern(3000, 'k'));
        return ::symlink("KEEP.TXT", at.c_str()) == 0;
      case Hazard::kLinkOutside:
        target_ = outside_ + "/TARGET.TXT";
        write_file(target_, pattern(5000, 'o'));
        return ::symlink(target_.c_str(), at.c_str()) == 0;
      case Hazard::kHardLinkOutside:
        target_ = outside_ + "/HARD.TXT";
        write_file(target_, pattern(7000, 'h'));
        return ::link(target_.c_str(), at.c_str()) == 0;
      case Hazard::kFifo:
        if (::mkfifo(at.c_str(), 0666) != 0) return false;
        // Held open for reading: anything written into it stays readable here.
        fifo_fd_ = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
        return fifo_fd_ >= 0;
      case Hazard::kCharDevice:
        // The numbers of /dev/full: a write through it fails with ENOSPC.
        if (::geteuid() != 0) return (why = "mknod needs root"), false;
        target_ = outside_ + "/FULL.DEV";
        if (::mknod(target_.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
          why = "mknod refused";
          return false;
        }
        return ::link(target_.c_str(), at.c_str()) == 0;
      case Hazard::kBlockDevice: {
        if (::geteuid() != 0) return (why = "mknod needs root"), false;
        target_ = outside_ + "/LOOP.IMG";
        write_file(target_, pattern(1 << 20, 'b'));
        auto r = run("losetup -f --show " + quote(target_));
        if (r.status != 0) {
          why = "no loop device: " + r.out;
          return false;
        }
        loop_ = r.out.substr(0, r.out.find('\n'));
        struct stat st {};
        if (::stat(loop_.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
          why = "no block device " + loop_;
          return false;
        }
        if (::mknod(at.c_str(), S_IFBLK | 0666, st.st_rdev) != 0) {
          why = "mknod refused";
          return false;
        }
        return true;
      }
    }
    return false;
  }
  void remember() {
    if (!target_.empty() && hazard_ != Hazard::kCharDevice) before_ = read_host(target_);
  }
  // What the hazard led to is as it was.
  void check(const std::string& context) {
    switch (hazard_) {
      case Hazard::kFifo: {
        char c;
        EXPECT_LE(::read(fifo_fd_, &c, 1), 0) << context << ": bytes went into the FIFO";
        break;
      }
      case Hazard::kCharDevice: {
        struct stat st {};
        ASSERT_EQ(::stat(target_.c_str(), &st), 0) << context;
        EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == ::makedev(1, 7)) << context;
        break;
      }
      case Hazard::kBlockDevice:
        run("sync");
        EXPECT_TRUE(read_host(target_) == before_)
            << context << ": the loop device's image changed";
        break;
      default:
        EXPECT_TRUE(read_host(target_) == before_) << context << ": " << target_ << " changed";
        struct stat st {};
        ASSERT_EQ(::lstat(target_.c_str(), &st), 0) << context;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << context;
        EXPECT_EQ(st.st_nlink, 1u) << context;
    }
  }

 private:
  std::string tree_, outside_;
  Hazard hazard_ = Hazard::kLinkInside;
  std::string target_, before_, loop_;
  int fifo_fd_ = -1;
};

// The name now holds a regular file of one link (the drive's own).
void expect_own_file(const std::string& path, const std::string& context) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << context << ": " << path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << context << ": " << path << " is not a regular file";
  EXPECT_EQ(st.st_nlink, 1u) << context << ": " << path;
}

// `drexa --report DIR` with a hazard under each of the report's two names:
// the report lands as a regular file, status 0, and nothing else changes.
TEST(HostWriteReport, HazardsUnderTheReportNamesAreReplacedNotWritten) {
  for (const char* name : {"DRREPORT.TXT", "DREXA.TMP"}) {
    for (const auto& h : kHazards) {
      std::string context = std::string(name) + " as a " + h.label;
      TempDir t;
      std::string tree = t / "tree", outside = t / "outside";
      write_file(tree + "/ROOT.TXT", pattern(100, 'r'));
      write_file(tree + "/DIR1/A.BIN", pattern(5000, 'a'));
      write_file(tree + "/DIR2/B.BIN", pattern(70000, 'c'));
      run("mkdir -p " + quote(outside) + " " + quote(t / "prog"));
      std::filesystem::copy_file(DREXA_BINARY, t / "prog/drexa");
      Placed placed(tree, outside);
      std::string why;
      if (!placed.place(h.hazard, name, why)) {
        std::printf("[  SKIPPED ] %s: %s\n", context.c_str(), why.c_str());
        continue;
      }
      placed.remember();
      auto r = run("cd " + quote(t.path()) + " && timeout 60 " + quote(t / "prog/drexa") +
                   " --report " + quote(tree));
      EXPECT_EQ(r.status, 0) << context << "\n" << r.out;
      placed.check(context);
      expect_own_file(tree + "/DRREPORT.TXT", context);
      std::string report = read_host(tree + "/DRREPORT.TXT");
      EXPECT_NE(report.find("   DIR2 "), std::string::npos) << context << "\n" << report;
      EXPECT_NE(report.find("Drive.............: C:"), std::string::npos) << context;
      EXPECT_NE(::access((tree + "/DREXA.TMP").c_str(), F_OK), 0) << context;
      EXPECT_EQ(read_host(tree + "/DIR2/B.BIN"), pattern(70000, 'c')) << context;
    }
  }
}

class HostWrite : public Machine {
 protected:
  std::string tree() { return dir_ / "tree"; }
  std::string outside() { return dir_ / "outside"; }
  void SetUp() override {
    write_file(tree() + "/README.TXT", "readme");
    run("mkdir -p " + quote(outside()));
  }
};

// A DOS create (truncating) and a create-new over each hazard: the first
// replaces the name, the second refuses it; neither changes what it leads to.
TEST_F(HostWrite, CreateReplacesEveryHazardAndCreateNewRefusesIt) {
  ASSERT_TRUE(mount({{0, tree(), false}}));
  int n = 0;
  for (const auto& h : kHazards) {
    std::string name = "HAZARD" + std::to_string(n++) + ".TXT";
    std::string context = name + " as a " + h.label;
    Placed placed(tree(), outside());
    std::string why;
    if (!placed.place(h.hazard, name, why)) {
      std::printf("[  SKIPPED ] %s: %s\n", context.c_str(), why.c_str());
      continue;
    }
    placed.remember();
    std::string dos = "C:\\" + name;
    auto fresh = pc::dos::create_new(dos.c_str(), 0);
    EXPECT_EQ(fresh.error, pc::dos::kFileExists) << context;
    if (fresh.error == pc::dos::kOk) {
      EXPECT_EQ(pc::dos::close(fresh.handle), pc::dos::kOk);
    }
    EXPECT_TRUE(dos_write(dos, "the drive's own bytes")) << context;
    placed.check(context);
    expect_own_file(tree() + "/" + name, context);
    EXPECT_EQ(read_host(tree() + "/" + name), "the drive's own bytes") << context;
  }
}

// Opens for writing take only a regular file of one link; reading through a
// link that stays in the tree still works.
TEST_F(HostWrite, OpenForWritingRefusesLinksAndReadingFollowsInsideLinks) {
  write_file(tree() + "/TARGET.TXT", "target");
  ASSERT_EQ(::symlink("TARGET.TXT", (tree() + "/LINK.TXT").c_str()), 0);
  write_file(outside() + "/TWIN.TXT", "twin");
  ASSERT_EQ(::link((outside() + "/TWIN.TXT").c_str(), (tree() + "/TWIN.TXT").c_str()), 0);
  ASSERT_TRUE(mount({{0, tree(), false}}));
  struct Case {
    const char* path;
    uint8_t mode;
    pc::dos::Error expect;
  } cases[] = {
      {"C:\\LINK.TXT", pc::dos::kOpenWrite, pc::dos::kAccessDenied},
      {"C:\\LINK.TXT", pc::dos::kOpenReadWrite, pc::dos::kAccessDenied},
      {"C:\\LINK.TXT", pc::dos::kOpenRead, pc::dos::kOk},
      {"C:\\TWIN.TXT", pc::dos::kOpenWrite, pc::dos::kAccessDenied},
      {"C:\\TWIN.TXT", pc::dos::kOpenReadWrite, pc::dos::kAccessDenied},
      {"C:\\TWIN.TXT", pc::dos::kOpenRead, pc::dos::kOk},
      {"C:\\README.TXT", pc::dos::kOpenReadWrite, pc::dos::kOk},
  };
  for (const Case& c : cases) {
    auto h = pc::dos::open(c.path, c.mode);
    EXPECT_EQ(h.error, c.expect) << c.path << " mode " << int(c.mode);
    if (h.error != pc::dos::kOk) continue;
    if (c.mode != pc::dos::kOpenRead) {
      const uint8_t bytes[] = {'X'};
      EXPECT_EQ(pc::dos::write(h.handle, bytes).count, 1u) << c.path;
    }
    EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk) << c.path;
  }
  EXPECT_EQ(dos_read("C:\\LINK.TXT"), "target");
  EXPECT_EQ(read_host(tree() + "/TARGET.TXT"), "target");
  EXPECT_EQ(read_host(outside() + "/TWIN.TXT"), "twin");
  EXPECT_EQ(read_host(tree() + "/README.TXT"), "Xeadme");
  // Attributes: the mode of a link's target or of a shared file stays.
  struct stat before {};
  ::stat((outside() + "/TWIN.TXT").c_str(), &before);
  EXPECT_EQ(pc::dos::set_attributes("C:\\LINK.TXT", 0x01), pc::dos::kAccessDenied);
  EXPECT_EQ(pc::dos::set_attributes("C:\\TWIN.TXT", 0x01), pc::dos::kAccessDenied);
  struct stat target {
  }, twin{};
  ::stat((tree() + "/TARGET.TXT").c_str(), &target);
  ::stat((outside() + "/TWIN.TXT").c_str(), &twin);
  EXPECT_TRUE(target.st_mode & S_IWUSR);
  EXPECT_EQ(twin.st_mode, before.st_mode);
  // A delete takes the link itself, never its target.
  EXPECT_EQ(pc::dos::remove("C:\\LINK.TXT"), pc::dos::kOk);
  struct stat gone {};
  EXPECT_NE(::lstat((tree() + "/LINK.TXT").c_str(), &gone), 0);
  EXPECT_EQ(read_host(tree() + "/TARGET.TXT"), "target");
  // A directory under the name stays refused.
  run("mkdir -p " + quote(tree() + "/SUBDIR.TXT"));
  EXPECT_EQ(pc::dos::create("C:\\SUBDIR.TXT", 0).error, pc::dos::kAccessDenied);
  struct stat sub {};
  EXPECT_TRUE(::stat((tree() + "/SUBDIR.TXT").c_str(), &sub) == 0 && S_ISDIR(sub.st_mode));
}

// A file this run made is opened for writing again only while its name still
// holds that very file; its own rename carries that along.
TEST_F(HostWrite, AFileTheRunMadeIsReopenedOnlyWhileItIsTheSameFile) {
  ASSERT_TRUE(mount({{0, tree(), false}}));
  ASSERT_TRUE(dos_write("C:\\DRREPORT.TXT", "first pass"));
  auto again = pc::dos::open("C:\\DRREPORT.TXT", pc::dos::kOpenReadWrite);
  ASSERT_EQ(again.error, pc::dos::kOk);
  EXPECT_EQ(pc::dos::close(again.handle), pc::dos::kOk);
  // Replaced from outside by another regular file: not the file made here.
  write_file(outside() + "/OTHER.TXT", "someone else's");
  ASSERT_EQ(::rename((outside() + "/OTHER.TXT").c_str(), (tree() + "/DRREPORT.TXT").c_str()), 0);
  EXPECT_EQ(pc::dos::open("C:\\DRREPORT.TXT", pc::dos::kOpenReadWrite).error,
            pc::dos::kAccessDenied);
  EXPECT_EQ(dos_read("C:\\DRREPORT.TXT"), "someone else's");
  EXPECT_EQ(read_host(tree() + "/DRREPORT.TXT"), "someone else's");
  // Made again, renamed, and reopened under its new name.
  ASSERT_TRUE(dos_write("C:\\DREXA.TMP", "second pass"));
  EXPECT_EQ(pc::dos::remove("C:\\DRREPORT.TXT"), pc::dos::kOk);
  EXPECT_EQ(pc::dos::rename("C:\\DREXA.TMP", "C:\\DRREPORT.TXT"), pc::dos::kOk);
  auto renamed = pc::dos::open("C:\\DRREPORT.TXT", pc::dos::kOpenWrite);
  EXPECT_EQ(renamed.error, pc::dos::kOk);
  if (renamed.error == pc::dos::kOk) {
    EXPECT_EQ(pc::dos::close(renamed.handle), pc::dos::kOk);
  }
  EXPECT_EQ(read_host(tree() + "/DRREPORT.TXT"), "second pass");
}

// The report's last step (delete DRREPORT.TXT, rename DREXA.TMP to it) with
// a link put under DRREPORT.TXT meanwhile: a link DOS shows goes itself and
// the report takes its place; one it does not show (it leads outside) stays
// and the rename is refused. Neither target changes.
TEST_F(HostWrite, TheReportsLastStepNeverFollowsALinkUnderItsName) {
  write_file(tree() + "/KEEP.TXT", "kept inside");
  write_file(outside() + "/AWAY.TXT", "kept outside");
  struct Case {
    const char* label;
    std::string link_to;
    pc::dos::Error remove, rename;
  } cases[] = {
      {"inside", "KEEP.TXT", pc::dos::kOk, pc::dos::kOk},
      {"outside", outside() + "/AWAY.TXT", pc::dos::kFileNotFound, pc::dos::kAccessDenied},
  };
  ASSERT_TRUE(mount({{0, tree(), false}}));
  for (const Case& c : cases) {
    ::unlink((tree() + "/DRREPORT.TXT").c_str());
    ASSERT_TRUE(dos_write("C:\\DREXA.TMP", "sorted report")) << c.label;
    ASSERT_EQ(::symlink(c.link_to.c_str(), (tree() + "/DRREPORT.TXT").c_str()), 0) << c.label;
    EXPECT_EQ(pc::dos::remove("C:\\DRREPORT.TXT"), c.remove) << c.label;
    EXPECT_EQ(pc::dos::rename("C:\\DREXA.TMP", "C:\\DRREPORT.TXT"), c.rename) << c.label;
    struct stat st {};
    ASSERT_EQ(::lstat((tree() + "/DRREPORT.TXT").c_str(), &st), 0) << c.label;
    if (c.rename == pc::dos::kOk) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.label;
      EXPECT_EQ(read_host(tree() + "/DRREPORT.TXT"), "sorted report") << c.label;
    } else {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.label;
      EXPECT_EQ(read_host(tree() + "/DREXA.TMP"), "sorted report") << c.label;
      EXPECT_EQ(pc::dos::remove("C:\\DREXA.TMP"), pc::dos::kOk) << c.label;
    }
  }
  EXPECT_EQ(read_host(tree() + "/KEEP.TXT"), "kept inside");
  EXPECT_EQ(read_host(outside() + "/AWAY.TXT"), "kept outside");
}

// The program drive over a read-only install: a create of an install file's
// name makes a fresh file in the overlay and leaves the install's as it is.
TEST(HostWriteOverlay, CreateOverAnInstallFileMakesAFreshOverlayFile) {
  TempDir t;
  write_file(t / "install/drexa", "exe");
  write_file(t / "install/DREXA.INI", "shipped");
  run("mkdir -p " + quote(t / "user"));
  auto d = overlaid_program_drive(t);
  ASSERT_TRUE(d);
  pc::dos::DirRef root{d->root(), "\\"};
  pc::dos::FcbName ini;
  pc::dos::parse_component("DREXA.INI", ini, false);
  std::unique_ptr<pc::dos::File> f;
  ASSERT_EQ(d->create(root, ini, 0, false, f), pc::dos::kOk);
  uint32_t done = 0;
  const uint8_t mine[] = {'m', 'i', 'n', 'e'};
  EXPECT_EQ(f->write(0, mine, done), pc::dos::kOk);
  EXPECT_EQ(f->close(), pc::dos::kOk);
  EXPECT_EQ(read_host(t / "install/DREXA.INI"), "shipped");
  EXPECT_EQ(read_host(t / "user/DREXA.INI"), "mine");
  pc::dos::FcbName exe;
  pc::dos::parse_component("DREXA.EXE", exe, false);
  EXPECT_EQ(d->create(root, exe, 0, false, f), pc::dos::kAccessDenied);
  EXPECT_EQ(read_host(t / "install/drexa"), "exe");
}

// The open helpers on each kind of host entry, FIFOs included: nothing but a
// regular file of one link is opened for writing, and no open waits.
TEST(HostWriteOpen, OnlyRegularFilesOfOneLinkOpenAndNoOpenWaits) {
  TempDir t;
  write_file(t / "FILE", "file");
  write_file(t / "SHARED", "shared");
  ASSERT_EQ(::link((t / "SHARED").c_str(), (t / "SHARED2").c_str()), 0);
  ASSERT_EQ(::symlink("FILE", (t / "LINK").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "FIFO").c_str(), 0666), 0);
  run("mkdir -p " + quote(t / "DIR"));
  int dfd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  struct Case {
    const char* name;
    bool writes;  // open_for_writing succeeds
    bool reads;   // a non-blocking read open settles as a regular file
  } cases[] = {
      {"FILE", true, true},   {"SHARED", false, true}, {"LINK", false, true},
      {"FIFO", false, false}, {"DIR", false, false},
  };
  for (const Case& c : cases) {
    pc::dos::HostFileId id;
    int fd = pc::dos::open_for_writing(dfd, c.name, O_RDWR, nullptr, id);
    EXPECT_EQ(fd >= 0, c.writes) << c.name;
    if (fd >= 0) {
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
      ::close(fd);
    } else {
      EXPECT_EQ(errno, EACCES) << c.name;
    }
    int rd = pc::dos::settle_regular(::openat(dfd, c.name, O_RDONLY | O_NONBLOCK));
    EXPECT_EQ(rd >= 0, c.reads) << c.name;
    if (rd >= 0) ::close(rd);
  }
  // A file made here and then replaced is not the file expected.
  pc::dos::HostFileId made;
  int fd = pc::dos::create_fresh(dfd, "MADE", 0644, false, made);
  ASSERT_GE(fd, 0);
  ::close(fd);
  pc::dos::HostFileId id;
  fd = pc::dos::open_for_writing(dfd, "MADE", O_WRONLY, &made, id);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  // (Made before the old one goes, so it cannot reuse the old inode number.)
  write_file(t / "MADE.NEW", "new");
  ASSERT_EQ(::renameat(dfd, "MADE.NEW", dfd, "MADE"), 0);
  EXPECT_LT(pc::dos::open_for_writing(dfd, "MADE", O_WRONLY, &made, id), 0);
  EXPECT_EQ(pc::dos::create_fresh(dfd, "DIR", 0644, false, made), -1);
  EXPECT_EQ(pc::dos::create_fresh(dfd, "FILE", 0644, true, made), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_host(t / "FILE"), "file");
  ::close(dfd);
}

}  // namespace
