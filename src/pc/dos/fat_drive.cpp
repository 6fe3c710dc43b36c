#include "pc/dos/fat_drive.h"

#include <array>
#include <cstring>
#include <vector>

#include "pc/bios_disk.h"
#include "pc/clock.h"
#include "pc/codepage.h"

namespace pc::dos {
namespace {

namespace fat = pc::fat;

// Several statuses fold into one DOS error, so the cause is lost here: an existing name, a
// directory that is not empty and a full disk all become kAccessDenied. Callers that need a finer
// answer test the status first, as write() does for kDiskFull and create() for kExists.
Error to_dos(fat::Status s) {
  switch (s) {
    case fat::Status::kOk:
      return kOk;
    case fat::Status::kEnd:
      return kNoMoreFiles;
    case fat::Status::kNotFound:
      return kFileNotFound;
    case fat::Status::kPathNotFound:
      return kPathNotFound;
    case fat::Status::kInvalidName:
      return kFileNotFound;
    case fat::Status::kExists:
      return kAccessDenied;
    case fat::Status::kIsDirectory:
      return kAccessDenied;
    case fat::Status::kNotDirectory:
      return kPathNotFound;
    case fat::Status::kNotEmpty:
      return kAccessDenied;
    case fat::Status::kAccessDenied:
      return kAccessDenied;
    case fat::Status::kDiskFull:
      return kAccessDenied;
    case fat::Status::kDirectoryFull:
      return kAccessDenied;
    // A broken chain sends DOS to sectors that do not exist.
    case fat::Status::kDamaged:
      return kSectorNotFound;
    case fat::Status::kWriteProtected:
      return kWriteProtect;
    case fat::Status::kSectorNotFound:
      return kSectorNotFound;
    case fat::Status::kReadFault:
      return kReadFault;
    case fat::Status::kWriteFault:
      return kWriteFault;
  }
  return kGeneralFailure;
}

// The year is held to 1980 to 2107 because the date has seven bits for years since 1980. Seconds
// are stored in steps of two, so an odd second is lost. For 2024-03-15 13:45:30 the time is 13<<11
// | 45<<5 | 15 = 0x6DAF and the date is 44<<9 | 3<<5 | 15 = 0x586F.
fat::Stamp dos_clock() {
  auto w = pc::clock::wall();
  fat::Stamp s;
  int year = w.year < 1980 ? 1980 : w.year > 2107 ? 2107 : w.year;
  s.time = uint16_t(w.hour << 11 | w.minute << 5 | w.second / 2);
  s.date = uint16_t((year - 1980) << 9 | w.month << 5 | w.day);
  return s;
}

DirEntry convert(const fat::DirEntry& e, bool root_entry = false) {
  DirEntry d;
  auto n = e.name11();
  for (std::size_t i = 0; i < 11; ++i) d.name[i] = char(n[i]);
  d.attributes = e.attributes();
  d.time = e.time();
  d.date = e.date();
  d.size = e.size();
  // The id is what later calls pass back as the directory, so an entry that stands for the root
  // must carry kRootDir and not its cluster field.
  d.dir = root_entry ? fat::kRootDir : e.first_cluster();
  return d;
}

// The long-name slots a walk of a directory passes, gathered for the short
// entry right after them: its long name when they are whole, in order and
// carry its checksum.
class LongNameGather {
 public:
  void take(const fat::DirEntry& e) {
    const auto& r = e.raw;
    if (!e.is_long_name()) {
      next_ = 0;
      done_ = false;
      return;
    }
    int order = r[0] & 0x1F;
    if (r[0] & 0x40) {
      if (order < 1 || order > kMaxSlots) {
        next_ = 0;
        return;
      }
      count_ = order;
      sum_ = r[13];
      next_ = order;
      done_ = false;
    } else if (next_ == 0 || order != next_ || r[13] != sum_) {
      next_ = 0;
      return;
    }
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i)
      units_[std::size_t((order - 1) * 13 + i)] = uint16_t(r[std::size_t(kOffsets[i])] |
                                                           r[std::size_t(kOffsets[i]) + 1] << 8);
    --next_;
    done_ = next_ == 0;
  }

  // A short entry met whose name nobody asked for: the gathered slots are
  // used up, as name_of() would use them.
  void drop() { done_ = false; }

