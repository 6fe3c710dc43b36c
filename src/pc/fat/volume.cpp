// Opening a volume, and the operations on names: create, make and remove
// directories, delete, rename and move, attributes and time stamps.
#include "pc/fat/volume.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "pc/fat/crew.h"
#include "pc/fat/volume_internal.h"

namespace pc::fat {

namespace {

struct StatusText {
  Status status;     // the code
  const char* text;  // its message
};
constexpr StatusText kStatusTexts[] = {
    {Status::kOk, "ok"},
    {Status::kEnd, "no more entries"},
    {Status::kNotFound, "file not found"},
    {Status::kPathNotFound, "path not found"},
    {Status::kInvalidName, "invalid name"},
    {Status::kExists, "file exists"},
    {Status::kIsDirectory, "is a directory"},
    {Status::kNotDirectory, "not a directory"},
    {Status::kNotEmpty, "directory not empty"},
    {Status::kAccessDenied, "access denied"},
    {Status::kDiskFull, "disk full"},
    {Status::kDirectoryFull, "directory full"},
    {Status::kDamaged, "damaged file system structure"},
    {Status::kWriteProtected, "write protected"},
    {Status::kSectorNotFound, "sector not found"},
    {Status::kReadFault, "read fault"},
    {Status::kWriteFault, "write fault"},
};

}  // namespace

const char* fat_type_name(FatType type) {
  return type == FatType::kFat12 ? "FAT12" : type == FatType::kFat16 ? "FAT16" : "FAT32";
}

const char* status_text(Status status) {
  for (const auto& t : kStatusTexts)
    if (t.status == status) return t.text;
  return "unknown error";
}

Stamp host_clock() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;
  Stamp s;
  s.time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  s.date = uint16_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return s;
}

std::unique_ptr<Volume> Volume::open(std::shared_ptr<disk::BlockDevice> device,
                                     std::string& error) {
  if (!device || device->sector_count() == 0) {
    error = "empty image: no boot sector";
    return nullptr;
  }
  std::unique_ptr<Volume> v(new Volume());
  v->device_ = std::move(device);
  if (v->device_->read(0, 1, v->boot_) != disk::IoStatus::kOk) {
    error = "cannot read the boot sector";
    return nullptr;
  }
  if (!parse_layout(v->boot_, v->device_->sector_count(), v->layout_, error)) return nullptr;
  v->impl_ = std::make_unique<Impl>(*v);
  Impl& m = *v->impl_;
  const Layout& L = v->layout_;
  m.fat_bytes = uint64_t(L.fat_sectors) * L.bytes_per_sector;
  m.chunks.resize(size_t((m.fat_bytes + Impl::kChunkBytes - 1) / Impl::kChunkBytes));
  if (L.fsinfo_sector) {
    std::vector<uint8_t> bytes(L.bytes_per_sector);
    if (m.io_read(uint64_t(L.fsinfo_sector) * L.bytes_per_sector, bytes) == Status::kOk) {
      const FsInfo info = read_record<FsInfo>(bytes.data());
      if (info.lead_signature == kFsInfoLead && info.struct_signature == kFsInfoStruct) {
        m.fsinfo_valid = true;
        if (m.valid_cluster(info.next_free)) m.next_free = info.next_free;
      }
    }
  }
  return v;
}

Volume::~Volume() = default;

void Volume::Impl::drop_caches() {
  // A check running ahead reads these caches: it ends first, and its answer
  // no longer stands for what the caches will hold.
  if (vol.ahead_.valid()) vol.ahead_.wait();
  vol.ahead_mark_ = -1;
  for (auto& c : chunks) c.reset();
  dirty_fat_sectors.clear();
  free_known = false;
  dirs.clear();
  dir_index.clear();
  dir_bytes = 0;
  behind.clear();
  subdir_firsts.clear();
  for (auto& w : windows) w.count = 0;
  stale = false;
  ++generation;
}

void Volume::notice_outside_changes() {
  if (!device_->changed_elsewhere() && !impl_->stale) return;
  impl_->drop_caches();
  device_->accept_changes();
  write_ready_ = false;  // checked again before the next change
}

