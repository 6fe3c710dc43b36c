/*
 * Puts a short list of read-only host files over the root of another drive and hands everything
 * else to that drive. Calls that take a name ask own_in first: a match is answered from the host
 * file or refused, and the rest go to the inner drive. A root listing starts in begin_dir, which
 * stores the inner drive's start cursor in root_begin_; next_entry then walks the program's files
 * and moves on to the inner root, leaving out names already taken. Host files are looked at anew
 * on each call, so one may come or go while the drive is mounted.
 */
#include "pc/dos/program_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "pc/dos/host_drive.h"
#include "pc/dos/host_drive_class.h"

namespace pc::dos {
namespace {

// Root listing cursors: the program's files first (kOwnFiles | index), then
// the inner drive's root entries (kInnerRoot | its cursor). The inner host
// drive keeps its directory number in the upper half of a cursor, far below
// these two bits; cursors of its subdirectories pass unchanged.
constexpr uint64_t kOwnFiles = uint64_t(1) << 63;
constexpr uint64_t kInnerRoot = uint64_t(1) << 62;
// Clearing these bits from a cursor leaves the plain index or the inner drive's own cursor.
constexpr uint64_t kTags = kOwnFiles | kInnerRoot;

Error error_of(int e) {
  switch (e) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EIO:
      return kReadFault;
    default:
      return kAccessDenied;
  }
}

class ProgramDrive : public Drive {
 public:
  // A file whose name does not parse as a DOS name is dropped without an error. Whether the host
  // file exists is not checked here but in entry_of, at each use.
  ProgramDrive(std::unique_ptr<Drive> inner, std::vector<ProgramFile> files)
      : inner_(std::move(inner)) {
    for (auto& f : files) {
      Own o;
      if (parse_component(f.dos_name, o.name, false) != NameParse::kOk) continue;
      o.host = std::move(f.host_path);
      own_.push_back(std::move(o));
    }
  }

  DirId root() const override { return inner_->root(); }

  Error begin_dir(const DirRef& dir, uint64_t& cursor) override {
    if (dir.id != root()) return inner_->begin_dir(dir, cursor);
    // On an error the caller's cursor stays as it was. On success it starts at index 0 of the
    // program's files, and the inner start cursor waits in root_begin_ until next_entry needs it.
    if (Error e = inner_->begin_dir(dir, root_begin_); e != kOk) return e;
    cursor = kOwnFiles;
    return kOk;
  }

  Error next_entry(uint64_t& cursor, DirEntry& out) override {
    // With three files of which the second is missing on the host, indexes 0 and 2 are returned, 1
    // is passed over, and index 3 switches the cursor to the inner root.
    while (cursor & kOwnFiles) {
      uint64_t k = cursor & ~kTags;
      if (k >= own_.size()) {
        cursor = kInnerRoot | root_begin_;
        break;
      }
      // The cursor moves on before the file is looked at, so a missing one is skipped rather than
      // tried again forever.
      cursor = kOwnFiles | (k + 1);
      if (entry_of(own_[k], out) == kOk) return kOk;
    }
    // A cursor with neither tag belongs to a subdirectory and is the inner drive's own.
    if (!(cursor & kInnerRoot)) return inner_->next_entry(cursor, out);
    for (;;) {
      // The inner drive gets its cursor without the tag, and the tag is put back even when it
      // reports an error, so a later call still lands in this branch.
      uint64_t c = cursor & ~kTags;
      Error e = inner_->next_entry(c, out);
      cursor = kInnerRoot | c;
      if (e != kOk) return e;
      if (!find_own(out.name)) return kOk;  // a file of the same name there is hidden
    }
  }

  Error lookup(const DirRef& dir, const FcbName& name, DirEntry& out) override {
    if (const Own* o = own_in(dir, name)) return entry_of(*o, out);
    return inner_->lookup(dir, name, out);
  }

  Error open(const DirRef& dir, const FcbName& name, uint8_t mode,
             std::unique_ptr<File>& out) override {
    const Own* o = own_in(dir, name);
    if (!o) return inner_->open(dir, name, mode, out);
    // Any mode other than plain reading is refused before the host file is touched.
    if (mode != kOpenRead) return kAccessDenied;
    int fd = ::open(o->host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error_of(errno);
    struct stat st {};
    // The check is made on the open descriptor, so it holds for the very file that will be read,
    // even if the path has changed since.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kAccessDenied;
    }
    // The host drive's file, read-only: a stamp set on it is refused.
    out = make_host_file(fd, false, {}, kAccessDenied);
    return kOk;
  }

