/*
 * Describes in words what an image or device holds, for messages about a disk that cannot be used
 * as a FAT volume. describe_contents first probes the whole path for a single file system; if that
 * fails it reads the partition table and probes each partition's byte range through
 * file_system_at. Both routes rest on probe_range, which opens the path read-only and sets up a
 * new libblkid probe at each call, so nothing is kept between calls.
 */
#include "pc/disk/contents.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string_view>

#include "pc/disk/partition_table.h"

namespace pc::disk {

namespace {

// libblkid's TYPE values, with the phrase for a whole volume and the short
// name inside a partition list.
struct KnownType {
  const char* type;    // libblkid's TYPE
  const char* phrase;  // "an exFAT volume"
  const char* name;    // "exFAT"
};
// FAT has no row because short_name and describe_contents handle "vfat" themselves. A type without
// a row is shown under libblkid's own name.
constexpr KnownType kKnownTypes[] = {
    {"exfat", "an exFAT volume", "exFAT"},
    {"ntfs", "an NTFS volume", "NTFS"},
    {"ext2", "an ext2 volume", "ext2"},
    {"ext3", "an ext3 volume", "ext3"},
    {"ext4", "an ext4 volume", "ext4"},
    {"btrfs", "a Btrfs volume", "Btrfs"},
    {"xfs", "an XFS volume", "XFS"},
    {"f2fs", "an F2FS volume", "F2FS"},
    {"iso9660", "an ISO 9660 image", "ISO 9660"},
    {"udf", "a UDF volume", "UDF"},
    {"hfsplus", "an HFS+ volume", "HFS+"},
    {"hfs", "an HFS volume", "HFS"},
    {"apfs", "an APFS volume", "APFS"},
    {"squashfs", "a SquashFS image", "SquashFS"},
    {"erofs", "an EROFS image", "EROFS"},
    {"swap", "a Linux swap area", "swap"},
    {"crypto_LUKS", "a LUKS encrypted volume", "LUKS"},
    {"LVM2_member", "an LVM physical volume", "LVM"},
    {"linux_raid_member", "a Linux RAID member", "RAID"},
    {"zfs_member", "a ZFS pool member", "ZFS"},
};

const KnownType* known_type(std::string_view type) {
  for (const KnownType& k : kKnownTypes)
    if (type == k.type) return &k;
  return nullptr;
}

struct ProbeFree {
  blkid_probe probe = nullptr;
  int fd = -1;
  // The probe works on this descriptor, so it is freed before the descriptor is closed. Either may
  // be unset when probe_range returns early.
  ~ProbeFree() {
    if (probe) blkid_free_probe(probe);
    if (fd >= 0) ::close(fd);
  }
};

std::string value(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  std::size_t len = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &len) != 0 || !data) return {};
  // The data belongs to the probe and must be copied before ProbeFree releases it. The length can
  // include a closing NUL, which strnlen leaves out.
  return std::string(data, ::strnlen(data, len));
}

// TYPE and VERSION of the one file system libblkid finds in the range
// (size 0: to the end); false when it finds none or more than one.
bool probe_range(const std::string& path, uint64_t offset, uint64_t size, std::string& type,
                 std::string& version) {
  ProbeFree p;
  // O_NONBLOCK keeps the open from waiting, for instance on a FIFO that has no writer.
  p.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (p.fd < 0) return false;
  p.probe = blkid_new_probe();
  if (!p.probe) return false;
  if (blkid_probe_set_device(p.probe, p.fd, blkid_loff_t(offset), blkid_loff_t(size)) != 0)
    return false;
  blkid_probe_enable_superblocks(p.probe, 1);
  blkid_probe_set_superblocks_flags(p.probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
  // With partition probing off, only superblocks decide the result; describe_contents reads the
  // table separately.
  blkid_probe_enable_partitions(p.probe, 0);
  // Safe probing returns 0 only for a single clear match; nothing found, conflicting signatures
  // and errors are nonzero and all end as false.
  if (blkid_do_safeprobe(p.probe) != 0) return false;
  type = value(p.probe, "TYPE");
  version = value(p.probe, "VERSION");
  // A true result guarantees a nonempty type, so callers need not test it.
  return !type.empty();
}

std::string short_name(const std::string& type, const std::string& version) {
  // For FAT the version is the better name: "vfat" with version "FAT16" gives "FAT16", and plain
  // "FAT" is used when there is no version.
  if (type == "vfat") return version.empty() ? "FAT" : version;
  const KnownType* k = known_type(type);
  return k ? k->name : type;
}

}  // namespace

std::string file_system_at(const std::string& path, uint64_t offset, uint64_t size) {
  std::string type, version;
  if (!probe_range(path, offset, size, type, version)) return {};
  return short_name(type, version);
}

std::string describe_contents(const std::string& path) {
  std::string type, version;
  // Offset 0 and size 0 cover the whole path. A partitioned disk normally has no file system of
  // its own there and goes on to the table below.
  if (probe_range(path, 0, 0, type, version)) {
    if (type == "vfat")
      return "a " + short_name(type, version) + " volume whose boot sector is not usable here";
    const KnownType* k = known_type(type);
    return std::string(k ? k->phrase : "a volume of type " + type) + " (not supported)";
  }
  PartitionTable table;
  std::string error;
  // A failed read returns its error text as the description, so the caller gets one string either
  // way.
  if (!read_partition_table(path, table, error)) return error;
  const char* what = table.kind == TableKind::kGpt   ? "a GPT disk"
                     : table.kind == TableKind::kMbr ? "an MBR disk"
                     : table.kind == TableKind::kOther ? "a disk with a partition table of another system"
                                                       : nullptr;
  // An empty result means that neither a file system nor a partition table was recognised.
  if (!what) return {};
  if (table.parts.empty()) return std::string(what) + " without partitions";
  std::string out = std::string(what) + " with partitions: ";
  for (std::size_t i = 0; i < table.parts.size(); ++i) {
    const TablePartition& p = table.parts[i];
    if (i) out += ", ";
    out += std::to_string(p.number) + " " + p.type_name;
    // The table counts 512-byte sectors but the probe wants bytes: a partition at LBA 2048 is
    // probed from offset 1048576.
    std::string fs = file_system_at(path, p.first_lba * 512, p.sector_count * 512);
    // A partition whose contents are not recognised keeps just its number and type name; otherwise
    // the file system follows, as in "(ext4)".
    if (!fs.empty()) out += " (" + fs + ")";
  }
  return out;
}

}  // namespace pc::disk
