#include "pc/dos/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "pc/dos/host_drive_class.h"

namespace pc::dos {

namespace {
void dos_stamp_of(int64_t unix_seconds, uint16_t& time, uint16_t& date);
}

void dos_stamp(int64_t unix_seconds, uint16_t& time, uint16_t& date) {
  // Files of one tree are mostly stamped within a few seconds: the last
  // answer is kept (per thread) for the next entry of the same second.
  thread_local int64_t last = INT64_MIN;
  thread_local uint16_t last_time = 0, last_date = 0;
  if (unix_seconds == last) {
    time = last_time;
    date = last_date;
    return;
  }
  dos_stamp_of(unix_seconds, time, date);
  last = unix_seconds;
  last_time = time;
  last_date = date;
}

namespace {
void dos_stamp_of(int64_t unix_seconds, uint16_t& time, uint16_t& date) {
  time_t t = time_t(unix_seconds);
  struct tm tm {};
  // A time that cannot be converted or lies before 1980 becomes midnight on 1 January 1980, the
  // lowest valid DOS date: month 1 and day 1 give 0x0021.
  if (!localtime_r(&t, &tm) || tm.tm_year + 1900 < 1980) {
    time = 0;
    date = uint16_t(1 << 5 | 1);
    return;
  }
  // The year has seven bits counted from 1980, so 2107 is the last that fits. Later times are
  // pinned to its last moment, 23:59:58, seconds being stored halved (29).
  if (tm.tm_year + 1900 > 2107) {
    time = uint16_t(23 << 11 | 59 << 5 | 29);
    date = uint16_t(127 << 9 | 12 << 5 | 31);
    return;
  }
  // Local time, with seconds halved to fit five bits: 13:45:31 becomes 13<<11 | 45<<5 | 15 =
  // 0x6DAF, which reads back as 13:45:30.
  time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  // tm_mon counts from 0 and DOS months from 1. 9 March 2024 becomes 44<<9 | 3<<5 | 9 = 0x5869.
  date = uint16_t((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}
}  // namespace

HostDrive::HostDrive(int root_fd, std::string root, HostDriveOptions options)
    : root_fd_(root_fd), root_(std::move(root)), options_(std::move(options)) {
  whole_limit_ = std::max<std::size_t>(options_.whole_listing, 1);
  struct stat root_st {};
  if (::fstat(root_fd_, &root_st) == 0) root_dev_ = uint64_t(root_st.st_dev);
  dirs_.push_back(Dir{});
  dirs_[0].parent = 0;
  start_watching();
  for (auto& [dos, host] : options_.presented) {
    FcbName f;
    if (parse_component(dos, f, false) == NameParse::kOk) presented_.push_back({f, host});
  }
}

HostDrive::~HostDrive() {
  // The order matters: the stop flag is raised first, then the pool goes, and only then are the
  // streams and descriptors closed that its work could still be using.
  ahead_stop_ = true;
  pool_.reset();  // the workers use the root
  for (auto& d : dirs_) close_stream(d);
  stop_watching();
  ::close(root_fd_);
  if (overlay_fd_ >= 0) ::close(overlay_fd_);
  if (ending_) {
    // Freeing every listing of a large tree costs a tenth of its walk; the
    // process's end frees them at once. (Held where a leak check finds them.)
    struct Left {
      std::deque<Dir> dirs;
      std::unordered_map<DirKey, DirId, DirKeyHash> ids;
    };
    // The vector is never deleted, so what is moved into it stays reachable until the process
    // ends, and the members left behind have next to nothing to free.
    static auto* left = new std::vector<std::unique_ptr<Left>>;
    left->push_back(std::make_unique<Left>(Left{std::move(dirs_), std::move(dir_ids_)}));
  }
}

Error HostDrive::begin_dir(const DirRef& ref, uint64_t& cursor) {
  DirId dir = ref.id;
  search_errno_ = 0;
  if (dir >= dirs_.size()) return kPathNotFound;
  if (!fresh_enough(dir)) {
    if (Error e = load(dir); e != kOk) return e;
  } else {
    // Listed again from the listing there is: what was read ahead goes.
    struct stat none {};
    claim_ahead(dir, none);
  }
  // Every search of the listing names what its read could not read.
  dirs_[dir].denied_noted = false;
  for (const auto& [host, err] : dirs_[dir].unreadable) note_unreadable(dir, host, err);
  dirs_[dir].finished_ticket = 0;  // searched again: held whole until this search ends
  cursor = uint64_t(dir) << 32;
  return kOk;
}

Error HostDrive::next_entry(uint64_t& cursor, DirEntry& out) {
  DirId dir = DirId(cursor >> 32);
  uint32_t index = uint32_t(cursor);
  if (dir >= dirs_.size()) return kNoMoreFiles;
  if (!dirs_[dir].loaded || dirs_[dir].trimmed) {
    // A search that outlived its listing's trim goes on over the listing
    // read again (the same order while the directory is unchanged).
    if (Error e = reread(dir); e != kOk) return e;
  }
  // A listing not held whole has no complete slot list to index, so the streaming path takes over
  // with the same cursor.
  if (!dirs_[dir].whole) return next_streamed(dir, index, cursor, out);
  // Slots not present are skipped but still counted, so the index is a slot number and not the
  // number of entries returned.
  Dir& d = dirs_[dir];
  while (index < d.slots.size() && !d.slots[index].present) ++index;
  if (index >= d.slots.size()) {
    // The cursor is left past the last slot, so asking again on an unchanged listing ends again
    // instead of starting over.
    cursor = uint64_t(dir) << 32 | index;
    search_ended(dir);
    return kNoMoreFiles;
  }
  out = d.slots[index].dos;
  cursor = uint64_t(dir) << 32 | (index + 1);
  return kOk;
}

bool HostDrive::found_long_name(uint64_t cursor, std::string& out) {
  out.clear();
  DirId dir = DirId(cursor >> 32);
  uint32_t index = uint32_t(cursor);
  if (dir >= dirs_.size() || index == 0) return false;
  const Dir& d = dirs_[dir];
  if (!d.loaded || d.trimmed) return false;
  uint32_t i = index - 1;
  const Slot* s = nullptr;
  if (d.whole) {
    if (i < d.slots.size()) s = &d.slots[i];
  } else {
    uint32_t dots = dir != 0 ? 2 : 0;
    if (i >= dots && i - dots >= d.win_base && i - dots - d.win_base < d.slots.size())
      s = &d.slots[i - dots - d.win_base];
  }
  // "." and ".." stand under names of their own that no host entry has.
  if (!s || !s->present || s->host.empty() || s->host[0] == '/') return false;
  out = s->host;
  return true;
}

Error HostDrive::host_path(const DirRef& ref, const FcbName& name, std::string& out) {
  DirId dir = ref.id;
  out.clear();
  if (dir >= dirs_.size()) return kPathNotFound;
  int fd = -1;
  if (name[0] == ' ') {
    fd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
  } else {
    Slot s;
    if (Error e = find_slot(dir, name, s); e != kOk) {
      // Gone since a search showed it (a directory removed during a walk):
      // where it was, as the listing still knows its host name.
      const Dir& d = dirs_[dir];
      if (e == kFileNotFound && d.whole) {
        for (const Slot& gone : d.slots)
          if (!gone.present && gone.dos.name == name && !gone.host.empty() && gone.host[0] != '/')
            out = place_path(dir, gone.host);
      }
      return e;
    }
    fd = open_at(base_fd(s), child_path(dir, s.host), O_PATH, 0);
  }
  if (fd < 0) return from_errno(errno, false);
  // The kernel's name of what was opened: symbolic links already resolved
  // beneath the root, so the path says no more than the drive allowed.
  char buf[4096];
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf - 1);
  int err = errno;
  ::close(fd);
  if (n <= 0) return from_errno(err, false);
  out.assign(buf, std::size_t(n));
  return kOk;
}

Error HostDrive::lookup(const DirRef& ref, const FcbName& name, DirEntry& out) {
  DirId dir = ref.id;
  Slot s;
  if (Error e = find_slot(dir, name, s); e != kOk) return e;
  out = s.dos;
  return kOk;
}

Error HostDrive::open(const DirRef& ref, const FcbName& name, uint8_t mode,
                      std::unique_ptr<File>& out) {
  DirId dir = ref.id;
  Slot s;
  if (Error e = find_slot(dir, name, s); e != kOk) return e;
  // The order of the checks decides which error DOS sees: a directory is refused before write
  // protection, and write protection comes before the file's own read-only attribute.
  if (s.dos.attributes & kAttrDirectory) return kAccessDenied;
  bool writing = mode != kOpenRead;
  if (writing && options_.read_only) return kWriteProtect;
  if (writing && (s.dos.attributes & kAttrReadOnly)) return kAccessDenied;
  // Writing to a file that is not yet in the overlay first copies it there. The slot is then
  // looked up again, because s was filled in before the copy existed.
  if (writing && overlaid(dir) && !s.overlay) {
    if (s.presented) return kAccessDenied;
    if (Error e = copy_up(s); e != kOk) return e;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
  }
  int access = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
  int fd = open_file(dir, s, access);
  // Tried again once only, after a fresh load of the directory. A second failure is reported.
  if (fd < 0 && errno == ENOENT) {
    // Gone behind our back (or moved between overlay and install): look again.
    if (Error e = load(dir); e != kOk) return e;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
    fd = open_file(dir, s, access);
  }
  if (fd < 0) return from_errno(errno, writing);
  Error stamp_refused = options_.read_only ? kWriteProtect : s.presented ? kAccessDenied : kOk;
  // The callback holds a plain pointer to this drive, so the drive must outlive the files it hands
  // out. The directory is held by number, which survives a rename.
  out = make_host_file(
      fd, writing, [this, dir] { file_changed(dir); }, stamp_refused);
  return kOk;
}

Error HostDrive::create(const DirRef& ref, const FcbName& name, uint8_t attributes,
                        bool must_be_new, std::unique_ptr<File>& out) {
  DirId dir = ref.id;
  if (dir >= dirs_.size()) return kPathNotFound;
  if (name[0] == '.') return kAccessDenied;
  if (options_.read_only) return kWriteProtect;
  if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
  Slot s;
  Error e = find_slot(dir, name, s);
  std::string host;
  if (e == kOk) {
    if (must_be_new) return kFileExists;
    if (s.dos.attributes & (kAttrDirectory | kAttrReadOnly)) return kAccessDenied;
    if (s.presented) return kAccessDenied;
    // An existing entry keeps its host spelling. Converting the DOS name instead could leave a
    // second host file that differs only in case.
    host = s.host;
  } else if (e == kFileNotFound) {
    host = cp437_to_utf8(fcb_to_dotted(name));
  } else {
    return e;
  }
  // The name is made afresh: whatever stood under it (a file, a link, a
  // device) is unlinked, never opened, so nothing it leads to changes.
  mode_t mode = (attributes & kAttrReadOnly) ? 0444 : 0666;
  bool in_overlay = overlaid(dir);
  int dfd = open_at(in_overlay ? overlay_fd_ : root_fd_, dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
  if (dfd < 0) return from_errno(errno, true);
  HostFileId id;
  int fd = create_fresh(dfd, host.c_str(), mode, must_be_new, id);
  int err = errno;
  ::close(dfd);
  // Called before the result is tested, since a failed create may already have unlinked the old
  // entry.
  changed(dir);
  if (fd < 0) return from_errno(err, true);
  // Remembers which file was made under this name, in this directory and layer. remove() drops the
  // record and rename() moves it, so both must use the same key.
  made_[MadeKey{dir, in_overlay, host}] = id;
  out = make_host_file(fd, true, [this, dir] { file_changed(dir); });
  return kOk;
}

Error HostDrive::remove(const DirRef& ref, const FcbName& name) {
  DirId dir = ref.id;
  Slot s;
  if (Error e = find_slot(dir, name, s); e != kOk) return e;
  if (s.dos.attributes & (kAttrDirectory | kAttrReadOnly)) return kAccessDenied;
  if (options_.read_only) return kWriteProtect;
  if (s.presented) return kAccessDenied;
  if (overlaid(dir) && !s.overlay) return kAccessDenied;  // the install's own file
  int dfd = open_dir_of(s, dir);
  if (dfd < 0) return from_errno(errno, true);
  // The entry itself goes (a link, not what it names).
  int r = ::unlinkat(dfd, s.host.c_str(), 0);
  int err = errno;
  ::close(dfd);
  changed(dir);
  if (r != 0) return from_errno(err, true);
  made_.erase(MadeKey{dir, s.overlay, s.host});
  return kOk;
}

Error HostDrive::rename(const DirRef& from_ref, const FcbName& from, const DirRef& to_ref,
                        const FcbName& to) {
  DirId from_dir = from_ref.id, to_dir = to_ref.id;
  Slot s;
  if (Error e = find_slot(from_dir, from, s); e != kOk) return e;
  if (options_.read_only) return kWriteProtect;
  if (s.presented || from[0] == '.' || to[0] == '.') return kAccessDenied;
  std::string from_host = s.host;
  bool is_dir = s.dos.attributes & kAttrDirectory;
  Slot t;
  Error e = find_slot(to_dir, to, t);
  // This also refuses renaming an entry to its own DOS name, because the lookup finds the entry
  // itself.
  if (e == kOk) return kAccessDenied;  // the new name exists
  if (e != kFileNotFound) return e;
  if (is_dir && from_dir != to_dir) return kAccessDenied;  // DOS renames directories in place
  std::string to_host = cp437_to_utf8(fcb_to_dotted(to));
  // Where either directory is overlaid, only an entry already in the overlay may be renamed, and
  // only within its directory. The install's files stay where they are.
  if ((overlaid(from_dir) || overlaid(to_dir)) && !(s.overlay && from_dir == to_dir))
    return kAccessDenied;
  int f = open_dir_of(s, from_dir);
  if (f < 0) return from_errno(errno, true);
  // The source slot is passed here too: the lookup of the new name found nothing, so t describes
  // no entry.
  int t2 = open_dir_of(s, to_dir);
  if (t2 < 0) {
    ::close(f);
    return from_errno(errno, true);
  }
  // RENAME_NOREPLACE: never replace a host file DOS could not see.
  int r = int(::syscall(SYS_renameat2, f, from_host.c_str(), t2, to_host.c_str(), 1u));
  int err = errno;
  // The kernel or file system may not support the flag, so the new name is looked for by hand
  // before a plain rename. AT_SYMLINK_NOFOLLOW makes even a dangling link count as existing.
  if (r != 0 && (err == ENOSYS || err == EINVAL)) {
    struct stat st {};
    if (::fstatat(t2, to_host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      err = EEXIST;
    } else {
      r = ::renameat(f, from_host.c_str(), t2, to_host.c_str());
      err = errno;
    }
  }
  ::close(f);
  ::close(t2);
  changed(from_dir);
  changed(to_dir);
  if (r != 0) return err == EEXIST ? kAccessDenied : from_errno(err, true);
  // Only after the rename has succeeded does the record of a file made here follow it to the new
  // key.
  if (auto m = made_.find(MadeKey{from_dir, s.overlay, from_host}); m != made_.end()) {
    HostFileId id = m->second;
    made_.erase(m);
    made_[MadeKey{to_dir, s.overlay, to_host}] = id;
  }
  if (is_dir) {
    // The directory's own number keeps pointing at it under its new name.
    rename_dir_paths(from_dir, from_host, to_host);
  }
  return kOk;
}

Error HostDrive::set_attributes(const DirRef& ref, const FcbName& name, uint8_t attributes) {
  DirId dir = ref.id;
  Slot s;
  if (Error e = find_slot(dir, name, s); e != kOk) return e;
  if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
  if (s.dos.attributes & kAttrDirectory) return kAccessDenied;
  if (options_.read_only) return kWriteProtect;
  if (s.presented) return kAccessDenied;
  bool want_ro = attributes & kAttrReadOnly;
  bool is_ro = s.dos.attributes & kAttrReadOnly;
  if (want_ro == is_ro) return kOk;  // hidden, system and archive have no host form
  // As in open(), an install file is copied to the overlay first and looked up again, so that the
  // mode changes on the copy.
  if (overlaid(dir) && !s.overlay) {
    if (Error e = copy_up(s); e != kOk) return e;
    if (Error e = find_slot(dir, name, s); e != kOk) return e;
  }
  // The mode of the entry itself: a link or a file of several links (whose
  // other names may lie outside the drive) is not changed.
  int dfd = open_dir_of(s, dir);
  if (dfd < 0) return from_errno(errno, true);
  // O_NOFOLLOW with O_PATH gets hold of a link itself, not its target, so the fstat below judges
  // the entry. fchmod does not accept such a descriptor, which is why the mode is set through
  // /proc/self/fd.
  int fd = ::openat(dfd, s.host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  int err = errno;
  ::close(dfd);
  if (fd < 0) return from_errno(err, true);
  struct stat st {};
  int r = ::fstat(fd, &st);
  if (r == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
    ::close(fd);
    return kAccessDenied;
  }
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  mode_t m = st.st_mode & 07777;
  // Setting read-only clears all three write bits, while clearing it gives back the owner's alone:
  // 0664 becomes 0444, then 0644.
  m = want_ro ? (m & ~mode_t(0222)) : (m | S_IWUSR);
  if (r == 0) r = ::chmod(proc.c_str(), m);
  err = errno;
  ::close(fd);
  changed(dir);
  return r == 0 ? kOk : from_errno(err, true);
}

Error HostDrive::make_directory(const DirRef& ref, const FcbName& name) {
  DirId dir = ref.id;
  if (dir >= dirs_.size()) return kPathNotFound;
  if (name[0] == '.') return kAccessDenied;
  if (options_.read_only) return kWriteProtect;
  Slot s;
  Error e = find_slot(dir, name, s);
  if (e == kOk) return kAccessDenied;
  if (e != kFileNotFound) return e;
  int dfd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
  if (dfd < 0) return from_errno(errno, true);
  int r = ::mkdirat(dfd, cp437_to_utf8(fcb_to_dotted(name)).c_str(), 0777);
  int err = errno;
  ::close(dfd);
  changed(dir);
  return r == 0 ? kOk : (err == EEXIST ? kAccessDenied : from_errno(err, true));
}

Error HostDrive::remove_directory(const DirRef& ref, const FcbName& name) {
  DirId dir = ref.id;
  Slot s;
  // DOS reports a missing directory as a missing path, so the lookup's file error is translated.
  // Naming a plain file gives the same answer below.
  if (Error e = find_slot(dir, name, s); e != kOk) return e == kFileNotFound ? kPathNotFound : e;
  if (!(s.dos.attributes & kAttrDirectory)) return kPathNotFound;
  if (options_.read_only) return kWriteProtect;
  int dfd = open_beneath(dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
  if (dfd < 0) return from_errno(errno, true);
  int r = ::unlinkat(dfd, s.host.c_str(), AT_REMOVEDIR);
  int err = errno;
  ::close(dfd);
  changed(dir);
  if (r == 0) return kOk;
  // Everything but a read-only file system or an I/O error becomes access denied, including a
  // directory that is not empty.
  return err == EROFS ? kWriteProtect : err == EIO ? kWriteFault : kAccessDenied;
}

Error HostDrive::geometry(DriveGeometry& g) {
  struct statvfs vfs {};
  // Writes land in the overlay when there is one: its free space counts.
  if (::fstatvfs(overlay_fd_ >= 0 ? overlay_fd_ : root_fd_, &vfs) != 0) return kReadFault;
  // f_blocks and f_bavail count fragments of f_frsize bytes: one cluster each.
  uint64_t frag = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // A cluster is at least one 512-byte sector, and the counts below are rescaled to match. With
  // 4096-byte fragments a cluster has 8 sectors and the counts stay as they are.
  uint64_t block = std::max<uint64_t>(frag, 512);
  g.bytes_per_sector = 512;
  g.sectors_per_cluster = uint32_t(block / 512);
  g.total_clusters = vfs.f_blocks * frag / block;
  g.free_clusters = vfs.f_bavail * frag / block;
  g.media = 0xF8;
  g.fats = 2;
  // Worked out last, because fat_sectors needs total_clusters and boot_cluster_sectors needs
  // sectors_per_cluster. 1000 clusters of 8 sectors give kSystemSectors + 2 * 8 + 8000. The sum is
  // capped at 32 bits.
  g.total_sectors = std::min<uint64_t>(
      kSystemSectors + 2 * fat_sectors(g) + g.total_clusters * boot_cluster_sectors(g),
      0xFFFFFFFFull);
  // Kept for boot_sector, so geometry() has to run first, as it does in read_sectors.
  serial_ = uint32_t(vfs.f_fsid);
  return kOk;
}

// Only sector 0 has contents. Every other sector in range, those of the FATs included, reads as
// zeros, and a range reaching past the end fails as a whole.
Error HostDrive::read_sectors(uint64_t sector, uint32_t count, std::span<uint8_t> out) {
  DriveGeometry g;
  if (Error e = geometry(g); e != kOk) return e;
  if (sector + count > g.total_sectors || out.size() < uint64_t(count) * 512)
    return kSectorNotFound;
  std::fill(out.begin(), out.begin() + std::ptrdiff_t(count) * 512, uint8_t(0));
  if (sector == 0 && count > 0) boot_sector(g, out.first(512));
  return kOk;
}

std::string HostDrive::child_path(DirId dir, const std::string& host) const {
  const std::string& rel = dirs_[dir].rel;
  return rel.empty() ? host : rel + "/" + host;
}

DirId HostDrive::intern_dir(DirId parent, const std::string& host) {
  make_room(dir_ids_);
  // The number offered is the index the new Dir will get, so nothing may be added to dirs_ between
  // here and emplace_back. A known directory keeps the number it has.
  auto [it, added] = dir_ids_.try_emplace(DirKey{parent, host}, DirId(dirs_.size()));
  if (!added) return it->second;
  Dir& d = dirs_.emplace_back();
  d.rel = child_path(parent, host);
  d.parent = parent;
  return it->second;
}

void HostDrive::rename_dir_paths(DirId parent, const std::string& from_host,
                                 const std::string& to_host) {
  std::string old_rel = child_path(parent, from_host);
  std::string new_rel = child_path(parent, to_host);
  // The directory itself is known by its new name; those below it keep
  // their parents and names, and their paths change.
  if (auto it = dir_ids_.find(DirKey{parent, from_host}); it != dir_ids_.end()) {
    DirId moved = it->second;
    dir_ids_.erase(it);
    dir_ids_[DirKey{parent, to_host}] = moved;
  }
  for (std::size_t i = 0; i < dirs_.size(); ++i) {
    std::string& r = dirs_[i].rel;
    // The added slash keeps the match to whole components: renaming GAMES to OLD turns GAMES/DATA
    // into OLD/DATA but leaves GAMES2 alone.
    if (r == old_rel || r.rfind(old_rel + "/", 0) == 0) {
      r = new_rel + r.substr(old_rel.size());
      changed(i);
    }
  }
}

// A write through DOS: every listing read before it is read afresh.
void HostDrive::changed(DirId dir) {
  ++writes_;
  // With loaded cleared, a search under way in this directory makes next_entry read the listing
  // again before it goes on.
  if (dir < dirs_.size()) dirs_[dir].loaded = false;
}

// A file of `dir` was written through the drive (after the write).
void HostDrive::file_changed(DirId dir) {
  // fetch_add returns the old value, so adding 1 gives this write a number of its own even when
  // several threads write. Unlike changed(), this leaves the listing loaded.
  uint64_t n = file_writes_.fetch_add(1) + 1;
  if (dir < dirs_.size()) dirs_[dir].last_file_write = n;
}

uint64_t HostDrive::fat_sectors(const DriveGeometry& g) {
  // Four bytes per cluster plus two reserved entries, rounded up to sectors: 1000 clusters take
  // 4008 bytes, so 8 sectors. The cap is what the 16-bit field at offset 22 can hold.
  return std::min<uint64_t>(((g.total_clusters + 2) * 4 + 511) / 512, 0xFFFF);
}

uint32_t HostDrive::boot_cluster_sectors(const DriveGeometry& g) {
  // The boot sector stores this in one byte, where 128 is the largest power of two that fits.
  // geometry() uses the same capped figure, so the total agrees with it.
  return std::min<uint32_t>(g.sectors_per_cluster, 128);
}

// Expects b to be 512 zeroed bytes, as read_sectors prepares them: fields not written here are
// meant to read as zero.
void HostDrive::boot_sector(const DriveGeometry& g, std::span<uint8_t> b) {
  auto put16 = [&](std::size_t o, uint32_t v) {
    b[o] = uint8_t(v);
    b[o + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](std::size_t o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o + 2, v >> 16);
  };
  // A short jump over the fields to offset 62, just past the type string at 54, then a NOP.
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(&b[3], "HOSTDIR ", 8);
  put16(11, g.bytes_per_sector);
  b[13] = uint8_t(boot_cluster_sectors(g));
  put16(14, 1);
  b[16] = 2;
  put16(17, uint32_t(kRootEntries));
  uint64_t total = g.total_sectors;
  // There are two size fields, and the one not used stays zero: 65535 sectors go in the 16-bit
  // field at 19, 65536 in the 32-bit field at 32.
  if (total < 65536) {
    put16(19, uint32_t(total));
  } else {
    put32(32, uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFull)));
  }
  b[21] = 0xF8;
  put16(22, uint32_t(fat_sectors(g)));
  put16(24, 63);
  put16(26, 255);
  put32(28, 0);
  b[36] = 0x80;
  // This value marks the serial number, label and type string that follow as present.
  b[38] = 0x29;
  put32(39, serial_);
  std::memcpy(&b[43], "NO NAME    ", 11);
  std::memcpy(&b[54], "HOST    ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
}

std::unique_ptr<Drive> make_host_drive(const std::string& root, const HostDriveOptions& options,
                                       std::string& error) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  int probe_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* probe = probe_fd >= 0 ? ::fdopendir(probe_fd) : nullptr;
  if (!probe) {
    error = std::strerror(errno);
    if (probe_fd >= 0) ::close(probe_fd);  // fdopendir takes it only when it succeeds
    ::close(fd);
    return nullptr;
  }
  errno = 0;
  ::readdir(probe);
  int err = errno;
  ::closedir(probe);
  if (err != 0) {
    error = std::strerror(err);
    ::close(fd);
    return nullptr;
  }
  auto drive = std::make_unique<HostDrive>(fd, root, options);
  if (options.program_drive && !options.overlay.empty()) {
    int ofd = ::open(options.overlay.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ofd < 0) {
      error = options.overlay + ": " + std::strerror(errno);
      return nullptr;
    }
    drive->set_overlay(ofd);
  }
  return drive;
}

}  // namespace pc::dos
