// The inside of a FAT volume, shared by the files of pc/fat: byte I/O on the
// volume, the FAT cache and the directory cache. Not for use outside pc/fat.
#pragma once

#include <array>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pc/fat/volume.h"

namespace pc::fat {

inline uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Reads the BPB into a Layout; false with a one-line reason.
bool parse_layout(const std::array<uint8_t, 512>& boot, uint64_t device_sectors, Layout& out,
                  std::string& error);

using Name11 = std::array<uint8_t, 11>;
uint8_t long_name_checksum(const uint8_t* name11);

struct Volume::Impl {
  explicit Impl(Volume& v) : vol(v), L(v.layout_) {}
  Volume& vol;
  const Layout& L;

  // ---- byte I/O within the volume (volume_io.cpp) ----
  Status io_read(uint64_t pos, std::span<uint8_t> out);
  Status io_write(uint64_t pos, std::span<const uint8_t> in);
  // Data of a file whose chain lives only in memory goes into clusters the
  // FAT on disk still calls free, so it may wait: one run of adjacent bytes
  // is kept and written when it ends, when any other write comes (the data
  // reaches the disk before the chain and the entry that name it), or when a
  // read needs its bytes. Dropped with the caches: the files it belongs to
  // are given up then.
  static constexpr size_t kBehindBytes = 256 * 1024;
  uint64_t behind_pos = 0;
  std::vector<uint8_t> behind;
  Status write_behind(uint64_t pos, std::span<const uint8_t> in);
  Status flush_behind();
  uint64_t cluster_pos(uint32_t cluster) const {
    return (uint64_t(L.data_sector) + uint64_t(cluster - 2) * L.sectors_per_cluster) *
           L.bytes_per_sector;
  }
  bool valid_cluster(uint32_t c) const { return c >= 2 && c <= L.max_cluster(); }

  // ---- the FAT (fat_table.cpp) ----
  static constexpr uint32_t kChunkBytes = 64 * 1024;
  std::vector<std::unique_ptr<uint8_t[]>> chunks;  // the active FAT, 64 KB at a time
  uint64_t fat_bytes = 0;                          // bytes of the FAT the clusters use
  // FAT sectors changed since the last flush, each with its bytes as the
  // device held them before the first change (what tells our bytes from
  // those another program may have written since).
  std::map<uint32_t, std::vector<uint8_t>> dirty_fat_sectors;
  bool free_known = false;
  uint32_t free_count = 0;
  uint32_t next_free = 2;  // where the next free-cluster search starts
  bool fsinfo_valid = false;
  bool marked_dirty = false;  // the clean-shutdown bit is cleared by the current operation

