// BODY1: the directory-tree walk (BuildPathList), the drive figures and the
// database stream. Nothing here opens a window: the interactive side comes in
// through the walk's hooks (general_analysis.cpp).
#include "analysis/path_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diskinfo/drive_characteristics.h"
#include "pc/dos/mounted.h"
#include "pc/machine.h"

namespace analysis {

WalkState walk;

// ---- the walk ---------------------------------------------------------------------

void reset_walk() {
  DatabaseHeader header = walk.header;
  walk = WalkState{};
  walk.header = header;
}

void start_walk(WalkSink sink, WalkHooks hooks) {
  reset_walk();
  clear_long_directories();
  walk.header.files = walk.header.directories = walk.header.bytes = 0;
  walk.sink = sink;
  walk.hooks = hooks;
  // What searches before this walk met is not the walk's.
  std::vector<pc::dos::UnreadablePlace> before;
  for (int drive0 = 0; drive0 < 26; ++drive0) (void)pc::dos::take_unreadable(drive0, before);
}

namespace {

constexpr uint8_t kAllEntries = 0xFF;  // files, hidden, system, directories, labels

// Volume labels (08h, 28h) and long-name slots (0Fh, 2Fh ...) carry the
// volume bit; no file or directory does.
inline bool is_label_or_slot(uint8_t attr) {
  return (attr & pc::dos::kAttrVolume) != 0;
}

inline bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

uint64_t found_size(const pc::dos::FindRecord& rec) {
  return pc::dos::find_true_size(rec);
}

bool listing_failed(pc::dos::Error e) {
  return e != pc::dos::kOk && e != pc::dos::kNoMoreFiles && e != pc::dos::kFileNotFound;
}

void note_place(UnreadablePlace place) {
  if (walk.unreadable++ == 0) {
    walk.first_unreadable = place.dos_path;
    walk.first_error = place.error;
  }
  walk.unreadable_places.push_back(std::move(place));
}

// A directory whose listing failed, with its host path where the drive is a
// host directory (also for a directory gone since its parent's listing
// showed it). A device fault went through the critical-error path once
// already: the path is not walked again for it.
void note_unreadable(const std::string& dir, pc::dos::Error e) {
  UnreadablePlace place;
  place.dos_path = dir;
  place.error = e;
  const bool fault =
      (e >= pc::dos::kWriteProtect && e <= pc::dos::kGeneralFailure) || e == pc::dos::kFailOnInt24;
  const pc::dos::Mounted* m = dir.empty() ? nullptr : pc::dos::mounted((dir[0] & ~0x20) - 'A');
  if (!fault && m && m->info.fs == "host") {
    std::string host;
    (void)pc::dos::host_path(dir.c_str(), host);  // a failure leaves it empty or where it was
    // The drive's own root that cannot be opened is named as it was mounted.
    if (host.empty() && dir.size() == 2) host = m->info.path;
    place.host_path = std::move(host);
    place.host_errno = pc::dos::search_host_errno();  // the listing's own failure: just now
  }
  note_place(std::move(place));
}

// What the drive's listings of this directory could not read.
void note_drive_places(const std::string& dir) {
  std::vector<pc::dos::UnreadablePlace> met;
  int drive0 = dir.empty() ? -1 : (dir[0] & ~0x20) - 'A';
  if (!pc::dos::take_unreadable(drive0, met)) return;
  for (auto& m : met) {
    UnreadablePlace place;
    place.dos_path = dir;
    place.host_path = std::move(m.host_path);
    place.error = m.error;
    place.host_errno = m.host_errno;
    note_place(std::move(place));
  }
}

// The drive and directory fields of the directory being listed, filled once
// for all its files. A file's full path is "%s\%s" of currentdir and its
// name, or, when that has no drive (the root, where currentdir is empty),
// "%s%s\%s" of the drive text, currentdir and the name; its split is this
// prefix's drive and directory and the name's own split.
PathRecord directory_fields() {
  std::string prefix = walk.currentdir.size() >= 2 && walk.currentdir[1] == ':'
                           ? walk.currentdir
                           : std::string(walk.header.drive) + walk.currentdir;
  PathRecord fields;
  std::memcpy(fields.drive, prefix.data(), std::min<std::size_t>(prefix.size(), kSplitDrive));
  std::string_view dir = std::string_view(prefix).substr(std::min<std::size_t>(prefix.size(), 2));
  set_record_directory(fields, std::string(dir) + "\\");
  return fields;
}

void fill_record(const PathRecord& fields, const char* name, PathRecord& record) {
  std::size_t n = strnlen(name, 13);
  record = PathRecord{};
  std::memcpy(record.drive, fields.drive, sizeof record.drive);
  std::memcpy(record.directory, fields.directory, sizeof record.directory);
  const char* dot = nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (name[i] == '.') dot = name + i;
  std::size_t base = dot ? std::size_t(dot - name) : n;
  std::memcpy(record.name, name, std::min<std::size_t>(base, kSplitName));
  if (dot) std::memcpy(record.extension, dot, std::min<std::size_t>(n - base, kSplitExtension));
}

void record_file(const PathRecord& fields, const pc::dos::FindRecord& rec) {
  ++walk.files;
  ++walk.header.files;
  if (walk.hooks.progress) walk.hooks.progress();

  PathRecord record;
  fill_record(fields, rec.name(), record);
  uint64_t size = found_size(rec);
  // A big file's size is kept under the index its record takes in the
  // database (the records kept so far), not under the files counted: after
  // a record that could not be kept, the two differ.
  const bool big = size > 0xFFFFFFFFull;
  if (big) {
    record.size = kSizeSaturated;
    walk.big_files.emplace_back(walk.records, size);
  } else {
    record.size = uint32_t(size);
  }
  walk.bytes += size;
  walk.header.bytes = uint32_t(walk.header.bytes + uint32_t(size));

  if (walk.sink.record && !walk.sink.record(walk.sink.context, record, size)) {
    if (big) walk.big_files.pop_back();  // no record of that index: its size goes too
    if (!walk.hooks.record_error || !walk.hooks.record_error()) walk.walkstop = true;
    return;
  }
  ++walk.records;
}

}  // namespace

namespace {

// One directory on the walk's way down: where its path ends in currentdir
// and the subdirectories its listing found, each with the record that found
// it, entered in that order.
struct Level {
  std::size_t path_end = 0;
  std::vector<pc::dos::FindRecord> subdirs;
  std::size_t next = 0;
};

// Lists one directory: `path` is its path ("X:" or "X:\DIR\SUB"), `found`
// the record that found it in its parent's listing (null at the top). Its
// files are recorded in the order DOS returns them; its subdirectories
// (every entry with the directory attribute, with or without an extension)
// are kept for entering afterwards in the same order. False when the walk
// stops before the listing.
bool list_directory(const std::string& path, const pc::dos::FindRecord* found, const char* pattern,
                    Level& level) {
  if (walk.walkstop) return false;
  // The keyboard is read once per directory entered; before the first file
  // is recorded a key is dropped, Esc too.
  if (walk.hooks.interrupted && walk.hooks.interrupted(walk.files > 0)) {
    walk.walkstop = true;
    return false;
  }
  if (walk.sink.listing) walk.sink.listing(walk.sink.context, path.c_str());
  // Entered from its parent's listing where the drive can, so each level
  // costs the same; else by its path, as DOS searches.
  pc::dos::FindRecord rec;
  pc::dos::Error e = pc::dos::kInvalidFunction;
  if (found) e = pc::dos::findfirst_below(*found, pattern, kAllEntries, rec);
  if (e == pc::dos::kInvalidFunction) {
    const std::string search = path + "\\" + pattern;
    e = pc::dos::findfirst(search.c_str(), kAllEntries, rec);
  }
  // The drive and directory fields, made at the directory's first file.
  bool have_fields = false;
  PathRecord fields;
  for (; e == pc::dos::kOk && !walk.walkstop; e = pc::dos::findnext(rec)) {
    uint8_t attr = rec.attribute();
    if (is_label_or_slot(attr)) continue;
    if (attr & pc::dos::kAttrDirectory) {
      if (is_dot_entry(rec.name())) continue;
      if (walk.sink.entry) walk.sink.entry(walk.sink.context, rec);
      level.subdirs.push_back(rec);
      continue;
    }
    if (walk.sink.entry) walk.sink.entry(walk.sink.context, rec);
    if (!have_fields) {
      fields = directory_fields();
      have_fields = true;
    }
    record_file(fields, rec);
  }
  // A listing that fails at its start or part way is one unreadable directory.
  if (listing_failed(e) && !walk.walkstop) note_unreadable(path, e);
  note_drive_places(path);
  return true;
}

}  // namespace

void BuildPathList(const char* dir, const char* pattern) {
  // Depth-first with a stack of its own, one level per directory on the way
  // down, so a tree of any depth is walked in the order a recursion over it
  // takes: a directory's files, then each subdirectory with everything below
  // it. currentdir is the path of the directory being listed (the top one
  // keeps what the caller set); a child's path is its parent's with the
  // name added, built in place.
  const std::string top = dir;
  std::vector<Level> stack(1);
  if (!list_directory(top, nullptr, pattern, stack.back())) return;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.subdirs.size()) {
      stack.pop_back();
      continue;
    }
    const pc::dos::FindRecord found = level.subdirs[level.next++];
    std::string& path = walk.currentdir;
    if (stack.size() == 1)
      path = top;
    else
      path.resize(level.path_end);
    path += '\\';
    path += found.name();
    // Once the walk stops, the subdirectories still pending on the way back
    // up are counted all the same (each listing returns at once).
    ++walk.directories;
    ++walk.header.directories;
    if (walk.hooks.progress) walk.hooks.progress();
    Level child;
    child.path_end = path.size();
    if (list_directory(path, &found, pattern, child) && !child.subdirs.empty())
      stack.push_back(std::move(child));
  }
}

