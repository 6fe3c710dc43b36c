// A FAT12/FAT16/FAT32 volume on a block device, read and written.
//
// The boot sector is read once into a plain Layout record and the FAT width
// chosen when the volume is opened. The FAT is cached in memory (read on
// first use, written through to every FAT copy). Directories are seen as DOS 5
// sees them: raw 32-byte entries in on-disk order, long-name slots (0Fh) and
// the volume label (08h) included, deleted (E5h) entries skipped, the first
// 00h name ending the directory.
//
// Writes keep the volume consistent at every step: file data first, then the
// cluster chain in every FAT copy, then the directory entry; a delete clears
// the entry first and frees the chain after, so a crash leaves at worst lost
// clusters. The FAT16/32 clean bit in FAT[1] is off only while an operation
// writes; FAT32's FSInfo free count and next-free hint are kept true.
// Damaged structures (chains that cycle, run into cluster 0/1 or past the
// FAT, files longer than their chain, directory chains that cycle) end in
// Status::kDamaged; no walk is longer than the cluster count. A directory
// entry naming its own directory or an ancestor is for a tree walker to
// notice (Found::dir_id() says which directory an entry stands for).
//
// The FAT width is chosen by the cluster count (FAT12 up to 4084, FAT16 up
// to 65524); a BPB in FAT32 form (no 16-bit FAT size, root in a cluster) is
// read as FAT32 whatever its cluster count, as mkfs.fat makes small ones.
//
//   std::string error;
//   auto vol = pc::fat::Volume::open(device, error);
//   pc::fat::Found f;
//   if (vol->lookup("\\DOS\\COMMAND.COM", f) == pc::fat::Status::kOk) {
//     pc::fat::File file;
//     vol->open_file(f, file);
//     uint32_t got = 0;
//     vol->read(file, 0, buffer, got);
//   }
//   // a directory listing, resumable from (dir, index):
//   uint32_t index = 0;
//   pc::fat::DirEntry e;
//   while (vol->next_entry(dir, index, e) == pc::fat::Status::kOk) { use(e); ++index; }
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/disk/block_device.h"
#include "pc/fat/on_disk.h"

namespace pc::fat {

enum class FatType : uint8_t { kFat12, kFat16, kFat32 };
const char* fat_type_name(FatType type);  // "FAT12", "FAT16", "FAT32"

// Cluster counts that decide the FAT width (the FAT rules' limits).
constexpr uint32_t kMaxClustersFat12 = 4084;
constexpr uint32_t kMaxClustersFat16 = 65524;
constexpr uint32_t kMaxClustersFat32 = 0x0FFFFFF5;
constexpr uint32_t kMaxDirectoryEntries = 65536;  // 2 MB of entries per directory

// Every call that answers a Status must have it looked at: a dropped write
// or flush result is a change the caller believes made.
enum class [[nodiscard]] Status : uint8_t {
  kOk,
  kEnd,             // no more entries in the directory
  kNotFound,        // the last path component does not exist
  kPathNotFound,    // a directory on the way does not exist or is not a directory
  kInvalidName,     // a component that is no valid 8.3 name
  kExists,          // create / mkdir / rename onto an existing name
  kIsDirectory,     // a file operation on a directory (or the root)
  kNotDirectory,    // a directory operation on a file
  kNotEmpty,        // rmdir of a directory with entries
  kAccessDenied,    // read-only file deleted, rename of a directory into itself, the root
  kDiskFull,        // no free cluster
  kDirectoryFull,   // the FAT12/16 root region is full, or a directory at its size limit
  kDamaged,         // a damaged structure: bad chain, cycle, entry out of range
  kWriteProtected,  // device: read-only mount
  kSectorNotFound,  // device: a sector past the end of the device
  kReadFault,       // device: host read error
  kWriteFault,      // device: host write error
};
const char* status_text(Status status);

// Directory entry attributes.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrLongName = 0x0F;

// One raw 32-byte directory entry (laid out as DirRecord).
struct DirEntry {
  std::array<uint8_t, 32> raw{};