  // The name of a short entry met now; the gathered slots are used up.
  std::string name_of(const fat::DirEntry& e) {
    std::string out;
    bool whole = done_ && checksum(e) == sum_;
    short_only_ = !whole;
    done_ = false;
    if (whole) {
      for (int i = 0; i < count_ * 13; ++i) {
        uint32_t c = units_[std::size_t(i)];
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count_ * 13) {
          uint32_t low = units_[std::size_t(i) + 1];
          if (low >= 0xDC00 && low < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
          }
        }
        pc::codepage::append_utf8(out, c);
      }
      return out;
    }
    // The short name, lower-case where its case bits say so (08h the
    // name, 10h the extension), in the volume's own code page; the case bits
    // lower the accented capitals too, as the writers that set them do.
    auto n = e.name11();
    auto part = [&](int from, int to, bool lower) {
      int end = to;
      while (end > from && n[std::size_t(end - 1)] == ' ') --end;
      for (int i = from; i < end; ++i) {
        auto b = n[std::size_t(i)];
        char32_t c = b < 0x80 ? char32_t(b) : pc::codepage::kCp437Upper[b - 0x80];
        if (lower && ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))) c += 0x20;
        pc::codepage::append_utf8(out, c);
      }
      return end > from;
    };
    part(0, 8, (e.raw[12] & 0x08) != 0);
    std::string base = out;
    out.clear();
    out = part(8, 11, (e.raw[12] & 0x10) != 0) ? base + "." + out : base;
    return out;
  }

 private:
  static constexpr int kMaxSlots = 20;

 public:
  bool short_only_ = false;  // the name made last came from the short entry alone

 private:
  static uint8_t checksum(const fat::DirEntry& e) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + e.raw[std::size_t(i)]);
    return sum;
  }
  std::array<uint16_t, kMaxSlots * 13> units_{};
  int count_ = 0;
  int next_ = 0;  // the order number the next slot must carry; 0: none expected
  bool done_ = false;
  uint8_t sum_ = 0;
};

// The separator is added only when the directory path lacks one: "\SUB" and A.TXT give
// "\SUB\A.TXT", and "\" gives "\A.TXT" without a doubled backslash.
std::string path_of(const DirRef& dir, const FcbName& name) {
  std::string p = dir.path;
  if (p.empty() || p.back() != '\\') p += '\\';
  return p + fcb_to_dotted(name);
}

class FatFile : public File {
 public:
  FatFile(fat::Volume& vol, const fat::File& f, bool writable, uint16_t time, uint16_t date)
      : vol_(vol), file_(f), writable_(writable), time_(time), date_(date) {
    if (writable_) fat::Volume::buffer_until_commit(file_);
  }

  Error read(uint64_t pos, std::span<uint8_t> out, uint32_t& done) override {
    done = 0;
    // Reading at or past the end succeeds with zero bytes, which is how DOS signals end of file.
    // The test also keeps larger positions away from the cast to 32 bits.
    if (pos >= file_.size()) return kOk;
    return to_dos(vol_.read(file_, uint32_t(pos), out, done));
  }
  Error write(uint64_t pos, std::span<const uint8_t> in, uint32_t& done) override {
    done = 0;
    if (!writable_) return kAccessDenied;
    // A FAT file cannot reach this far, so the write succeeds with a count of zero, in the same
    // form as a full disk.
    if (pos > 0xFFFFFFFFull) return kOk;
    fat::Status s = vol_.write(file_, uint32_t(pos), in, done);
    // Set whatever the status is, since a write that ran out of space may still have stored part
    // of its data.
    written_ = true;
    if (s == fat::Status::kDiskFull) return kOk;  // DOS reports a full disk as a short count
    return to_dos(s);
  }
  Error truncate(uint64_t size) override {
    if (!writable_) return kAccessDenied;
    written_ = true;
    // Clamped before the cast: a size of 0x100000000 would otherwise wrap to 0 and empty the file.
    return to_dos(vol_.truncate(file_, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFull))));
  }
  uint64_t size() const override { return file_.size(); }
  void get_time(uint16_t& time, uint16_t& date) const override {
    // A time set by the program wins. After a write without one, the directory entry is asked
    // instead; next_entry() may move the index on to a later entry, so the answer counts only if
    // the index is still this file's. Failing that, the times given at opening are reported.
    if (!time_set_ && written_) {
      uint32_t index = file_.index();
      fat::DirEntry e;
      if (vol_.next_entry(file_.parent(), index, e) == fat::Status::kOk && index == file_.index()) {
        time = e.time();
        date = e.date();
        return;
      }
    }
    time = time_;
    date = date_;
  }
  Error set_time(uint16_t time, uint16_t date) override {
    time_ = time;
    date_ = date;
    // Only remembered here; the directory entry gets it in close().
    time_set_ = true;
    return kOk;
  }
  Error close() override {
    // A failed commit returns before the time is applied and leaves it pending.
    if (Error e = to_dos(vol_.commit(file_)); e != kOk) return e;
    if (time_set_) {
      fat::Stamp st;
      st.time = time_;
      st.date = date_;
      // Cleared before the call, so a second close() does not apply the time again, even if this
      // attempt fails.
      time_set_ = false;
      return to_dos(vol_.set_file_time(file_, st));
    }
    return kOk;
  }

 private:
  fat::Volume& vol_;
  fat::File file_;
  bool writable_ = false;
  bool written_ = false;
  bool time_set_ = false;
  uint16_t time_ = 0, date_ = 0;
};