void Volume::check_ahead() {
  if (ahead_.valid() || write_ready_ || !refusal_.empty() || device_->read_only()) return;
  const int64_t mark = device_->modified_ns();
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A change in the same tick of the file system's clock could keep the
  // time (some keep it to two seconds): an image changed within the last
  // three seconds is checked when written.
  constexpr int64_t kSettled = 3'000'000'000;
  if (mark < 0 || now - mark < kSettled || device_->changed_elsewhere()) return;
  // The check reads the FAT from the cache: all of it is read now, so that
  // neither side loads a piece while the other reads. Meanwhile the check's
  // threads are made; they begin once the FAT is in. A FAT that cannot be
  // read leaves the volume unchecked (the mark says so) until its first write.
  std::promise<bool> fat_in;
  ahead_mark_ = mark;
  crew_.reset();
  ahead_ = std::async(std::launch::async, [this, fat = fat_in.get_future()]() mutable {
    // The answer is wanted as soon as it is known: the threads end on their
    // own afterwards and are collected with the volume.
    crew_ = std::make_unique<Crew>(check_threads());
    Crew& crew = *crew_;
    if (!fat.get()) {
      crew.dismiss();
      return std::string();
    }
    std::string problem = check_on(&crew);
    crew.dismiss();
    return problem;
  });
  const bool ok = impl_->fat_ensure(0, impl_->fat_bytes) == Status::kOk;
  if (!ok) ahead_mark_ = -1;
  fat_in.set_value(ok);
}

Status Volume::prepare_write() {
  notice_outside_changes();
  if (write_ready_) return Status::kOk;
  if (!refusal_.empty() || device_->read_only()) return Status::kWriteProtected;
  std::string why;
  if (!device_->lock_exclusive(why)) {
    refusal_ = "is in use (" + why + ")";
    return Status::kWriteProtected;
  }
  // What was read before the lock may be stale: another program may have
  // written in the meantime. Everything is read again, under the lock.
  std::array<uint8_t, 512> boot{};
  if (device_->read(0, 1, boot) != disk::IoStatus::kOk) {
    refusal_ = "cannot be written (its boot sector cannot be read)";
    return Status::kWriteProtected;
  }
  if (boot != boot_) {
    refusal_ = "cannot be written (its boot sector changed since it was mounted)";
    return Status::kWriteProtected;
  }
  // A check that ran ahead stands when the image kept the modification time
  // and the size it had three seconds and more before that check began: then
  // nothing wrote it since, and the caches read then are current.
  std::string problem;
  bool checked = false;
  if (ahead_.valid()) {
    const int64_t mark = ahead_mark_;
    problem = ahead_.get();
    checked = problem.empty() && mark >= 0 && device_->modified_ns() == mark &&
              !device_->changed_elsewhere();
  }
  if (!checked) {
    impl_->drop_caches();
    device_->accept_changes();
    problem = check();
  }
  if (!problem.empty()) {
    refusal_ = "has file-system errors (" + problem + "); run fsck.fat";
    impl_->drop_caches();
    return Status::kWriteProtected;
  }
  write_ready_ = true;
  return Status::kOk;
}

DirEntry Volume::Impl::make_entry(const Name11& name, uint8_t attributes, uint32_t cluster) const {
  DirEntry e;
  std::copy(name.begin(), name.end(), e.raw.begin());
  e.raw[kEntryAttributes] = attributes;
  Stamp t = vol.clock_();
  uint8_t* p = e.raw.data();
  set_field(p, offsetof(DirRecord, created_time), t.time);
  set_field(p, offsetof(DirRecord, created_date), t.date);
  set_field(p, offsetof(DirRecord, accessed_date), t.date);
  set_written(p, t.time, t.date);
  set_first_cluster(p, L.type == FatType::kFat32, cluster);
  return e;
}