  // The 11 name bytes (blank-padded name then extension). A first byte of
  // 05h on disk is returned as E5h (a name that really starts with E5h).
  std::span<const uint8_t, 11> name11() const {
    return std::span<const uint8_t, 11>(raw.data(), 11);
  }
  uint8_t attributes() const { return raw[kEntryAttributes]; }
  bool is_long_name() const { return (attributes() & 0x3F) == kAttrLongName; }
  bool is_volume_label() const { return !is_long_name() && (attributes() & kAttrVolume); }
  bool is_directory() const { return !is_long_name() && (attributes() & kAttrDirectory); }
  uint16_t time() const { return field<uint16_t>(raw.data(), offsetof(DirRecord, written_time)); }
  uint16_t date() const { return field<uint16_t>(raw.data(), offsetof(DirRecord, written_date)); }
  // The high word counts only on FAT32; Volume fills it in as 0 otherwise.
  uint32_t first_cluster() const { return fat::first_cluster(raw.data(), true); }
  uint32_t size() const { return entry_size(raw.data()); }
  // "NAME.EXT" (no dot without an extension); "." and ".." as they are.
  std::string display_name() const;
};
static_assert(sizeof(DirEntry) == 32);

// A directory: the first cluster of its chain; 0 is the root (also on FAT32,
// where the root's own cluster comes from the BPB), as ".." entries store it.
using DirId = uint32_t;
constexpr DirId kRootDir = 0;

// The result of a path lookup.
struct Found {
  DirEntry entry;      // for the root: a synthesised directory entry
  DirId parent = 0;    // the directory holding the entry
  uint32_t index = 0;  // its position in that directory
  bool is_root = false;
  DirId dir_id() const {  // the directory the entry stands for (directories only)
    return is_root ? kRootDir : entry.first_cluster();
  }
};

// The volume's geometry, from the BPB. Sector numbers count the volume's
// logical sectors (bytes_per_sector each) from the boot sector.
struct Layout {
  FatType type = FatType::kFat12;
  uint32_t bytes_per_sector = 512;
  uint32_t sectors_per_cluster = 1;
  uint32_t cluster_bytes = 512;
  uint32_t reserved_sectors = 1;
  uint32_t fat_count = 2;
  uint32_t fat_sectors = 0;       // per FAT copy
  uint32_t first_fat_sector = 0;  // = reserved_sectors
  uint32_t active_fat = 0;        // FAT32 with mirroring off: the only FAT in use
  bool mirrored = true;           // every FAT copy is written
  uint32_t root_entries = 0;      // FAT12/16 fixed root region
  uint32_t root_sector = 0;       // FAT12/16: first sector of the root region
  uint32_t root_sectors = 0;
  uint32_t root_cluster = 0;   // FAT32
  uint32_t fsinfo_sector = 0;  // FAT32, 0 = none
  uint32_t data_sector = 0;    // first sector of cluster 2
  uint32_t total_sectors = 0;
  uint32_t cluster_count = 0;  // data clusters: valid cluster numbers are 2 .. count + 1
  uint8_t media = 0xF8;
  uint16_t sectors_per_track = 0;
  uint16_t heads = 0;
  uint32_t hidden_sectors = 0;
  uint32_t max_cluster() const { return cluster_count + 1; }
};

// A DOS date/time stamp (time: hour << 11 | minute << 5 | second / 2;
// date: (year - 1980) << 9 | month << 5 | day).
struct Stamp {
  uint16_t time = 0;
  uint16_t date = (1 << 5) | 1;
};
using Clock = Stamp (*)();
Stamp host_clock();  // the host's local time

// An open file: where its entry is, its chain and size, and the last cluster
// reached so sequential reads and writes do not walk the chain again.
class File {
 public:
  uint32_t size() const { return size_; }
  uint32_t first_cluster() const { return first_cluster_; }
  uint8_t attributes() const { return attributes_; }
  DirId parent() const { return parent_; }
  uint32_t index() const { return index_; }

