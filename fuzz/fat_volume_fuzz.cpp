// Untrusted bytes as a disk: probing, the partition table, the boot sector and
// a walk of every directory and file must end without a crash or a hang.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "fuzz/memory_disk.h"
#include "pc/disk/mbr.h"
#include "pc/fat/volume.h"

namespace {

// Puts the input behind a MemoryDisk, runs the partition and probe code on it, and walks the
// volume if one opens. Damaged directories may point back at each other, so a set of visited ones
// breaks cycles. The walk is also bounded by 4096 directories, an entry limit for each, and one
// read of at most 4096 bytes per file.
void walk(pc::fat::Volume& vol) {
  std::vector<pc::fat::DirId> todo{pc::fat::kRootDir};
  std::set<pc::fat::DirId> seen;
  std::vector<uint8_t> buffer(4096);
  while (!todo.empty() && seen.size() < 4096) {
    pc::fat::DirId dir = todo.back();
    todo.pop_back();
    if (!seen.insert(dir).second) continue;
    pc::fat::DirEntry e;
    for (uint32_t index = 0; index < pc::fat::kMaxDirectoryEntries; ++index) {
      if (vol.next_entry(dir, index, e) != pc::fat::Status::kOk) break;
      if (e.is_long_name() || e.is_volume_label()) continue;
      std::string name = e.display_name();
      if (name == "." || name == "..") continue;
      pc::fat::Found f;
      // Searching by name exercises that path too. With duplicate names, the entry found may
      // differ from e.
      if (vol.find_in(dir, name, f) != pc::fat::Status::kOk) continue;
      if (e.is_directory()) {
        todo.push_back(f.dir_id());
        continue;
      }
      pc::fat::File file;
      if (vol.open_file(f, file) != pc::fat::Status::kOk) continue;
      uint32_t got = 0;
      vol.read(file, 0, buffer, got);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 4 MiB limit keeps single runs short.
  if (size > (4u << 20)) return 0;
  auto disk = std::make_shared<fuzz::MemoryDisk>(data, size);
  std::vector<pc::disk::Partition> parts;
  pc::disk::read_partitions(*disk, parts);
  pc::disk::probe_disk(*disk);
  std::string error;
  if (auto vol = pc::fat::Volume::open(disk, error)) walk(*vol);
  return 0;
}