Status Volume::Impl::new_entry_slot(std::string_view path, DirId& dir, Name11& name,
                                    uint32_t& index) {
  bool dot = false;
  Status s = resolve_parent(path, dir, name, dot);
  if (s != Status::kOk) return s;
  if (dot) return Status::kAccessDenied;
  // The slot's sector is read again before anything is written for the new
  // entry: when another program took the slot (or the name) meanwhile, the
  // search runs again over what the device holds.
  for (int attempt = 0; attempt < 4; ++attempt) {
    Found existing;
    s = find_name(dir, name, existing);
    if (s == Status::kOk) return Status::kExists;
    if (s != Status::kNotFound) return s;
    if ((s = free_slot(dir, index)) != Status::kOk) return s;
    Dir* d = nullptr;
    if ((s = load_dir(dir, d)) != Status::kOk) return s;
    bool kept = true;
    std::array<uint8_t, disk::kSectorBytes> sector{};
    if ((s = reread_entry_sector(*d, index, kept, sector)) != Status::kOk) return s;
    if (kept) return Status::kOk;
  }
  return Status::kWriteFault;  // the directory keeps changing under the search
}

Status Volume::create_file(std::string_view path, uint8_t attributes, Found& out) {
  Impl::WriteScope scope(*impl_);
  Status s = scope.status;
  if (s != Status::kOk) return s;
  DirId dir = 0;
  Name11 name;
  uint32_t index = 0;
  if ((s = impl_->new_entry_slot(path, dir, name, index)) != Status::kOk) return s;
  DirEntry e = impl_->make_entry(name, attributes & 0x27, 0);
  if ((s = impl_->put_entry(dir, index, e.raw.data())) != Status::kOk) return s;
  out = Found{};
  out.entry = e;
  out.parent = dir;
  out.index = index;
  return Status::kOk;
}

Status Volume::make_directory(std::string_view path) {
  Impl::WriteScope scope(*impl_);
  Status s = scope.status;
  if (s != Status::kOk) return s;
  DirId dir = 0;
  Name11 name;
  uint32_t index = 0;  // taking the slot may grow the parent
  if ((s = impl_->new_entry_slot(path, dir, name, index)) != Status::kOk) return s;
  std::vector<uint32_t> got;
  if ((s = impl_->claim_free(1, got)) != Status::kOk) return s;
  if (got.empty()) return Status::kDiskFull;
  uint32_t c = got[0];
  // The new directory's cluster: "." and "..", the rest zero.
  std::vector<uint8_t> data(layout_.cluster_bytes, 0);
  Name11 dot_name, dotdot_name;
  to_name11(".", dot_name);
  to_name11("..", dotdot_name);
  DirEntry self = impl_->make_entry(dot_name, kAttrDirectory, c);
  DirEntry up = impl_->make_entry(dotdot_name, kAttrDirectory, dir);
  std::copy(self.raw.begin(), self.raw.end(), data.begin());
  std::copy(up.raw.begin(), up.raw.end(), data.begin() + 32);
  if ((s = impl_->io_write(impl_->cluster_pos(c), data)) != Status::kOk) return s;
  if ((s = impl_->link_chain(got, 0)) != Status::kOk) return s;
  impl_->forget_dir(c);
  DirEntry e = impl_->make_entry(name, kAttrDirectory, c);
  return impl_->put_entry(dir, index, e.raw.data());
}

Status Volume::remove_file(std::string_view path) {
  Impl::WriteScope scope(*impl_);
  Status s = scope.status;
  if (s != Status::kOk) return s;
  Found f;
  if ((s = lookup(path, f)) != Status::kOk) return s;
  if (f.is_root || f.entry.is_directory()) return Status::kAccessDenied;
  if (f.entry.attributes() & kAttrReadOnly) return Status::kAccessDenied;
  uint32_t first = f.entry.first_cluster();
  Impl::Dir* d = nullptr;
  if ((s = impl_->load_dir(f.parent, d)) != Status::kOk) return s;
  // The entry first, then the chain: a crash in between only loses clusters.
  if ((s = impl_->delete_entry(*d, f.index)) != Status::kOk) return s;
  return impl_->valid_cluster(first) ? impl_->free_chain(first) : Status::kOk;
}