 private:
  friend class Volume;
  DirId parent_ = 0;
  uint32_t index_ = 0;
  uint32_t first_cluster_ = 0;
  uint32_t size_ = 0;
  uint8_t attributes_ = 0;
  bool cyclic_ = false;       // the chain runs into itself: reads fail
  bool buffered_ = false;     // buffer_until_commit()
  bool pending_ = false;      // first cluster and size not yet in the entry
  bool stamp_due_ = false;    // overwritten in place: the entry's stamp waits for commit()
  uint32_t generation_ = 0;   // of the caches the pending chain lives in
  uint32_t entry_first_ = 0;  // what the entry on disk says
  uint32_t entry_size_ = 0;
  uint32_t pos_ordinal_ = 0;  // chain position cache: cluster number pos_cluster_ is
  uint32_t pos_cluster_ = 0;  // the pos_ordinal_-th of the chain (0 = none cached)
  // The entry's 8.3 name as on disk: a slot that holds another name since
  // (the file deleted through another handle, the slot taken again) is not
  // this file's any more.
  std::array<uint8_t, 11> name_{};
};

class Crew;

class Volume {
 public:
  // Reads and validates the boot sector. nullptr + a one-line reason when
  // the device holds no valid FAT volume (bad BPB fields, data region past
  // the device, a truncated image, ...).
  static std::unique_ptr<Volume> open(std::shared_ptr<disk::BlockDevice> device,
                                      std::string& error);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const Layout& layout() const { return layout_; }
  FatType type() const { return layout_.type; }
  const std::array<uint8_t, 512>& boot_sector() const { return boot_; }
  disk::BlockDevice& device() { return *device_; }
  const std::shared_ptr<disk::BlockDevice>& device_ptr() const { return device_; }
  // A read-only device, or a volume refused for writing (write_refusal()).
  bool read_only() const { return device_->read_only() || !refusal_.empty(); }
  // Before the first change of a run: the device taken for this process
  // (BlockDevice::lock_exclusive), every cache read afresh, and the volume
  // checked (check()). A volume that fails either stays write-protected for
  // the rest of the run: kWriteProtected, and write_refusal() says why. Every
  // writing operation calls it; callers that must look up what they will
  // change call it first, so the lookup sees the volume as it is now.
  Status prepare_write();
  const std::string& write_refusal() const { return refusal_; }
  // How the writes so far left the disk. A FAT sector still waiting to go
  // out after every operation has ended is one whose last write failed:
  // when it is only the sector of FAT[1] on FAT16/FAT32, the operations'
  // own changes are on the disk and only the clean-shutdown mark is not
  // (the volume stays marked dirty, as a crash there leaves it; fsck.fat -a
  // clears the mark); any other such sector is a change that is not.
  enum class Left : uint8_t { kWritten, kMarkedDirty, kFatUnwritten };
  Left left_state() const;
  // Another program changed the image since this volume last read or wrote
  // it: every cache is read afresh, the next write checks the volume again,
  // and a file whose chain still waits in memory can no longer be finished
  // (its writes fail). Called where a walk or a change begins.
  void notice_outside_changes();
  // The consistency check that gates writing: "" when the volume is sound,
  // else its first problem in one phrase ("cluster 36 is used by FILE5.BIN
  // but marked free"). Chains in bounds, acyclic, not shared and not through
  // free clusters, file sizes that fit their chains, directories with their
  // live "." and "..", no two entries of one name in a directory, no short
  // name of blanks only or with control bytes, long-name slots whole, the
  // image as long as the boot sector says, the FAT copies alike. Clusters no
  // entry owns are no problem.
  std::string check();
  // For a run that may write later: check() starts now on its own threads,
  // and the first prepare_write() takes its answer when the image is
  // provably as the check saw it (an image file whose modification time and
  // size are those it had three seconds and more before the check began);
  // anything else is checked again then. Reads beside the caller's reads;
  // nothing may write until prepare_write().
  void check_ahead();
  uint32_t serial() const;
  // The label of the root directory's label entry, else the BPB's, blanks
  // trimmed ("" when none or "NO NAME").
  std::string label();
  void set_clock(Clock clock) { clock_ = clock; }

  // Logical sectors of the volume (INT 25h); `out` holds count × bytes_per_sector.
  Status read_sectors(uint32_t sector, uint32_t count, std::span<uint8_t> out);

