// The mountinfo reader and the classifier of the kernel's pseudo file
// systems: lines as the kernel writes them, every type the walk must not
// enter, and the file systems that hold the user's files (tmpfs among them).
#include "pc/dos/host_mounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

namespace {

TEST(HostMounts, ParsesMountinfoLines) {
  struct Case {
    const char* line;
    bool ok;
    unsigned major, minor;
    const char* point;
    const char* type;
  } cases[] = {
      {"26 32 0:24 / /proc rw,relatime - proc proc rw", true, 0, 24, "/proc", "proc"},
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, 98,
       0, "/mnt2", "ext3"},
      // Several optional fields, then the separator.
      {"40 26 0:35 / /sys/fs/cgroup rw shared:9 master:2 propagate_from:1 - cgroup2 cgroup2 rw",
       true, 0, 35, "/sys/fs/cgroup", "cgroup2"},
      // A mount point with a blank and a backslash, as the kernel escapes them.
      {"50 32 8:17 / /media/my\\040card\\134x rw - vfat /dev/sdb1 rw", true, 8, 17,
       "/media/my card\\x", "vfat"},
      {"51 32 0:50 / /home/u/remote rw - fuse.sshfs u@h: rw\n", true, 0, 50, "/home/u/remote",
       "fuse.sshfs"},
      {"", false, 0, 0, "", ""},
      {"26 32 0:24 / /proc rw,relatime proc proc rw", false, 0, 0, "", ""},  // no "-"
      {"26 32 024 / /proc rw - proc proc rw", false, 0, 0, "", ""},          // no major:minor
      {"26 32 0:24 / /proc rw -", false, 0, 0, "", ""},                      // no type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    pc::dos::MountEntry m;
    ASSERT_EQ(pc::dos::parse_mountinfo_line(c.line, m), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(m.major, c.major);
    EXPECT_EQ(m.minor, c.minor);
    EXPECT_EQ(m.mount_point, c.point);
    EXPECT_EQ(m.fs_type, c.type);
  }
}

TEST(HostMounts, ClassifiesThePseudoFileSystemsByTypeName) {
  struct Case {
    const char* type;
    bool pseudo;
  } cases[] = {
      {"proc", true},
      {"sysfs", true},
      {"devtmpfs", true},
      {"devpts", true},
      {"cgroup", true},
      {"cgroup2", true},
      {"debugfs", true},
      {"tracefs", true},
      {"securityfs", true},
      {"pstore", true},
      {"bpf", true},
      {"configfs", true},
      {"fusectl", true},
      {"mqueue", true},
      {"hugetlbfs", true},
      {"binfmt_misc", true},
      {"efivarfs", true},
      {"autofs", true},
      // What holds the user's files is walked, tmpfs too (devtmpfs shares
      // its statfs magic number, not its name).
      {"tmpfs", false},
      {"ext4", false},
      {"vfat", false},
      {"btrfs", false},
      {"xfs", false},
      {"overlay", false},
      {"fuse.sshfs", false},
      {"nfs4", false},
      {"Proc", false},
      {"procfs", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::dos::is_kernel_pseudo_fs(c.type), c.pseudo) << c.type;
}

TEST(HostMounts, NamesThePseudoTypeOfADevice) {
  std::vector<pc::dos::MountEntry> entries = {{0, 24, "/proc", "proc"},
                                              {0, 30, "/tmp", "tmpfs"},
                                              {0, 9, "/dev", "devtmpfs"},
                                              {8, 1, "/", "ext4"}};
  pc::dos::HostMounts mounts(entries);
  EXPECT_STREQ(mounts.pseudo_type(makedev(0, 24)), "proc");
  EXPECT_STREQ(mounts.pseudo_type(makedev(0, 9)), "devtmpfs");
  EXPECT_EQ(mounts.pseudo_type(makedev(0, 30)), nullptr);
  EXPECT_EQ(mounts.pseudo_type(makedev(8, 1)), nullptr);
  EXPECT_EQ(mounts.pseudo_type(makedev(7, 7)), nullptr);  // no such mount

  // This process's own table: /proc is the proc file system.
  struct stat st {};
  if (::stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc here";
  const char* type = pc::dos::host_mounts().pseudo_type(st.st_dev);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type, "proc");
}

}  // namespace