uint64_t record_size(uint64_t index, const PathRecord& record) {
  return record_size(index, record.size);
}

uint64_t kept_size(uint64_t index) {
  // The kept sizes are in record order: a binary search finds the index.
  auto& v = walk.big_files;
  std::size_t lo = 0, hi = v.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (v[mid].first < index)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < v.size() && v[lo].first == index) return v[lo].second;
  return kSizeSaturated;
}

// ---- the database stream ------------------------------------------------------------

namespace {
constexpr uint32_t kStreamBuffer = 64 * 1024;

// The database that is open right now: whatever ends the process (a fatal
// window, a signal, the end of a headless script) closes and deletes it, so
// no work file outlives the run.
Database* live_database = nullptr;

void discard_live_database() {
  if (live_database) db_discard(*live_database);
}
}  // namespace

Database::~Database() {
  if (live_database == this) live_database = nullptr;
}

bool db_create(Database& db, const char* path) {
  static bool hooked = false;
  if (!hooked) {
    pc::add_exit_hook(discard_live_database);
    hooked = true;
  }
  db = Database{};
  live_database = &db;
  std::snprintf(db.path, sizeof db.path, "%s", path);
  // An old database of the name is replaced: a remove that finds none is
  // right, and one that fails makes the create below fail.
  (void)pc::dos::remove(db.path);
  pc::dos::HandleResult h = pc::dos::create(db.path, 0);
  if (h.error != pc::dos::kOk) {
    live_database = nullptr;
    return false;
  }
  db.handle = h.handle;
  db.open = true;
  db.buffer.resize(kStreamBuffer);
  return true;
}

