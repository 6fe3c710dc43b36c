#include "pc/disk/partition_table.h"

#include <libfdisk/libfdisk.h>

#include <cstring>
#include <memory>

namespace pc::disk {

namespace {

constexpr unsigned kProtectiveMbrType = 0xEE;

struct ContextFree {
  void operator()(fdisk_context* c) const { fdisk_unref_context(c); }
};
struct TableFree {
  void operator()(fdisk_table* t) const { fdisk_unref_table(t); }
};

// libfdisk's messages (a damaged GPT header, say) come here instead of going
// to a terminal; questions are never asked, since nothing is changed.
int keep_message(fdisk_context*, fdisk_ask* ask, void* data) {
  auto* messages = static_cast<std::string*>(data);
  switch (fdisk_ask_get_type(ask)) {
    case FDISK_ASKTYPE_INFO:
    case FDISK_ASKTYPE_WARN:
    case FDISK_ASKTYPE_WARNX:
      if (const char* m = fdisk_ask_print_get_mesg(ask)) {
        if (!messages->empty()) *messages += ' ';
        *messages += m;
      }
      return 0;
    default:
      return -1;
  }
}

}  // namespace

bool read_partition_table(const std::string& path, PartitionTable& out, std::string& error) {
  out = PartitionTable{};
  std::unique_ptr<fdisk_context, ContextFree> cxt(fdisk_new_context());
  if (!cxt) {
    error = "out of memory reading the partition table";
    return false;
  }
  std::string messages;
  fdisk_set_ask(cxt.get(), keep_message, &messages);
  if (int rc = fdisk_assign_device(cxt.get(), path.c_str(), /*readonly=*/1); rc != 0) {
    error = std::string("the partition table cannot be read (") + std::strerror(-rc) + ")";
    return false;
  }
  if (!fdisk_has_label(cxt.get())) return true;

  bool gpt = fdisk_is_label(cxt.get(), GPT);
  bool dos = fdisk_is_label(cxt.get(), DOS);
  out.kind = gpt ? TableKind::kGpt : dos ? TableKind::kMbr : TableKind::kOther;
  // A header that failed its check was replaced in memory by the other one,
  // which marks the label changed (it is never written back here).
  if (gpt && fdisk_label_is_changed(fdisk_get_label(cxt.get(), nullptr)))
    out.damage = messages.empty() ? "one GPT header is damaged" : messages;

  fdisk_table* raw = nullptr;
  if (fdisk_get_partitions(cxt.get(), &raw) != 0 || !raw) {
    // A label without partitions gives no table at all.
    if (raw) fdisk_unref_table(raw);
    return true;
  }
  std::unique_ptr<fdisk_table, TableFree> table(raw);
  // Positions in 512-byte sectors whatever the device's logical sector size.
  const uint64_t scale = fdisk_get_sector_size(cxt.get()) / 512;
  for (std::size_t i = 0; i < fdisk_table_get_nents(table.get()); ++i) {
    fdisk_partition* pa = fdisk_table_get_partition(table.get(), i);
    if (!pa || !fdisk_partition_is_used(pa) || fdisk_partition_is_container(pa)) continue;
    if (!fdisk_partition_has_start(pa) || !fdisk_partition_has_size(pa)) continue;
    const fdisk_parttype* type = fdisk_partition_get_type(pa);
    if (dos && type && fdisk_parttype_get_code(type) == kProtectiveMbrType) {
      // A protective MBR that libfdisk read as the disk's table: the GPT
      // behind it failed every check.
      error = "a GPT disk whose GPT headers both fail their checks";
      out = PartitionTable{};
      return false;
    }
    TablePartition p;
    p.number = int(fdisk_partition_get_partno(pa)) + 1;
    p.first_lba = uint64_t(fdisk_partition_get_start(pa)) * (scale ? scale : 1);
    p.sector_count = uint64_t(fdisk_partition_get_size(pa)) * (scale ? scale : 1);
    const char* name = type ? fdisk_parttype_get_name(type) : nullptr;
    p.type_name = name && *name ? name : "unknown type";
    out.parts.push_back(std::move(p));
  }
  return true;
}

}  // namespace pc::disk