  Status fat_ensure(uint64_t off, uint64_t len);
  uint8_t& fat_byte(uint64_t off) { return chunks[off / kChunkBytes][off % kChunkBytes]; }
  // Where a cluster's entry starts in the FAT, and how many bytes hold it
  // (a FAT12 entry shares its two bytes with a neighbour's).
  uint64_t fat_entry_offset(uint32_t cluster) const {
    return L.type == FatType::kFat12   ? uint64_t(cluster) * 3 / 2
           : L.type == FatType::kFat16 ? uint64_t(cluster) * 2
                                       : uint64_t(cluster) * 4;
  }
  uint64_t fat_entry_bytes() const { return L.type == FatType::kFat32 ? 4 : 2; }
  Status fat_get(uint32_t cluster, uint32_t& value);
  Status fat_set(uint32_t cluster, uint32_t value);  // counts free clusters as it goes
  uint32_t eoc_value() const;
  bool is_eoc(uint32_t v) const;
  Status count_free();
  // Up to n free clusters from the search hint on (not yet marked in the FAT).
  Status pick_free(uint32_t n, std::vector<uint32_t>& out);
  // pick_free(), with the FAT sectors of the picked clusters read again from
  // the device first: clusters another program took meanwhile are passed by.
  Status claim_free(uint32_t n, std::vector<uint32_t>& out);
  // One FAT sector read again from the active copy on the device: the
  // cache takes the device's bytes except those this volume changed and has
  // not written yet; kWriteFault when another program changed one of those
  // too. `changed` says whether the device held other bytes than the cache
  // expected.
  Status sync_fat_sector(uint32_t sector, bool& changed);
  // The FAT sectors that hold the entries of clusters [first, last].
  Status sync_fat_clusters(uint32_t first, uint32_t last, bool& changed);
  Status flush_fat();  // every copy, then FSInfo (nothing while held)
  int hold_fat = 0;    // > 0: changed FAT sectors wait in memory
  struct HoldFat {
    explicit HoldFat(Impl& m) : impl(m) { ++impl.hold_fat; }
    ~HoldFat() { --impl.hold_fat; }
    HoldFat(const HoldFat&) = delete;
    HoldFat& operator=(const HoldFat&) = delete;
    Impl& impl;
  };
  void drop_caches();  // the FAT and the directories read afresh on next use
  // Another program wrote where the caches hold bytes (seen when a sector
  // was read again before a change): the next operation reads every cache
  // afresh and checks the volume again, as for a changed modification time.
  bool stale = false;
  uint32_t generation = 0;  // counts drop_caches()
  Status begin_write();     // read-only check, clean bit off
  void end_write();         // clean bit back on
  // One writing operation: begin_write() now, end_write() on the way out.
  struct WriteScope {
    explicit WriteScope(Impl& m) : impl(m), status(m.begin_write()) {}
    ~WriteScope() {
      if (status == Status::kOk) impl.end_write();
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    Impl& impl;
    Status status;
  };
  // Links clusters[] into a chain ending in EOC and, when after != 0, hangs it
  // off cluster `after`. Writes the FAT.
  Status link_chain(const std::vector<uint32_t>& clusters, uint32_t after);
  // Frees the chain from `first` on (a damaged link ends it).
  Status free_chain(uint32_t first);
  // Walks `steps` links from `cluster`; kEnd when the chain ends before.
  Status chain_step(uint32_t& cluster, uint32_t steps);
  // True when the chain from `first` runs into itself (bounded walk).
  Status chain_cycles(uint32_t first, bool& cyclic);
  // Length and last cluster of a chain (kDamaged when it does not end well).
  Status chain_length(uint32_t first, uint32_t& count, uint32_t& last);