Status Volume::remove_directory(std::string_view path) {
  Impl::WriteScope scope(*impl_);
  Status s = scope.status;
  if (s != Status::kOk) return s;
  DirId parent = 0;
  Name11 name;
  bool dot = false;
  if ((s = impl_->resolve_parent(path, parent, name, dot)) != Status::kOk) return s;
  if (dot) return Status::kAccessDenied;
  Found f;
  if ((s = impl_->find_name(parent, name, f)) != Status::kOk) return s;
  if (!f.entry.is_directory()) return Status::kNotDirectory;
  DirId id = f.dir_id();
  if (!impl_->valid_cluster(id)) return Status::kDamaged;
  bool empty = false;
  if ((s = impl_->is_empty_dir(id, empty)) != Status::kOk) return s;
  if (!empty) return Status::kNotEmpty;
  Impl::Dir* d = nullptr;
  if ((s = impl_->load_dir(f.parent, d)) != Status::kOk) return s;
  if ((s = impl_->delete_entry(*d, f.index)) != Status::kOk) return s;
  impl_->forget_dir(id);
  return impl_->free_chain(id);
}

Status Volume::rename(std::string_view from, std::string_view to) {
  Impl::WriteScope scope(*impl_);
  Status s = scope.status;
  if (s != Status::kOk) return s;
  Found src;
  if ((s = lookup(from, src)) != Status::kOk) return s;
  if (src.is_root) return Status::kAccessDenied;
  Name11 src_name;
  std::copy_n(src.entry.raw.begin(), 11, src_name.begin());
  if (src_name[0] == '.') return Status::kAccessDenied;
  DirId tdir = 0;
  Name11 tname;
  bool dot = false;
  if ((s = impl_->resolve_parent(to, tdir, tname, dot)) != Status::kOk) return s;
  if (dot) return Status::kAccessDenied;
  Found existing;
  s = impl_->find_name(tdir, tname, existing);
  if (s == Status::kOk)
    return existing.parent == src.parent && existing.index == src.index ? Status::kOk
                                                                        : Status::kExists;
  if (s != Status::kNotFound) return s;
  // A directory is renamed only within its parent, as a host drive does: a
  // move would change its ".." too, and a stop between the two writes would
  // leave one of them wrong.
  if (src.entry.is_directory() && tdir != src.parent) return Status::kAccessDenied;
  Impl::Dir* d = nullptr;
  if (tdir == src.parent) {
    // In place: the old long name goes first (its checksum no longer fits).
    if ((s = impl_->load_dir(src.parent, d)) != Status::kOk) return s;
    uint8_t keep[32];
    std::copy_n(impl_->entry_at(*d, src.index), 32, keep);
    if ((s = impl_->delete_long_name(*d, src.index)) != Status::kOk) return s;
    std::copy_n(tname.begin(), 11, keep);
    return impl_->put_entry(src.parent, src.index, keep);
  }
  uint32_t index = 0;
  if ((s = impl_->free_slot(tdir, index)) != Status::kOk) return s;
  if ((s = impl_->load_dir(src.parent, d)) != Status::kOk) return s;
  uint8_t keep[32];
  std::copy_n(impl_->entry_at(*d, src.index), 32, keep);
  std::copy_n(tname.begin(), 11, keep);
  // The old entry goes before the new one appears: never two entries on one
  // chain.
  if ((s = impl_->delete_entry(*d, src.index)) != Status::kOk) return s;
  return impl_->put_entry(tdir, index, keep);
}

// Changes the directory entry of `path` in place (never the root's).
template <typename Edit>
Status Volume::edit_entry(std::string_view path, Edit edit) {
  Impl::WriteScope scope(*impl_);
  Status s = scope.status;
  if (s != Status::kOk) return s;
  Found f;
  if ((s = lookup(path, f)) != Status::kOk) return s;
  if (f.is_root) return Status::kAccessDenied;
  Impl::Dir* d = nullptr;
  if ((s = impl_->load_dir(f.parent, d)) != Status::kOk) return s;
  uint8_t e[32];
  std::copy_n(impl_->entry_at(*d, f.index), 32, e);
  edit(e);
  return impl_->write_entry(*d, f.index, e);
}

Status Volume::set_attributes(std::string_view path, uint8_t attributes) {
  return edit_entry(path, [&](uint8_t* e) {
    uint8_t& a = e[kEntryAttributes];
    a = uint8_t((a & (kAttrDirectory | kAttrVolume)) | (attributes & 0x27));
  });
}

Status Volume::set_time(std::string_view path, Stamp stamp) {
  return edit_entry(path, [&](uint8_t* e) { set_written(e, stamp.time, stamp.date); });
}

}  // namespace pc::fat
