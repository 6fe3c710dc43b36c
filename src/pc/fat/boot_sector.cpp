// The boot sector's BPB, read once into the Layout record.
#include <string>

#include "pc/fat/volume_internal.h"

namespace pc::fat {

namespace {

// Turns the first sector of a FAT volume into a Layout that sector arithmetic can rely on.
// parse_layout reads the raw fields, refuses values that would break that arithmetic, derives the
// cluster count and from it the FAT type, and fills L once the sizes fit together. The two Volume
// methods answer from the sector kept in boot_, though label asks the root directory first.
constexpr uint32_t kMaxClusterBytes = 64 * 1024;
constexpr uint32_t kMaxFats = 16;

bool power_of_two(uint32_t v) {
  return v && !(v & (v - 1));
}

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

}  // namespace

bool parse_layout(const std::array<uint8_t, 512>& b, uint64_t device_sectors, Layout& L,
                  std::string& error) {
  const BiosParameterBlock bpb = read_record<BiosParameterBlock>(b.data());
  const Fat32Bpb fat32 = read_record<BootSector32>(b.data()).fat32;
  uint32_t bps = bpb.bytes_per_sector;
  uint32_t spc = bpb.sectors_per_cluster;
  uint32_t reserved = bpb.reserved_sectors;
  uint32_t fats = bpb.fat_count;
  uint32_t root_entries = bpb.root_entries;
  uint32_t total = bpb.total_sectors_16 ? bpb.total_sectors_16 : bpb.total_sectors_32;
  uint32_t fat16_size = bpb.fat_sectors_16;
  uint32_t fat_size = fat16_size ? fat16_size : fat32.fat_sectors_32;
  bool fat32_form = fat16_size == 0;

  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096)
    return fail(error, "bytes per sector " + std::to_string(bps) +
                           " (not 512, 1024, 2048 or 4096): no valid FAT boot sector");
  if (!power_of_two(spc))
    return fail(error, "sectors per cluster " + std::to_string(spc) + " is not a power of two");
  if (spc * bps > kMaxClusterBytes)
    return fail(error, "cluster size " + std::to_string(spc * bps) + " bytes is over 64 KB");
  if (reserved == 0) return fail(error, "no reserved sectors (the boot sector itself)");
  if (fats == 0 || fats > kMaxFats)
    return fail(error, "number of FATs " + std::to_string(fats) + " is not 1 to 16");
  if (fat_size == 0) return fail(error, "FAT size is 0");
  if (total == 0) return fail(error, "total sector count is 0");
  if (fat32_form && root_entries != 0)
    return fail(error, "FAT32 boot sector with a fixed root directory");
  if (!fat32_form && root_entries == 0) return fail(error, "root directory has no entries");
  if (fat32_form && fat32.version != 0) return fail(error, "unknown FAT32 version");

  uint64_t root_sectors = (uint64_t(root_entries) * 32 + bps - 1) / bps;
  uint64_t meta = uint64_t(reserved) + uint64_t(fats) * fat_size + root_sectors;
  if (meta >= total) return fail(error, "the FATs and root directory fill the whole volume");
  uint64_t clusters = (total - meta) / spc;
  if (clusters == 0) return fail(error, "no data clusters");
  uint32_t sector_factor = bps / 512;
  if (meta * sector_factor > device_sectors)
    return fail(error, "the data region starts past the end of the device (truncated image)");

  // The cluster count decides between FAT12 and FAT16; a FAT32-form BPB
  // (no 16-bit FAT size, root in a cluster) can only be read as FAT32.
  FatType type = clusters <= kMaxClustersFat12   ? FatType::kFat12
                 : clusters <= kMaxClustersFat16 ? FatType::kFat16
                                                 : FatType::kFat32;
  if (fat32_form) {
    type = FatType::kFat32;
    if (clusters > kMaxClustersFat32) return fail(error, "too many clusters for FAT32");
  } else if (type == FatType::kFat32) {
    return fail(error, std::to_string(clusters) + " clusters are too many for FAT16");
  }
  uint64_t need_bytes = type == FatType::kFat12   ? ((clusters + 2) * 3 + 1) / 2
                        : type == FatType::kFat16 ? (clusters + 2) * 2
                                                  : (clusters + 2) * 4;
  if (need_bytes > uint64_t(fat_size) * bps)
    return fail(error, "the FAT is too small for " + std::to_string(clusters) + " clusters");

  L = Layout{};
  L.type = type;
  L.bytes_per_sector = bps;
  L.sectors_per_cluster = spc;
  L.cluster_bytes = spc * bps;
  L.reserved_sectors = reserved;
  L.fat_count = fats;
  L.fat_sectors = fat_size;
  L.first_fat_sector = reserved;
  L.root_entries = root_entries;
  L.root_sector = uint32_t(reserved + uint64_t(fats) * fat_size);
  L.root_sectors = uint32_t(root_sectors);
  L.data_sector = uint32_t(meta);
  L.total_sectors = total;
  L.cluster_count = uint32_t(clusters);
  L.media = bpb.media;
  L.sectors_per_track = bpb.sectors_per_track;
  L.heads = bpb.heads;
  L.hidden_sectors = bpb.hidden_sectors;
  if (type == FatType::kFat32) {
    L.mirrored = !(fat32.flags & 0x80);
    L.active_fat = L.mirrored ? 0 : fat32.flags & 0x0F;
    if (L.active_fat >= fats) return fail(error, "the active FAT is not one of the FATs");
    L.root_cluster = fat32.root_cluster;
    if (L.root_cluster < 2 || L.root_cluster > L.max_cluster())
      return fail(error, "root directory cluster " + std::to_string(L.root_cluster) +
                             " is outside the volume");
    uint32_t fsinfo = fat32.fsinfo_sector;
    L.fsinfo_sector = fsinfo > 0 && fsinfo < reserved ? fsinfo : 0;
  }
  return true;
}

namespace {
ExtendedBpb extended_bpb(const std::array<uint8_t, 512>& boot, FatType type) {
  return type == FatType::kFat32 ? read_record<BootSector32>(boot.data()).ext
                                 : read_record<BootSector16>(boot.data()).ext;
}
}  // namespace

uint32_t Volume::serial() const {
  const ExtendedBpb ext = extended_bpb(boot_, layout_.type);
  if (ext.signature != kExtendedBpbSignature && ext.signature != kSerialOnlySignature) return 0;
  return ext.serial;
}

std::string Volume::label() {
  std::string text;
  // The root directory's label entry wins over the copy in the BPB.
  uint32_t index = 0;
  DirEntry e;
  Status s;
  while ((s = next_entry(kRootDir, index, e)) == Status::kOk) {
    if (e.is_volume_label()) {
      text.assign(reinterpret_cast<const char*>(e.raw.data()), 11);
      break;
    }
    ++index;
  }
  const ExtendedBpb ext = extended_bpb(boot_, layout_.type);
  if (text.empty() && ext.signature == kExtendedBpbSignature) text.assign(ext.label, 11);
  while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.pop_back();
  if (text == "NO NAME") text.clear();
  return text;
}

}  // namespace pc::fat