class FatDrive : public Drive {
 public:
  FatDrive(std::unique_ptr<fat::Volume> vol, int bios, uint64_t first)
      : vol_(std::move(vol)), bios_(bios), first_(first) {
    // The volume gets the same clock that create() uses for the times of a new file.
    vol_->set_clock(dos_clock);
  }

  fat::Volume& volume() { return *vol_; }
  void set_bios(int bios, uint64_t first) {
    bios_ = bios;
    first_ = first;
  }

  DirId root() const override { return fat::kRootDir; }

  // The error is the same for every refusal, so the text in `why` is what tells them apart. It is
  // empty on success and is given a default when the volume offers no reason.
  Error prepare_write(std::string& why) override {
    why.clear();
    if (vol_->prepare_write() == fat::Status::kOk) return kOk;
    why = vol_->write_refusal();
    if (why.empty()) why = "is write-protected";
    return kWriteProtect;
  }

  Error begin_dir(const DirRef& dir, uint64_t& cursor) override {
    // A listing of the root begins a walk: the image is looked at once there.
    if (dir.id == fat::kRootDir) vol_->notice_outside_changes();
    cursor = uint64_t(dir.id) << 32;
    return kOk;
  }
  Error next_entry(uint64_t& cursor, DirEntry& out) override {
    DirId dir = DirId(cursor >> 32);
    uint32_t index = uint32_t(cursor);
    fat::DirEntry e;
    fat::Status s = vol_->next_entry(dir, index, e);
    if (s != fat::Status::kOk) return to_dos(s);
    out = convert(e);
    cursor = uint64_t(dir) << 32 | (uint64_t(index) + 1);
    // The slots before a name are gathered as the search passes them, so
    // its long name is known without reading the directory again. The name
    // itself is made only when it is asked for (most walks never ask), or
    // before the next slots overwrite what it is made of.
    if (e.is_long_name() || e.is_volume_label()) {
      settle_long_name();
      gather_.take(e);
    } else {
      if (name_pending_) gather_.drop();  // the slots gathered were the entry's before
      pending_entry_ = e;
      name_pending_ = true;
      long_name_.clear();
      long_cursor_ = cursor;
    }
    return kOk;
  }
  Error entry_directory(uint64_t cursor, DirId& parent, DirId& dir) override {
    // next_entry leaves the cursor one past the entry it gave.
    parent = DirId(cursor >> 32);
    dir = 0;
    const uint32_t after = uint32_t(cursor);
    if (after == 0) return kPathNotFound;
    uint32_t index = after - 1;
    fat::DirEntry e;
    fat::Status s = vol_->next_entry(parent, index, e);
    if (s == fat::Status::kEnd) return kPathNotFound;
    if (s != fat::Status::kOk) return to_dos(s);
    if (index != after - 1 || !e.is_directory()) return kPathNotFound;
    dir = e.first_cluster();
    return kOk;
  }
  bool found_long_name(uint64_t cursor, std::string& out) override {
    if (cursor == long_cursor_) settle_long_name();
    if (cursor != long_cursor_ || long_name_.empty()) {
      out.clear();
      return false;
    }
    out = long_name_;
    return true;
  }
  bool found_short_only(uint64_t cursor) override {
    if (cursor != long_cursor_) return false;
    settle_long_name();
    return gather_.short_only_;
  }
  Error lookup(const DirRef& dir, const FcbName& name, DirEntry& out) override {
    fat::Found f;
    fat::Status s = vol_->find_in(dir.id, fcb_to_dotted(name), f);
    if (s != fat::Status::kOk) return to_dos(s);
    out = convert(f.entry, f.is_root);
    if (out.attributes & kAttrDirectory) out.dir = f.dir_id();
    return kOk;
  }
  Error open(const DirRef& dir, const FcbName& name, uint8_t mode,
             std::unique_ptr<File>& out) override {
    fat::Found f;
    fat::Status s = vol_->find_in(dir.id, fcb_to_dotted(name), f);
    if (s != fat::Status::kOk) return to_dos(s);
    bool writing = mode != kOpenRead;
    if (f.entry.is_directory() || f.entry.is_volume_label() || f.entry.is_long_name())
      return kAccessDenied;
    if (writing) {
      if (Error e = ready(); e != kOk) return e;
      // Looked up again under the lock: what the volume says now.
      if ((s = vol_->find_in(dir.id, fcb_to_dotted(name), f)) != fat::Status::kOk) return to_dos(s);
    }
    if (writing && (f.entry.attributes() & kAttrReadOnly)) return kAccessDenied;
    fat::File file;
    if ((s = vol_->open_file(f, file)) != fat::Status::kOk) return to_dos(s);
    out = std::make_unique<FatFile>(*vol_, file, writing, f.entry.time(), f.entry.date());
    return kOk;
  }
  Error create(const DirRef& dir, const FcbName& name, uint8_t attributes, bool must_be_new,
               std::unique_ptr<File>& out) override {
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    if (Error e = ready(); e != kOk) return e;
    fat::Found f;
    fat::Status s = vol_->find_in(dir.id, fcb_to_dotted(name), f);
    fat::File file;
    if (s == fat::Status::kOk) {
      if (must_be_new) return kFileExists;
      if (f.entry.is_directory() || f.entry.is_volume_label() ||
          (f.entry.attributes() & kAttrReadOnly))
        return kAccessDenied;
      if ((s = vol_->open_file(f, file)) != fat::Status::kOk) return to_dos(s);
      if ((s = vol_->truncate(file, 0)) != fat::Status::kOk) return to_dos(s);
    } else if (s == fat::Status::kNotFound) {
      s = vol_->create_file(path_of(dir, name), uint8_t(attributes | kAttrArchive), f);
      if (s == fat::Status::kExists) return must_be_new ? kFileExists : kAccessDenied;
      if (s != fat::Status::kOk) return to_dos(s);
      if ((s = vol_->open_file(f, file)) != fat::Status::kOk) return to_dos(s);
    } else {
      return to_dos(s);
    }
    fat::Stamp now = dos_clock();
    out = std::make_unique<FatFile>(*vol_, file, true, now.time, now.date);
    return kOk;
  }
  Error remove(const DirRef& dir, const FcbName& name) override {
    return to_dos(vol_->remove_file(path_of(dir, name)));
  }
  Error rename(const DirRef& from_dir, const FcbName& from, const DirRef& to_dir,
               const FcbName& to) override {
    fat::Status s = vol_->rename(path_of(from_dir, from), path_of(to_dir, to));
    return to_dos(s);
  }
  Error set_attributes(const DirRef& dir, const FcbName& name, uint8_t attributes) override {
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    return to_dos(vol_->set_attributes(path_of(dir, name), attributes));
  }
  Error make_directory(const DirRef& dir, const FcbName& name) override {
    return to_dos(vol_->make_directory(path_of(dir, name)));
  }
  Error remove_directory(const DirRef& dir, const FcbName& name) override {
    fat::Status s = vol_->remove_directory(path_of(dir, name));
    if (s == fat::Status::kNotFound || s == fat::Status::kNotDirectory) return kPathNotFound;
    return to_dos(s);
  }
  Error geometry(DriveGeometry& g) override {
    const fat::Layout& L = vol_->layout();
    uint32_t free = 0;
    fat::Status s = vol_->free_clusters(free);
    if (s != fat::Status::kOk) return to_dos(s);
    g.bytes_per_sector = uint16_t(L.bytes_per_sector);
    g.sectors_per_cluster = L.sectors_per_cluster;
    g.total_clusters = L.cluster_count;
    g.free_clusters = free;
    g.media = L.media;
    g.fats = uint8_t(L.fat_count);
    g.total_sectors = L.total_sectors;
    return kOk;
  }
  Error read_sectors(uint64_t sector, uint32_t count, std::span<uint8_t> out) override {
    const fat::Layout& L = vol_->layout();
    uint64_t bytes = uint64_t(count) * L.bytes_per_sector;
    if (count == 0 || out.size() < bytes) return kGeneralFailure;
    if (sector + count > L.total_sectors) return kSectorNotFound;
    if (bios_ < 0) {
      if (sector > 0xFFFFFFFFull) return kSectorNotFound;
      return to_dos(vol_->read_sectors(uint32_t(sector), count, out));
    }
    // Through the BIOS disk, in 512-byte sectors, as DOS reads a partition.
    uint32_t ratio = L.bytes_per_sector / 512;
    uint64_t lba = first_ + sector * ratio;
    uint64_t left = uint64_t(count) * ratio;
    std::size_t at = 0;
    while (left > 0) {
      uint32_t n = uint32_t(std::min<uint64_t>(left, 127));
      auto st = pc::bios::read_lba(uint8_t(bios_), lba, n, out.subspan(at, std::size_t(n) * 512));
      if (st.carry) return Error(19 + pc::bios::critical_code_of(st.ah));
      lba += n;
      left -= n;
      at += std::size_t(n) * 512;
    }
    return kOk;
  }
  std::string label() override { return vol_->label(); }
  VolumeLeft volume_left() const override {
    switch (vol_->left_state()) {
      case fat::Volume::Left::kWritten:
        return VolumeLeft::kWritten;
      case fat::Volume::Left::kMarkedDirty:
        return VolumeLeft::kMarkedDirty;
      case fat::Volume::Left::kFatUnwritten:
        return VolumeLeft::kFatUnwritten;
    }
    return VolumeLeft::kFatUnwritten;
  }