bool db_flush(Database& db) {
  // A failed write leaves a file that misses records: every later append
  // and flush fails too, so no caller takes the database for whole.
  if (!db.open || db.failed) return false;
  if (db.used == 0) return true;
  pc::dos::CountResult r =
      pc::dos::write(db.handle, std::span<const uint8_t>(db.buffer.data(), db.used));
  bool ok = r.error == pc::dos::kOk && r.count == db.used;
  db.used = 0;
  if (!ok) db.failed = true;
  return ok;
}

bool db_append(Database& db, const void* data, uint32_t count) {
  if (!db.open || db.failed) return false;
  if (db.used + count > db.buffer.size() && !db_flush(db)) return false;
  std::memcpy(db.buffer.data() + db.used, data, count);
  db.used += count;
  return true;
}

// After a failed write the user was told at once (the field-entry error), and
// the analysis goes on with the records written so far: the header and the
// reads back work on what the file holds. A flush that fails here is new.
bool db_rewrite_header(Database& db, const DatabaseHeader& header) {
  if (!db.open) return false;
  if (!db.failed && !db_flush(db)) return false;
  if (pc::dos::seek(db.handle, 0, pc::dos::kSeekSet).error != pc::dos::kOk) {
    db.failed = true;
    return false;
  }
  auto bytes = reinterpret_cast<const uint8_t*>(&header);
  pc::dos::CountResult r = pc::dos::write(db.handle, std::span<const uint8_t>(bytes, kHeaderBytes));
  if (r.error != pc::dos::kOk || r.count != kHeaderBytes ||
      pc::dos::seek(db.handle, 0, pc::dos::kSeekEnd).error != pc::dos::kOk) {
    db.failed = true;
    return false;
  }
  return true;
}