  // ---- directories ---------------------------------------------------------

  // The entry at `index` or the first entry after it that is not deleted:
  // index is moved onto it. kEnd at the 00h end marker or the end of the
  // chain; kDamaged when the chain is broken there.
  Status next_entry(DirId dir, uint32_t& index, DirEntry& out);

  // A DOS path inside the volume ("\\DIR\\FILE.TXT", "DIR\\FILE.TXT", "\\"),
  // 8.3 components, '\\' or '/' separators, "." and ".." as the entries of the
  // directories; case-insensitive.
  Status lookup(std::string_view path, Found& out);
  // One component in a directory ("FILE.TXT", "*" not allowed).
  Status find_in(DirId dir, std::string_view name, Found& out);

  // ---- files ---------------------------------------------------------------

  Status open_file(const Found& found, File& out);  // kIsDirectory for a directory
  Status read(File& file, uint32_t offset, std::span<uint8_t> out, uint32_t& done);
  // Writes at offset (a gap past the end reads back as zeros), allocating
  // clusters; kDiskFull after writing what fits (done says how much).
  Status write(File& file, uint32_t offset, std::span<const uint8_t> in, uint32_t& done);
  Status truncate(File& file, uint32_t size);
  Status set_file_time(File& file, Stamp stamp);

  // Creates an empty file (kExists when the name exists).
  Status create_file(std::string_view path, uint8_t attributes, Found& out);
  Status make_directory(std::string_view path);
  Status remove_file(std::string_view path);       // not directories, not read-only
  Status remove_directory(std::string_view path);  // empty directories only
  // Rename or move a file within the volume; a directory is renamed only
  // within its parent (kAccessDenied for a move to another one).
  Status rename(std::string_view from, std::string_view to);
  Status set_attributes(std::string_view path, uint8_t attributes);  // not 08h/10h bits
  Status set_time(std::string_view path, Stamp stamp);

  // Free clusters (counted from the FAT on first use, then kept).
  Status free_clusters(uint32_t& out);

  // Writes of a file that is empty on disk keep its new chain and size in
  // memory until commit() (as DOS updates an entry at close), so that the
  // entry, written last in one sector, makes the whole file appear at once.
  static void buffer_until_commit(File& file) { file.buffered_ = true; }
  // The file's directory entry, first cluster and size, written now (after
  // the chain in every FAT copy).
  Status commit(File& file);

  // ---- lower level (tests, checks) -----------------------------------------

  // The FAT entry of a cluster (0 free, >= end-of-chain value at the end).
  Status fat_entry(uint32_t cluster, uint32_t& value);
  bool is_end_of_chain(uint32_t value) const;

 private:
  struct Impl;
  friend class VolumeCheck;
  // check() with the shared pass on threads already made (null: made now).
  std::string check_on(Crew* crew);
  // The threads of the check's shared pass; 0 when the volume is checked in
  // one pass on one thread.
  unsigned check_threads() const;
  Volume() = default;
  template <typename Edit>
  Status edit_entry(std::string_view path, Edit edit);  // one entry changed in place
  std::shared_ptr<disk::BlockDevice> device_;
  Layout layout_;
  std::array<uint8_t, 512> boot_{};
  Clock clock_ = host_clock;
  std::unique_ptr<Impl> impl_;
  bool write_ready_ = false;  // prepare_write() passed
  std::string refusal_;       // why writing is refused, "" while it is not
  // check_ahead(): the answer to come, and the modification time it stands
  // for (-1 once something may have changed since). Last, so that a check
  // still running is waited for before anything it reads goes away.
  int64_t ahead_mark_ = -1;
  std::unique_ptr<Crew> crew_;  // the threads of the check ahead, once it ran
  std::future<std::string> ahead_;
};

// An 8.3 name from a DOS name component: upper-cased, blank-padded; false
// for an empty or over-long part, a second dot, or a byte DOS refuses in
// names (control bytes, " * + , / : ; < = > ? [ \ ] |). "." and ".." pass.
bool to_name11(std::string_view component, std::array<uint8_t, 11>& out);

}  // namespace pc::fat