 private:
  // A change that looks a name up before the volume's own operation begins
  // starts here: the volume locked, read afresh and checked first. (The
  // volume's operations do it themselves.)
  Error ready() {
    // Tested first, so a read-only volume is refused without being prepared.
    if (vol_->read_only()) return kWriteProtect;
    return vol_->prepare_write() == fat::Status::kOk ? kOk : kWriteProtect;
  }

  std::unique_ptr<fat::Volume> vol_;
  int bios_ = -1;
  uint64_t first_ = 0;
  // The long name of the short entry the last search step gave, made from
  // the slots gathered before it.
  void settle_long_name() {
    if (!name_pending_) return;
    name_pending_ = false;
    long_name_ = gather_.name_of(pending_entry_);
  }

  LongNameGather gather_;
  std::string long_name_;  // of the short entry the last search step gave
  uint64_t long_cursor_ = ~0ull;
  fat::DirEntry pending_entry_{};  // that entry while its name is not made yet
  bool name_pending_ = false;
};

}  // namespace

std::unique_ptr<Drive> make_fat_drive(std::unique_ptr<pc::fat::Volume> volume, int bios,
                                      uint64_t first_sector) {
  return std::make_unique<FatDrive>(std::move(volume), bios, first_sector);
}

// Affects later sector reads only; files and listings go straight to the volume.
void set_fat_drive_bios(Drive& drive, int bios, uint64_t first_sector) {
  if (auto* f = dynamic_cast<FatDrive*>(&drive)) f->set_bios(bios, first_sector);
}

// The pointer is borrowed and is valid only while the drive lives.
pc::fat::Volume* fat_volume_of(Drive& drive) {
  auto* f = dynamic_cast<FatDrive*>(&drive);
  return f ? &f->volume() : nullptr;
}

}  // namespace pc::dos