bool db_close(Database& db) {
  if (!db.open) return false;
  bool ok = db.failed || db_flush(db);
  if (pc::dos::close(db.handle) != pc::dos::kOk) ok = false;
  db.open = false;
  if (!ok) db.failed = true;
  return ok;
}

bool db_rewind(Database& db) {
  if (!db.open) return false;
  if (!db.failed && !db_flush(db)) return false;
  db.read_pos = db.read_len = 0;
  db.last = nullptr;
  db.reading = true;
  return pc::dos::seek(db.handle, 0, pc::dos::kSeekSet).error == pc::dos::kOk;
}

bool db_read(Database& db, void* out, uint32_t count) {
  if (!db.open || !db.reading) return false;
  auto* o = static_cast<uint8_t*>(out);
  while (count) {
    if (db.read_pos == db.read_len) {
      if (db.buffer.size() < kStreamBuffer) db.buffer.resize(kStreamBuffer);
      pc::dos::CountResult r =
          pc::dos::read(db.handle, std::span<uint8_t>(db.buffer.data(), db.buffer.size()));
      if (r.error != pc::dos::kOk || r.count == 0) return false;
      db.read_pos = 0;
      db.read_len = r.count;
    }
    uint32_t n = std::min(count, db.read_len - db.read_pos);
    std::memcpy(o, db.buffer.data() + db.read_pos, n);
    db.read_pos += n;
    o += n;
    count -= n;
  }
  return true;
}

const uint8_t* db_next_record(Database& db) {
  if (db.open && db.reading && db.read_len - db.read_pos >= kRecordBytes) {
    db.last = db.buffer.data() + db.read_pos;
    db.read_pos += kRecordBytes;
    return db.last;
  }
  // The record given last may lie in the buffer the read below fills again:
  // it moves to the first place, the new record comes into the second.
  auto& keep = db.spare[0];
  auto& next = db.spare[1];
  if (db.last && db.last != keep.data()) {
    std::memcpy(keep.data(), db.last, kRecordBytes);
    db.last = keep.data();
  }
  if (!db_read(db, next.data(), kRecordBytes)) return nullptr;
  std::memcpy(keep.data(), next.data(), kRecordBytes);
  db.last = keep.data();
  return db.last;
}

void db_discard(Database& db) {
  if (live_database == &db) live_database = nullptr;
  if (db.open) {
    // The work file goes whatever it holds: its close has nothing to keep.
    (void)pc::dos::close(db.handle);
    db.open = false;
  }
  // The work layer of the program drive is removed at the end of the run,
  // so a database that cannot be deleted now still goes then.
  if (db.path[0]) (void)pc::dos::remove(db.path);
  db.buffer.clear();
  db.buffer.shrink_to_fit();
}

namespace {

bool database_record(void* context, const PathRecord& record, uint64_t) {
  return db_append(*static_cast<Database*>(context), &record, kRecordBytes);
}

}  // namespace

WalkSink database_sink(Database& db) {
  return WalkSink{&db, &database_record};
}

}  // namespace analysis
