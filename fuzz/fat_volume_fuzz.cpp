// Untrusted bytes as a disk: probing, the partition table, the boot sector, a
// walk of every directory and file, and the program's own walk of the volume
// mounted as a DOS drive must end without a crash or a hang. Neither walk has
// a depth or a count of its own: every directory is entered once, so the
// cluster count bounds them.
//
// The deep-nesting seed (a chain of directories some thousand levels deep):
//   fuzz/deep_seed.sh CORPUS_DIR
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "analysis/database.h"
#include "analysis/path_list.h"
#include "fuzz/memory_disk.h"
#include "pc/disk/mbr.h"
#include "pc/dos/fat_drive.h"
#include "pc/dos/mounted.h"
#include "pc/fat/volume.h"

namespace {

void walk(pc::fat::Volume& vol) {
  std::vector<pc::fat::DirId> todo{pc::fat::kRootDir};
  std::set<pc::fat::DirId> seen;
  std::vector<uint8_t> buffer(4096);
  while (!todo.empty()) {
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

// The program's walk (BuildPathList) over the volume as drive C:, its records
// counted and dropped.
void program_walk(std::unique_ptr<pc::fat::Volume> vol) {
  auto& slot = pc::dos::mount_table().drives[2];
  slot = std::make_unique<pc::dos::Mounted>();
  slot->drive = pc::dos::make_fat_drive(std::move(vol), -1, 0);
  pc::dos::reset_dos_state(2);
  uint64_t records = 0;
  analysis::fill_header(analysis::walk.header, "C:", 0, 0);
  analysis::start_walk(
      analysis::WalkSink{&records, [](void* n, const analysis::PathRecord& r, uint64_t) {
                           // The record's whole directory text is there to be read.
                           *static_cast<uint64_t*>(n) += analysis::record_directory(r).size() > 0;
                           return true;
                         }});
  analysis::BuildPathList("C:", "*.*");
  if (records != analysis::walk.files) __builtin_trap();
  analysis::reset_walk();
  slot.reset();
  pc::dos::reset_dos_state(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  auto disk = std::make_shared<fuzz::MemoryDisk>(data, size);
  std::vector<pc::disk::Partition> parts;
  pc::disk::read_partitions(*disk, parts);
  pc::disk::probe_disk(*disk);
  std::string error;
  if (auto vol = pc::fat::Volume::open(disk, error)) walk(*vol);
  if (auto vol = pc::fat::Volume::open(disk, error)) program_walk(std::move(vol));
  return 0;
}