  // ---- directories (directory.cpp) ----
  struct Dir {
    DirId id = 0;
    bool root_region = false;        // the FAT12/16 fixed root
    std::vector<uint32_t> clusters;  // the chain (empty for the root region)
    std::vector<uint8_t> bytes;      // every entry
    bool damaged = false;            // the chain ends badly after `bytes`
    // Only the first sector was read, and its end marker ends the entries
    // there: the rest of `bytes` is zero until whole_dir() reads it.
    bool partial = false;
    // 8.3 name -> index of its first entry, built on the first lookup in a
    // wide directory and dropped when an entry of it is written.
    bool indexed = false;
    std::vector<uint32_t> slots;  // open addressing: entry index + 1, 0 for none
  };
  // Directories made one after another lie in adjacent clusters: when a
  // directory to be read starts at a cluster that begins a run of first
  // clusters named by directories already read, the run is read in one call
  // into one of a few windows, where the directories after it find their
  // first cluster. A write into a window empties it, and drop_caches() all.
  static constexpr uint32_t kReadAheadRun = 16;      // clusters per window
  static constexpr size_t kSubdirsKnown = 1u << 17;  // first clusters remembered at most
  struct AheadWindow {
    uint32_t first = 0, count = 0;  // clusters [first, first + count)
    uint64_t used = 0;              // when last read from (the oldest is reused)
    std::vector<uint8_t> bytes;
  };
  std::unordered_set<uint32_t> subdir_firsts;
  std::array<AheadWindow, 4> windows;
  uint64_t window_clock = 0;
  // The first cluster of a directory; with `partial`, only its first sector
  // when that ends the entries (*partial then says so).
  Status read_dir_start(uint32_t cluster, uint8_t* out, bool* partial);
  Status read_dir_clusters(Dir& d, size_t from);  // clusters[from..] into bytes
  Status whole_dir(Dir& d);                       // a partial directory read whole
  // Whether the last directory read on its own ended in its first sector: the
  // next one is then read a sector first (siblings tend to be alike).
  bool short_dirs = true;
  void note_subdirs(const Dir& d);
  void forget_read_ahead(uint64_t pos, uint64_t len);  // a write to the volume's bytes
  using DirList = std::list<std::unique_ptr<Dir>>;
  DirList dirs;  // most recently used first
  std::unordered_map<DirId, DirList::iterator> dir_index;
  size_t dir_bytes = 0;  // the bytes of every cached directory
  // kEntries: for a walk of the entries up to the end marker only, which a
  // directory read partially answers; anything else gets every byte.
  enum class DirUse { kWhole, kEntries };
  Status load_dir(DirId id, Dir*& out, DirUse use = DirUse::kWhole);
  DirId normal_dir(DirId id) const;
  void forget_dir(DirId id);
  uint64_t entry_pos(const Dir& d, uint32_t index) const;
  uint32_t entry_count(const Dir& d) const {
    return d.root_region ? L.root_entries : uint32_t(d.bytes.size() / 32);
  }
  uint8_t* entry_at(Dir& d, uint32_t index) { return d.bytes.data() + size_t(index) * 32; }
  // Entry `index` becomes `value`: its sector is read again from the
  // device, the entry's 32 bytes changed there and the sector written back
  // at once. kWriteFault, with nothing written, when the device no longer
  // holds the entry the cache has (another program changed it); the cache
  // takes the sector's other bytes from the device.
  Status write_entry(Dir& d, uint32_t index, const uint8_t* value);
  // The sector of entry `index` read again into `sector` and the cache;
  // entry_kept says whether the entry itself is still what the cache had.
  Status reread_entry_sector(Dir& d, uint32_t index, bool& entry_kept,
                             std::array<uint8_t, disk::kSectorBytes>& sector);
  Status find_name(DirId dir, const Name11& name, Found& out);
  void build_name_index(Dir& d);
  uint32_t find_indexed(Dir& d, const Name11& name);  // the entry's index, or 0xFFFFFFFF
  // The directory of all but the last component, and the last as an 8.3 name.
  Status resolve_parent(std::string_view path, DirId& dir, Name11& name, bool& last_is_dot);
  Status free_slot(DirId dir, uint32_t& index);  // extends the directory when full
  // Where a new entry for `path` goes: its parent, its 8.3 name and a free
  // slot; kExists when the name is taken, kAccessDenied for "." and "..".
  Status new_entry_slot(std::string_view path, DirId& dir, Name11& name, uint32_t& index);
  Status delete_entry(Dir& d, uint32_t index);      // its long-name slots first
  Status delete_long_name(Dir& d, uint32_t index);  // only the slots before the entry
  Status put_entry(DirId dir, uint32_t index, const uint8_t* raw32);
  Status is_empty_dir(DirId dir, bool& empty);
  DirEntry make_entry(const Name11& name, uint8_t attributes, uint32_t cluster) const;

  // ---- files (file_io.cpp) ----
  Status file_cluster(File& f, uint32_t ordinal, uint32_t& cluster);
  // defer_entry: the entry is not written; the file is left pending.
  Status write_file(File& f, uint32_t offset, std::span<const uint8_t> in, uint32_t min_size,
                    uint32_t& done, bool defer_entry);
  Status update_entry(File& f, bool stamp);
  // The file's entry in the cache; kDamaged when the slot no longer holds
  // it (deleted, or another file's since).
  Status file_entry(File& f, Dir*& d, uint8_t*& entry);
  Status refresh(File& f);  // first cluster and size from the entry
};

}  // namespace pc::fat
