// The drive table: mounts the host command line's PATHs (host directories,
// FAT images, whole-disk images, block devices) as DOS drives in DOS order,
// adds the empty A:, the default C:, the machine file's extra drives and the
// program drive, attaches the BIOS disks and builds DOS's tables.
#include "pc/dos/drive_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pc/bios_disk.h"
#include "pc/codepage.h"
#include "pc/disk/block_device.h"
#include "pc/disk/contents.h"
#include "pc/disk/geometry.h"
#include "pc/disk/mbr.h"
#include "pc/disk/partition_table.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_tables.h"
#include "pc/dos/fat_drive.h"
#include "pc/dos/host_drive.h"
#include "pc/dos/host_mounts.h"
#include "pc/dos/host_scan.h"
#include "pc/dos/mounted.h"
#include "pc/dos/program_drive.h"
#include "pc/dos/work_layer.h"
#include "pc/fat/volume.h"
#include "pc/machine.h"

namespace pc::dos {

// Both checks are needed: a free letter has no Mounted at all, and a subst or join letter has a
// Mounted whose `drive` is null because it only refers to another letter.
void MountTable::process_ending() {
  for (auto& d : drives)
    if (d && d->drive) d->drive->process_ending();
}

MountTable& mount_table() {
  static MountTable t;
  return t;
}

// The pointer is borrowed from the table and dies when unmount_all() or unmount_at_exit() resets
// the slot. Null means either a number outside 0-25 or a letter nothing is mounted on.
Mounted* mounted(int drive0) {
  if (drive0 < 0 || drive0 > 25) return nullptr;
  return mount_table().drives[std::size_t(drive0)].get();
}

namespace {

// The comparison in add_request() is inclusive, so an image of exactly 2880 × 1024 bytes still
// counts as a floppy. It is applied to bare FAT volumes, not to partitioned disks.
constexpr uint64_t kLargestFloppyBytes = 2949120;  // 2.88 MB

// Filled in near the end of a successful mount_drives() and put back to these defaults by
// unmount_all(); a letter0 of -1 therefore means that no program drive is mounted.
struct ProgramDrive {
  int letter0 = -1;
  std::string exe_name = "DREXA.EXE";
  std::string host_file;  // what DREXA.EXE is on the host
};
ProgramDrive& program_drive() {
  static ProgramDrive p;
  return p;
}

// One drive waiting for its letter.
struct Pending {
  std::unique_ptr<Mounted> m;
  // All partitions of one disk carry the same requested letter; mount_drives() counts up from it.
  char letter = 0;  // fixed letter, 0 = by order
  bool floppy = false;
  bool logical = false;   // a logical drive of an extended partition
  // Index into the request list, used for the path in error messages, for counting a disk's
  // partitions and for finding the drive that becomes current.
  std::size_t order = 0;  // the request it came from
};

// A BIOS disk waiting for its number.
struct PendingDisk {
  std::shared_ptr<pc::disk::BlockDevice> device;
  pc::disk::Geometry geometry;
  // Indexes stay valid while the pending vector grows and reallocates, where pointers to its
  // elements would not.
  std::vector<std::size_t> drives;  // indexes into the pending drives
  bool floppy = false;
};

// Removes the blank padding of the 11-byte form, so a label of nothing but blanks comes back as
// "".
std::string label_of(Drive& d) {
  std::string l = d.label();
  while (!l.empty() && l.back() == ' ') l.pop_back();
  return l;
}

// Collects the partitions left out of an otherwise usable disk. mount_drives() clears the list at
// its start, so it describes the latest attempt.
std::vector<std::string>& warnings() {
  static std::vector<std::string> w;
  return w;
}

bool& check_ahead_wanted() {
  static bool on = false;
  return on;
}

std::unique_ptr<Mounted> fat_mount(std::shared_ptr<pc::disk::BlockDevice> dev,
                                   const std::string& path, bool read_only, std::string& error) {
  std::string why;
  auto vol = pc::fat::Volume::open(dev, why);
  if (!vol) {
    error = path + ": not a usable FAT volume (" + why + ")";
    return nullptr;
  }
  auto m = std::make_unique<Mounted>();
  const auto& L = vol->layout();
  m->info.fs = pc::fat::fat_type_name(vol->type());
  m->info.path = path;
  m->info.size_bytes = uint64_t(L.total_sectors) * L.bytes_per_sector;
  m->info.device_bytes = dev->sector_count() * pc::disk::kSectorBytes;
  m->info.read_only = read_only || dev->read_only();
  if (check_ahead_wanted() && !m->info.read_only) vol->check_ahead();
  m->info.label = vol->label();
  m->drive = make_fat_drive(std::move(vol), -1, 0);  // the BIOS drive is set once numbered
  return m;
}

// Splits "disk.img#2" into "disk.img" and 2. "disk.img#", "disk.img#0", "disk.img#256" and
// "disk.img#2x" return false and leave both outputs untouched, so the caller goes on with the full
// path. Since 0 is never returned as a number, add_request() can use it for "no partition chosen".
bool split_partition_suffix(const std::string& path, std::string& file, int& number) {
  auto hash = path.rfind('#');
  if (hash == std::string::npos || hash + 1 >= path.size()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;  // a file really named so
  char* end = nullptr;
  long n = std::strtol(path.c_str() + hash + 1, &end, 10);
  if (*end != '\0' || n < 1 || n > 255) return false;
  file = path.substr(0, hash);
  number = int(n);
  return true;
}

// The partitions of a GPT that hold a FAT boot sector, clipped to the disk;
// false when the disk cannot be read.
bool gpt_fat_partitions(pc::disk::BlockDevice& dev, const pc::disk::PartitionTable& table,
                        std::vector<pc::disk::Partition>& out) {
  const uint64_t disk_sectors = dev.sector_count();
  std::array<uint8_t, pc::disk::kSectorBytes> boot{};
  for (const auto& t : table.parts) {
    if (t.sector_count == 0 || t.first_lba >= disk_sectors) continue;
    pc::disk::IoStatus st = dev.read(t.first_lba, 1, boot);
    if (st == pc::disk::IoStatus::kIoError) return false;
    if (st != pc::disk::IoStatus::kOk || !pc::disk::looks_like_fat_boot_sector(boot)) continue;
    pc::disk::Partition p;
    p.number = t.number;
    p.first_lba = t.first_lba;
    p.sector_count = std::min(t.sector_count, disk_sectors - t.first_lba);
    out.push_back(p);
  }
  return true;
}

// Host files already mounted as images: two volume objects over one file
// would each cache its FAT and overwrite the other's changes.
struct SeenFile {
  // For a regular file, the file system's device and the inode; for a block device, the device's
  // own number with an inode of 0.
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

bool add_request(const MountRequest& req, std::size_t order, std::vector<Pending>& drives,
                 std::vector<PendingDisk>& disks, std::vector<SeenFile>& seen, std::string& error) {
  std::string path = req.path;
  int only_partition = 0;
  std::string file;
  if (split_partition_suffix(path, file, only_partition)) path = file;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = req.path + ": " + std::strerror(errno);
    return false;
  }
  // The kernel's own file systems hold no files to analyse, and reading some
  // of their entries has effects: a directory or a file on one is refused. A
  // block device is a node on devtmpfs and is what it names.
  if (!S_ISBLK(st.st_mode)) {
    if (const char* type = host_mounts().pseudo_type(uint64_t(st.st_dev))) {
      error = req.path + ": on the kernel's " + type + " file system; it is not analysed";
      return false;
    }
  }
  if (S_ISDIR(st.st_mode)) {
    if (only_partition) {
      error = req.path + ": a directory has no partitions";
      return false;
    }
    HostDriveOptions o;
    o.read_only = req.read_only;
    o.one_file_system = req.one_file_system;
    std::string why;
    auto d = make_host_drive(path, o, why);
    if (!d) {
      // The host's reason, as for a PATH that does not exist.
      error = req.path + ": " + why;
      return false;
    }
    Pending p;
    p.m = std::make_unique<Mounted>();
    p.m->info.kind = "host";
    p.m->info.fs = "host";
    p.m->info.path = req.path;
    p.m->info.read_only = req.read_only;
    DriveGeometry g;
    if (d->geometry(g) == kOk)
      p.m->info.size_bytes = g.total_clusters * g.sectors_per_cluster * 512;
    p.m->drive = std::move(d);
    p.letter = req.letter;
    p.order = order;
    drives.push_back(std::move(p));
    return true;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = req.path + ": neither a directory, an image file nor a block device";
    return false;
  }
  for (const auto& f : seen) {
    bool same = S_ISBLK(st.st_mode) ? f.dev == st.st_rdev && f.ino == 0
                                    : f.dev == st.st_dev && f.ino == st.st_ino;
    if (same) {
      error = req.path + ": already mounted (as " + f.path + ")";
      return false;
    }
  }
  seen.push_back(S_ISBLK(st.st_mode) ? SeenFile{st.st_rdev, 0, req.path}
                                     : SeenFile{st.st_dev, st.st_ino, req.path});
  std::string why;
  std::shared_ptr<pc::disk::BlockDevice> dev = pc::disk::ImageFile::open(path, !req.read_only, why);
  if (!dev) {
    error = req.path + ": cannot be read (" + why + ")";
    return false;
  }
  if (req.read_only) dev = std::make_shared<pc::disk::ReadOnlyView>(dev);
  pc::disk::DiskKind kind = pc::disk::probe_disk(*dev);
  if (kind == pc::disk::DiskKind::kUnreadable) {
    error = req.path + ": cannot be read (empty, truncated or unreadable)";
    return false;
  }
  if (kind == pc::disk::DiskKind::kFatVolume) {
    if (only_partition) {
      error = req.path + ": a FAT volume image has no partitions";
      return false;
    }
    auto m = fat_mount(dev, req.path, req.read_only, error);
    if (!m) return false;
    bool floppy = m->info.size_bytes <= kLargestFloppyBytes;
    Pending p;
    p.m = std::move(m);
    p.m->info.kind = floppy ? "floppy" : "fixed";
    p.m->info.removable = floppy;
    p.floppy = floppy;
    p.letter = req.letter;
    p.order = order;
    drives.push_back(std::move(p));
    if (floppy) {
      PendingDisk disk;
      disk.device = dev;
      disk.geometry = pc::disk::probe_geometry(*dev, true);
      disk.floppy = true;
      disk.drives.push_back(drives.size() - 1);
      disks.push_back(std::move(disk));
    }
    return true;
  }
  // A whole disk. A GPT disk (libfdisk checks both of its headers) offers
  // every partition that holds a FAT boot sector, in entry order; an MBR
  // disk its FAT partitions in DOS order.
  pc::disk::PartitionTable table;
  if (!pc::disk::read_partition_table(path, table, error)) {
    error = req.path + ": " + error;
    return false;
  }
  std::vector<pc::disk::Partition> parts;
  if (table.kind == pc::disk::TableKind::kGpt) {
    if (!gpt_fat_partitions(*dev, table, parts)) {
      error = req.path + ": the partition table cannot be read";
      return false;
    }
    if (!table.damage.empty()) warnings().push_back(req.path + ": " + table.damage);
  } else if (kind == pc::disk::DiskKind::kMbrDisk) {
    if (pc::disk::read_partitions(*dev, parts) != pc::disk::MbrStatus::kOk) {
      error = req.path + ": the partition table cannot be read";
      return false;
    }
    std::erase_if(parts, [](const pc::disk::Partition& p) {
      return !pc::disk::is_fat_partition_type(p.type);
    });
  }
  if (parts.empty()) {
    // Nothing here mounts: say what the input is.
    std::string what = pc::disk::describe_contents(path);
    error = req.path + ": " +
            (what.empty() ? "neither a FAT volume nor a disk with a FAT partition" : what);
    return false;
  }
  PendingDisk disk;
  disk.device = dev;
  disk.geometry = pc::disk::probe_geometry(*dev, false);
  bool any = false;
  std::vector<std::string> skipped;
  for (const auto& part : parts) {
    if (only_partition && part.number != only_partition) continue;
    std::string ppath = only_partition ? req.path : req.path + "#" + std::to_string(part.number);
    auto view =
        std::make_shared<pc::disk::PartitionView>(dev, part.first_lba, part.sector_count, ppath);
    std::string why;
    auto m = fat_mount(view, ppath, req.read_only, why);
    if (!m) {
      // One damaged partition does not cost the disk its other drives.
      if (only_partition) {
        error = why;
        return false;
      }
      skipped.push_back(why);
      continue;
    }
    m->info.kind = "fixed";
    m->info.first_sector = part.first_lba;
    Pending p;
    p.m = std::move(m);
    p.logical = part.logical;
    p.order = order;
    p.letter = req.letter;
    drives.push_back(std::move(p));
    disk.drives.push_back(drives.size() - 1);
    any = true;
  }
  if (!any) {
    if (!skipped.empty()) {
      error = skipped.front();
      return false;
    }
    error = req.path + ": no FAT partition with that number";
    if (std::string what = pc::disk::describe_contents(path); !what.empty())
      error += " (" + path + " is " + what + ")";
    return false;
  }
  for (auto& w : skipped) warnings().push_back(w + "; the partition is left out");
  disks.push_back(std::move(disk));
  return true;
}

// The run's writable layer over the program drive.
WorkLayer& work_layer() {
  static WorkLayer w;
  return w;
}

void remove_layer_at_exit() {
  remove_work_layer(work_layer());
}

// Maps either case to 0-25 and gives -1 for anything else, including the 0 of an unset letter.
int parse_letter(char c) {
  c = dos_upper(c);
  return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

// Splits "C:\\DOS" into the drive and the path on it.
bool parse_target(const std::string& t, int& drive0, std::string& path) {
  if (t.size() < 2 || t[1] != ':' || parse_letter(t[0]) < 0) return false;
  drive0 = parse_letter(t[0]);
  path = t.substr(2);
  for (char& c : path) {
    if (c == '/') c = '\\';
    c = dos_upper(c);
  }
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  if (path.empty()) path = "\\";
  if (path[0] != '\\') path = "\\" + path;
  return true;
}

// Runs after the user's drives and A: are in the table, so an extra drive on A: or on a user's
// letter is refused as a clash. Entries are handled in list order: a subst or join may point at an
// earlier extra drive, but not at a later one.
bool add_extra_drives(std::array<std::unique_ptr<Mounted>, 26>& table, std::string& error) {
  for (const auto& x : pc::machine().extra_drives) {
    int l = parse_letter(x.letter);
    // The clamp keeps the letter valid even when `l` is -1, a case that is rejected just below.
    std::string name = std::string(1, char('A' + std::max(l, 0))) + ":";
    if (l < 0) {
      error = "machine file: extra drive without a letter";
      return false;
    }
    if (table[std::size_t(l)]) {
      error = name + ": two mounts on one letter (" + x.kind + " drive of the machine file)";
      return false;
    }
    auto m = std::make_unique<Mounted>();
    m->info.path = x.path.empty() ? x.target : x.path;
    if (x.kind == "subst" || x.kind == "join") {
      int t = -1;
      std::string tpath;
      // The order of the tests matters: `t` is a usable index only once parse_target() has
      // succeeded.
      if (!parse_target(x.target, t, tpath) || !table[std::size_t(t)] || t == l) {
        error = name + ": the " + x.kind + " target '" + x.target + "' is no mounted drive";
        return false;
      }
      const Mounted& target = *table[std::size_t(t)];
      // Copies the target's whole description and then overrides what differs. This also
      // overwrites the path set above, which is why it is assigned again at the end. No Drive
      // object is created, so code walking the table must expect a null `drive` here.
      m->info = target.info;
      m->info.role = x.kind == "subst" ? DriveRole::kSubst : DriveRole::kJoin;
      m->info.target_drive0 = t;
      // The root is stored as an empty string: "C:\\" becomes "", while "C:\\DOS" keeps "\\DOS".
      m->info.target_path = tpath == "\\" ? "" : tpath;
      m->info.bios = -1;
      m->info.path = x.target;
    } else {
      bool cd = x.kind == "cdrom";
      m->info.role = x.kind == "network" ? DriveRole::kNetwork
                     : cd                ? DriveRole::kCdrom
                                         : DriveRole::kLocal;
      m->info.ram_disk = x.kind == "ramdisk";
      m->info.kind = x.kind == "ramdisk" ? "fixed" : "host";
      m->info.removable = cd;
      // Only a CD-ROM may come without a path; it then becomes a drive without a disc and without
      // a BIOS number. Network, RAM disk and other local kinds need a host directory.
      if (x.path.empty()) {
        if (!cd) {
          error = name + ": the " + x.kind + " drive needs a host directory (path)";
          return false;
        }
        m->drive = make_empty_drive(-1);
        m->info.empty = true;
        m->info.path = "-";
      } else {
        HostDriveOptions o;
        o.read_only = cd;
        std::string why;
        m->drive = make_host_drive(x.path, o, why);
        if (!m->drive) {
          error = x.path + ": cannot be read (" + why + ")";
          return false;
        }
        m->info.fs = "host";
        m->info.read_only = cd;
        DriveGeometry g;
        if (m->drive->geometry(g) == kOk)
          m->info.size_bytes = g.total_clusters * g.sectors_per_cluster * 512;
      }
    }
    table[std::size_t(l)] = std::move(m);
  }
  return true;
}

}  // namespace

// At the process's end every volume is flushed and marked clean again (the
// exit path ends the process without running destructors).
void unmount_at_exit() {
  reset_dos_state(2);
  mount_table().process_ending();
  for (auto& d : mount_table().drives) d.reset();
  pc::bios::detach_all();
  remove_work_layer(work_layer());
}

bool mount_drives(const std::vector<MountRequest>& requests, const std::string& program_dir,
                  std::string& error) {
  return mount_drives(requests, program_files_in(program_dir), error);
}

bool mount_drives(const std::vector<MountRequest>& requests, const ProgramFiles& program,
                  std::string& error) {
  // mount_drives() can run more than once in a process, but the exit handlers must be registered a
  // single time.
  static bool hooked = false;
  if (!hooked) {
    // The process may also end by returning from main. The layer's record
    // exists before the handler is registered, so it outlives the handler.
    pc::add_exit_hook(unmount_at_exit);
    work_layer();
    std::atexit(remove_layer_at_exit);
    hooked = true;
  }
  const std::string& program_dir = program.data_dir;
  // While the process has one thread: the volume checks and the read-ahead
  // start threads of their own.
  grow_descriptor_table();
  // The old mounts go before the new requests are looked at, so a failed call does not bring them
  // back: it ends with nothing mounted.
  unmount_all();
  warnings().clear();
  std::vector<Pending> drives;
  std::vector<PendingDisk> disks;
  // A copy, because the default request may be added; each Pending's `order` indexes this list and
  // not the caller's.
  std::vector<MountRequest> reqs = requests;
  bool defaulted = reqs.empty();
  if (defaulted) {
    char cwd[PATH_MAX] = {};
    if (!::getcwd(cwd, sizeof cwd)) {
      error = std::string("the current directory: ") + std::strerror(errno);
      return false;
    }
    // With no requests, the current directory becomes a writable C:.
    reqs.push_back(MountRequest{'C', cwd, false});
  }
  std::vector<SeenFile> seen;
  for (std::size_t i = 0; i < reqs.size(); ++i)
    if (!add_request(reqs[i], i, drives, disks, seen, error)) return false;

  // ---- letters ----------------------------------------------------------------
  std::array<int, 26> owner;
  // `owner` maps a letter to its pending drive and `letter_of` maps the drive to its letter; -1
  // means not assigned yet. Each assignment below must set both.
  owner.fill(-1);
  auto letter_name = [](int l) { return std::string(1, char('A' + l)) + ":"; };
  // Fixed letters first; a disk's partitions from its letter on.
  std::vector<int> letter_of(drives.size(), -1);
  // One counter per request: a disk asked for at D: with three mounted partitions gets D:, E: and
  // F:. At Z: a second partition would be number 26 and fails the mount.
  std::vector<std::size_t> fixed_next(reqs.size(), 0);
  for (std::size_t i = 0; i < drives.size(); ++i) {
    if (!drives[i].letter) continue;
    int l = parse_letter(drives[i].letter) + int(fixed_next[drives[i].order]++);
    if (l > 25) {
      error = reqs[drives[i].order].path + ": more than 26 drives";
      return false;
    }
    if (owner[std::size_t(l)] >= 0) {
      error = reqs[drives[i].order].path + ": two mounts on one letter " + letter_name(l);
      return false;
    }
    owner[std::size_t(l)] = int(i);
    letter_of[i] = l;
  }
  auto next_free = [&](int from) {
    for (int l = from; l < 26; ++l)
      if (owner[std::size_t(l)] < 0) return l;
    return -1;
  };
  // Floppies at A: then B:; past those, as further drives.
  for (std::size_t i = 0; i < drives.size(); ++i) {
    if (letter_of[i] >= 0 || !drives[i].floppy) continue;
    int l = next_free(0);
    // With A: and B: taken, next_free() gives 2 or more, or -1. The floppy stays unassigned here
    // and gets a letter in phase 0 below, since its `logical` is false.
    if (l < 0 || l > 1) continue;  // both floppy letters taken: with the other drives below
    owner[std::size_t(l)] = int(i);
    letter_of[i] = l;
  }
  // Hard-drive letters from C:: directories, volumes and primary partitions in
  // order, then the logical drives.
  for (int phase = 0; phase < 2; ++phase) {
    for (std::size_t i = 0; i < drives.size(); ++i) {
      if (letter_of[i] >= 0 || drives[i].logical != (phase == 1)) continue;
      int l = next_free(2);
      if (l < 0) {
        error = reqs[drives[i].order].path + ": more than 26 drives";
        return false;
      }
      owner[std::size_t(l)] = int(i);
      letter_of[i] = l;
    }
  }

  // ---- BIOS disks -----------------------------------------------------------------
  pc::bios::detach_all();
  // Hard disks are numbered 80h, 81h and so on in request order, whatever letters their partitions
  // received.
  uint8_t next_fixed = 0x80;
  for (auto& disk : disks) {
    uint8_t bios = 0;
    if (disk.floppy) {
      int l = letter_of[disk.drives[0]];
      if (l > 1) continue;  // a floppy image past B: has no BIOS drive
      bios = uint8_t(l);
    } else {
      bios = next_fixed++;
    }
    pc::bios::attach_disk(bios, disk.device, disk.geometry);
    // Has to happen before the Mounted objects move into the table below, as the pending entries
    // are empty afterwards.
    for (std::size_t idx : disk.drives) drives[idx].m->info.bios = bios;
  }

  auto& table = mount_table().drives;
  for (std::size_t i = 0; i < drives.size(); ++i)
    table[std::size_t(letter_of[i])] = std::move(drives[i].m);
  // The FAT drives learn their BIOS route now that numbers are given.
  for (auto& slot : table) {
    if (!slot || !slot->drive || slot->info.bios < 0) continue;
    set_fat_drive_bios(*slot->drive, slot->info.bios, slot->info.first_sector);
  }

  // The empty floppy drive A:.
  if (!table[0]) {
    auto m = std::make_unique<Mounted>();
    m->drive = make_empty_drive(0x00);
    m->info.kind = "floppy";
    m->info.bios = 0x00;
    m->info.removable = true;
    m->info.empty = true;
    table[0] = std::move(m);
    pc::bios::attach_disk(0x00, nullptr, pc::disk::floppy_geometry_for_size(1474560));
  }

  // From here on the table and the BIOS disks are filled, so each failure must call unmount_all();
  // the earlier failures had only local vectors to drop.
  if (!add_extra_drives(table, error)) {
    unmount_all();
    return false;
  }

  // The program drive at the next free letter after the user's drives, never
  // on a floppy letter (the program must run from a hard disk).
  int last = 1;
  // Finds the highest letter in use from C: on. With C: and E: mounted the program drive becomes
  // F:, not the gap at D:; with only floppies it becomes C:. A drive on Z: leaves no letter, even
  // if lower ones are free.
  for (int l = 2; l < 26; ++l)
    if (table[std::size_t(l)]) last = l;
  int pl = -1;
  for (int l = last + 1; l < 26 && pl < 0; ++l)
    if (!table[std::size_t(l)]) pl = l;
  if (pl < 0) {
    error = program_dir + ": more than 26 drives (no letter left for the program drive)";
    unmount_all();
    return false;
  }
  // The layer must exist before the host drive is made, because its path is handed over as the
  // overlay.
  if (!make_work_layer(work_layer(), error)) {
    unmount_all();
    return false;
  }
  HostDriveOptions po;
  po.program_drive = true;
  po.overlay = work_layer().path;
  std::string why;
  auto data = make_host_drive(program_dir, po, why);
  if (!data) {
    error = program_dir + ": the program directory cannot be read (" + why + ")";
    unmount_all();
    return false;
  }
  // Pairs the names the program sees on its drive with the host files behind them. DREXA.INI is
  // listed only when a settings file was given.
  std::vector<ProgramFile> own = {{"DREXA.EXE", program.exe}, {"READ.EXE", program.viewer}};
  if (!program.settings.empty()) own.push_back({"DREXA.INI", program.settings});
  auto pd = make_program_drive(std::move(data), std::move(own));
  auto pm = std::make_unique<Mounted>();
  pm->info.kind = "host";
  pm->info.fs = "host";
  pm->info.path = program_dir;
  DriveGeometry g;
  if (pd->geometry(g) == kOk) pm->info.size_bytes = g.total_clusters * g.sectors_per_cluster * 512;
  pm->drive = std::move(pd);
  table[std::size_t(pl)] = std::move(pm);
  // Recorded only after the last step that can fail, so program_dos_path() never names a letter
  // that did not get its drive.
  program_drive().letter0 = pl;
  program_drive().host_file = program.exe;

  // The first drive the user mounted is current.
  int start = 2;
  if (!drives.empty()) {
    for (std::size_t i = 0; i < drives.size(); ++i) {
      if (drives[i].order == 0) {
        start = letter_of[i];
        break;
      }
    }
  }
  // Reads the labels again through the Drive interface, which also covers the host, empty and
  // program drives that fat_mount() never saw. Subst and join letters have no drive and keep the
  // label copied from their target.
  for (int l = 0; l < 26; ++l)
    if (auto* m = mounted(l); m && m->drive) m->info.label = label_of(*m->drive);
  // The tables are built last, from a drive table that is complete and a DOS state that already
  // has its current drive.
  reset_dos_state(start);
  build_dos_tables();
  return true;
}

std::string drive_list_text() {
  std::string out;
  for (int l = 0; l < 26; ++l) {
    Mounted* m = mounted(l);
    if (!m) continue;
    const DriveInfo& i = m->info;
    char bios[16];
    if (i.bios >= 0) {
      std::snprintf(bios, sizeof bios, "%02X", i.bios);
    } else {
      std::snprintf(bios, sizeof bios, "--");
    }
    // One line a drive, whatever its label and path hold: their control
    // bytes are shown as \xNN, the label's blanks as '_'.
    std::string label = i.label;
    for (char& c : label)
      if (c == ' ') c = '_';
    label = label.empty() ? "-" : codepage::printable_cp437(label);
    out += std::string(1, char('A' + l)) + ": " + i.kind + " " + bios + " " +
           std::to_string(i.size_bytes) + " " + label + " " + (i.empty ? "-" : i.fs) + " " +
           codepage::printable_host(i.path);
    std::string why;
    pc::fat::Volume* v = m->drive ? fat_volume_of(*m->drive) : nullptr;
    if (v && v->device().in_use(why)) out += " in-use";
    out += "\n";
  }
  return out;
}

// The reference stays valid for the process, but the next mount_drives() empties the list behind
// it.
const std::vector<std::string>& mount_warnings() {
  return warnings();
}

bool host_root_listable(int drive0, std::string& error) {
  const Mounted* m = mounted(drive0);
  if (!m || m->info.fs != "host") return true;
  const std::string pattern = std::string(1, char('A' + drive0)) + ":\\*.*";
  FindRecord rec;
  Error e = findfirst(pattern.c_str(), 0xFF, rec);
  if (e == kOk || e == kNoMoreFiles || e == kFileNotFound) return true;
  const int err = search_host_errno();
  error = m->info.path + ": " + (err != 0 ? std::strerror(err) : "cannot be listed");
  return false;
}

// True means the caller need not stop, not that a write will succeed: read-only and empty drives
// return true without being prepared. False comes with a one-line reason starting with the drive
// letter. A subst or join letter has no drive of its own and is reported as not mounted.
bool prepare_drive_write(int drive0, std::string& why) {
  why.clear();
  const std::string name = std::string(1, char('A' + drive0)) + ":";
  Mounted* m = drive0 >= 0 && drive0 < 26 ? mounted(drive0) : nullptr;
  if (!m || !m->drive) {
    why = name + " is not mounted";
    return false;
  }
  if (m->info.read_only || m->info.empty) return true;
  std::string reason;
  if (m->drive->prepare_write(reason) == kOk) return true;
  // A failed preparation counts as a refusal when the FAT volume recorded a reason for it, or when
  // the drive is not a FAT drive at all.
  pc::fat::Volume* v = fat_volume_of(*m->drive);
  if (v && v->write_refusal().empty()) return true;  // write-protected: DOS says so itself
  why = name + " " + reason;
  return false;
}

// Read while a FAT volume is being mounted, so it must be set before mount_drives() and does not
// affect volumes already mounted.
void set_check_ahead(bool on) {
  check_ahead_wanted() = on;
}

// Before a mount, or after unmount_all(), there is no letter and the C: path is returned instead;
// with letter0 at 5 the result is "F:\\DREXA.EXE".
std::string program_dos_path() {
  int l = program_drive().letter0;
  if (l < 0) return "C:\\DREXA.EXE";
  return std::string(1, char('A' + l)) + ":\\DREXA.EXE";
}

std::string program_host_file() {
  return program_drive().host_file;
}

std::string program_work_dir() {
  return work_layer().path;
}

// Used before each mount and to undo a partly finished one, so it must work on any mix of filled
// and empty slots. The drives go before the work layer that the program drive lies over, and the
// DOS tables are rebuilt last so that they describe the empty drive table.
void unmount_all() {
  reset_dos_state(2);
  for (auto& d : mount_table().drives) d.reset();
  pc::bios::detach_all();
  program_drive() = ProgramDrive{};
  remove_work_layer(work_layer());
  build_dos_tables();
}

}  // namespace pc::dos
