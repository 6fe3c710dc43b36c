// The host's mounts as the kernel lists them in /proc/self/mountinfo, and
// which of them are the kernel's own pseudo file systems (proc, sysfs,
// cgroup, ...): a host walk never enters those, and a PATH on one is
// refused. The type name decides, not statfs: devtmpfs answers statfs with
// tmpfs's magic number, yet tmpfs holds the user's files and is walked.
//
//   pc::dos::MountEntry m;
//   if (pc::dos::parse_mountinfo_line(line, m) && pc::dos::is_kernel_pseudo_fs(m.fs_type)) ...
//   const pc::dos::HostMounts& mounts = pc::dos::host_mounts();   // read once a process
//   if (const char* type = mounts.pseudo_type(st.st_dev)) ...     // "proc"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::dos {

struct MountEntry {
  unsigned major = 0;  // the device of the mounted file system
  unsigned minor = 0;
  std::string mount_point;  // octal escapes (\040 for a blank) decoded
  std::string fs_type;      // "proc", "ext4", "fuse.sshfs", ...
};

// One line of /proc/self/mountinfo:
//   "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
// False for a line that is not of that form.
bool parse_mountinfo_line(std::string_view line, MountEntry& out);

// The kernel's pseudo file systems, by type name: proc, sysfs, devtmpfs,
// devpts, cgroup, cgroup2, debugfs, tracefs, securityfs, pstore, bpf,
// configfs, fusectl, mqueue, hugetlbfs, binfmt_misc, efivarfs, autofs.
bool is_kernel_pseudo_fs(std::string_view fs_type);

class HostMounts {
 public:
  HostMounts() = default;
  explicit HostMounts(std::vector<MountEntry> entries);
  // The type of the pseudo file system on device `dev` (a stat's st_dev),
  // or null when it is none.
  const char* pseudo_type(uint64_t dev) const;
  const std::vector<MountEntry>& entries() const { return entries_; }

 private:
  std::vector<MountEntry> entries_;
  std::vector<std::pair<uint64_t, std::size_t>> pseudo_;  // device, its entry
};

// /proc/self/mountinfo as the process found it at its first call (empty
// when it cannot be read: nothing is taken for a pseudo file system then).
const HostMounts& host_mounts();

}  // namespace pc::dos