  Error create(const DirRef& dir, const FcbName& name, uint8_t attributes, bool must_be_new,
               std::unique_ptr<File>& out) override {
    // "File exists" is reported only when a new file was demanded and the host file is there. A
    // reserved name whose host file is missing still gives "access denied" and never reaches the
    // inner drive.
    if (own_in(dir, name)) return must_be_new && exists(dir, name) ? kFileExists : kAccessDenied;
    return inner_->create(dir, name, attributes, must_be_new, out);
  }
  Error remove(const DirRef& dir, const FcbName& name) override {
    if (own_in(dir, name)) return kAccessDenied;
    return inner_->remove(dir, name);
  }
  Error rename(const DirRef& from_dir, const FcbName& from, const DirRef& to_dir,
               const FcbName& to) override {
    // Both ends are checked: a rename onto a reserved name would leave an inner file that no
    // lookup or listing could show.
    if (own_in(from_dir, from) || own_in(to_dir, to)) return kAccessDenied;
    return inner_->rename(from_dir, from, to_dir, to);
  }
  Error set_attributes(const DirRef& dir, const FcbName& name, uint8_t attributes) override {
    if (own_in(dir, name)) return kAccessDenied;
    return inner_->set_attributes(dir, name, attributes);
  }
  Error make_directory(const DirRef& dir, const FcbName& name) override {
    // The layer lies over the root's files only: a directory would land in
    // the program's own directory.
    if (dir.id == root()) return kAccessDenied;
    return inner_->make_directory(dir, name);
  }
  Error remove_directory(const DirRef& dir, const FcbName& name) override {
    // A reserved name stands for a file, so as a directory it is not found.
    if (own_in(dir, name)) return kPathNotFound;
    return inner_->remove_directory(dir, name);
  }

  Error geometry(DriveGeometry& out) override { return inner_->geometry(out); }
  Error read_sectors(uint64_t sector, uint32_t count, std::span<uint8_t> out) override {
    return inner_->read_sectors(sector, count, out);
  }
  std::string label() override { return inner_->label(); }

  Error host_path(const DirRef& dir, const FcbName& name, std::string& out) override {
    // The path handed out has its links resolved. `out` is emptied first and stays empty when that
    // fails.
    const Own* o = own_in(dir, name);
    if (!o) return inner_->host_path(dir, name, out);
    out.clear();
    char buf[PATH_MAX] = {};
    if (!::realpath(o->host.c_str(), buf)) return error_of(errno);
    out = buf;
    return kOk;
  }

 private:
  struct Own {
    FcbName name{};
    std::string host;
  };

  const Own* find_own(const FcbName& name) const {
    for (const Own& o : own_)
      if (o.name == name) return &o;
    return nullptr;
  }
  // Null outside the root, so the same name in a subdirectory is an ordinary file of the inner
  // drive.
  const Own* own_in(const DirRef& dir, const FcbName& name) const {
    return dir.id == root() ? find_own(name) : nullptr;
  }
  bool exists(const DirRef& dir, const FcbName& name) {
    DirEntry e;
    return lookup(dir, name, e) == kOk;
  }

  // The entry of one of the program's files as it stands on the host now.
  Error entry_of(const Own& o, DirEntry& out) const {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is shown with the size and time of
    // its target.
    if (::stat(o.host.c_str(), &st) != 0) return kFileNotFound;
    if (!S_ISREG(st.st_mode)) return kFileNotFound;
    out = DirEntry{};
    out.name = o.name;
    // Read-only whatever the host permissions are, to agree with open and create.
    out.attributes = kAttrArchive | kAttrReadOnly;
    out.size = uint64_t(st.st_size);
    dos_stamp(st.st_mtim.tv_sec, out.time, out.date);
    return kOk;
  }

  std::unique_ptr<Drive> inner_;
  std::vector<Own> own_;
  uint64_t root_begin_ = 0;  // the inner drive's cursor before its first root entry
};

}  // namespace

std::unique_ptr<Drive> make_program_drive(std::unique_ptr<Drive> inner,
                                          std::vector<ProgramFile> files) {
  return std::make_unique<ProgramDrive>(std::move(inner), std::move(files));
}

}  // namespace pc::dos
