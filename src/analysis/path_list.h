// The directory-tree walk that feeds every slack computation, the drive
// figures it is measured against, and the preparation that both the general
// analysis and the directory report run before it.
//
// Every mode runs the walk through drive_walk.h (walk_drive, finish_walk),
// which owns the result; the screens prepare it here first:
//
//   char drive = 'A' + selecteddrive;
//   if (!analysis::prepare_analysis(w, drive, db.path, sizeof db.path)) return;
//   if (!analysis::create_database(w, db)) return;      // DREXA.$$$ with its first header
//   analysis::WalkResult r = analysis::walk_into_database(w, db);   // drive_walk.h
//   ... read the records back ...
//   analysis::db_discard(db);                          // closed and deleted
//
// The walk lists each directory once with every attribute, records its files
// in the order DOS returns them, then enters each subdirectory in that order:
// depth-first, pre-order, a directory's files first. Every entry with the
// directory attribute is entered, whatever its name (OLD.DIR too), and only
// those; a directory that cannot be listed is counted once in
// walk.unreadable, and so is every place the drive says its listings could
// not read (an entry whose status failed, a directory that may not be
// searched); walk.unreadable_places names each with its host path. Paths may
// have any length the drive holds: every file at any depth is recorded
// (database.h says how a long directory is kept). The walk keeps its own
// stack, one level per directory on the way down, and enters each
// subdirectory from its parent's listing where the drive can
// (pc::dos::findfirst_below), so any depth is walked and every level costs
// the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/database.h"
#include "pc/dos/dos.h"

namespace analysis {

// ---- drive figures ----------------------------------------------------------

struct DriveFigures {
  pc::dos::DiskFree diskfree;  // INT 21h 36h as DOS answers it
  uint32_t clusterbytes = 0;   // boot sector: sectors per cluster x bytes per sector
  uint32_t diskbytes = 0;      // 32-bit forms, as the file formats keep them
  uint32_t freebytes = 0;
  uint32_t volumeserial = 0;  // boot sector offset 27h (43h on FAT32)
  // The true figures, never cut to 16 or 32 bits: what every screen shows.
  uint64_t total_clusters = 0;
  uint64_t free_clusters = 0;
  uint64_t disk_bytes = 0;
  uint64_t free_bytes = 0;
  bool exact = false;  // the counts came from the drive, not from 36h's scaled answer
};
extern DriveFigures figures;

// Reads the free space of drive0 into figures.diskfree and the true counts;
// false when DOS reports an invalid drive (sectors per cluster FFFFh).
bool read_drive_space(int drive0);
// clusterbytes and volumeserial from the boot sector (diskinfo::bootsector),
// diskbytes and freebytes from the free space.
void compute_drive_figures();

// ---- the walk -----------------------------------------------------------------

// Where the walk's records go. record() returns false when the record could not
// be kept; the walk then asks on_record_error (interactive) or stops.
struct WalkSink {
  void* context = nullptr;
  bool (*record)(void* context, const PathRecord& record, uint64_t size) = nullptr;
  // Optional, for a sink that wants the names themselves: a listing begins
  // (`dir` as BuildPathList was given it, "X:" for the root), then each file
  // and subdirectory it finds ("." and ".." not), files before their record.
  void (*listing)(void* context, const char* dir) = nullptr;
  void (*entry)(void* context, const pc::dos::FindRecord& found) = nullptr;
};

// What the walk does at the user's side; every hook may be null (no windows).
struct WalkHooks {
  // Once per directory entered: reads the keyboard without waiting; true to
  // stop. `may_ask` is false while no file has been recorded: a key read then
  // (Esc too) is dropped and never asks.
  bool (*interrupted)(bool may_ask) = nullptr;
  // The file or directory count changed.
  void (*progress)() = nullptr;
  // A record could not be kept: true to go on with the next entry, false to stop.
  bool (*record_error)() = nullptr;
};

// A place the walk could not read: the directory it was listing (or could
// not list), "X:\DIR"; the host's path of the place itself where the drive
// has one (a host directory drive), else ""; the DOS error and the host's
// reason (errno, 0 when none).
struct UnreadablePlace {
  std::string dos_path;
  std::string host_path;
  pc::dos::Error error = pc::dos::kOk;
  int host_errno = 0;
};

struct WalkState {
  bool walkstop = false;
  std::string currentdir;  // "X:\DIR\SUB" whose files are recorded; "" for the root
  DatabaseHeader header;   // the counts (32-bit, as the file keeps them)
  uint64_t files = 0;      // the same counts, true
  uint64_t directories = 0;
  uint64_t bytes = 0;
  uint64_t unreadable = 0;       // places that could not be read, each once
  std::string first_unreadable;  // the directory of the first, "X:\DIR" (any length)
  pc::dos::Error first_error = pc::dos::kOk;
  std::vector<UnreadablePlace> unreadable_places;  // every one, in walk order
  uint64_t records = 0;  // records the sink kept: the database index of the next
  // Files of 4 GiB or more: the index of their record in the database
  // (0-based, records kept only) and the true size, in order.
  std::vector<std::pair<uint64_t, uint64_t>> big_files;
  WalkSink sink;
  WalkHooks hooks;
};
extern WalkState walk;

// Clears the walk state (counts, currentdir, walkstop) and sets its sink and
// hooks. The header is kept (fill it before or after).
void start_walk(WalkSink sink, WalkHooks hooks = {});
void reset_walk();

// Lists `dir` ("X:" for the root, "X:\DIR\SUB" below) with `pattern` ("*.*")
// and everything below it into the sink. Returns at once when walkstop is set.
void BuildPathList(const char* dir, const char* pattern);

// The true size of record number `index` (0-based, in database order) whose
// record is `record`: the field, or the kept size of a file of 4 GiB or more.
uint64_t record_size(uint64_t index, const PathRecord& record);
// The same from the record's size field; kept_size is the size kept for a
// saturated field (the field itself when none is kept).
uint64_t kept_size(uint64_t index);
inline uint64_t record_size(uint64_t index, uint32_t size_field) {
  return size_field != kSizeSaturated ? size_field : kept_size(index);
}

// ---- the database file ----------------------------------------------------------

// A fully buffered stream over a DOS file handle.
struct Database {
  char path[128] = {};
  uint16_t handle = 0;
  bool open = false;
  std::vector<uint8_t> buffer;  // write buffer
  uint32_t used = 0;
  bool failed = false;   // a write failed (the DOS extended error says why)
  bool reading = false;  // after db_rewind: buffered reads
  uint32_t read_pos = 0, read_len = 0;
  // db_next_record: the bytes of the record it gave last, and two places for
  // records that do not lie whole in the buffer.
  const uint8_t* last = nullptr;
  std::array<std::array<uint8_t, kRecordBytes>, 2> spare{};

  Database() = default;
  Database(const Database&) = default;
  Database& operator=(const Database&) = default;
  ~Database();  // forgets it as the process's open work file
};

// Deletes any file of the database's name and creates it; false when it cannot
// be created (no window). path from the program directory.
[[nodiscard]] bool db_create(Database& db, const char* path);
// Appends bytes through the buffer; false when a write failed. A failed
// write stays failed: every later append and flush answers false.
[[nodiscard]] bool db_append(Database& db, const void* data, uint32_t count);
[[nodiscard]] bool db_flush(Database& db);
// A write that failed before (db.failed) was told where it failed; the next
// three work on the records the file holds then, and fail only for a failure
// of their own.
//
// Writes the header over the first 96 bytes (flushes first).
[[nodiscard]] bool db_rewrite_header(Database& db, const DatabaseHeader& header);
// Flushes and closes, keeping the file.
[[nodiscard]] bool db_close(Database& db);
// Back to the start for reading (flushes first); then db_read reads through
// the buffer: false at the end of the file or on a read error.
[[nodiscard]] bool db_rewind(Database& db);
[[nodiscard]] bool db_read(Database& db, void* out, uint32_t count);
// The next record read as db_read reads it, without a copy where it lies
// whole in the buffer: its bytes, valid until the next call that gives a
// record; null at the end of the file or on a read error. db_last_record
// gives the bytes of the record given last (null before the first).
[[nodiscard]] const uint8_t* db_next_record(Database& db);
[[nodiscard]] inline const uint8_t* db_last_record(const Database& db) {
  return db.last;
}
// Closes and deletes the file.
void db_discard(Database& db);

// A sink that appends each record to the database.
WalkSink database_sink(Database& db);

// ---- the windowed preparation and walk (general analysis, directory report) ----

// Steps before the database: the question, the boot sector, the free space,
// the preparing message and the compressed-drive warning; then the drive text,
// the database path and the header (walk.header). False when the analysis
// ends here (the windows have been shown). `w` is the caller's window record.
bool prepare_analysis(int w, char drive_letter, char* db_path, std::size_t db_path_bytes);

// Deletes and creates the database and writes its first header, with the
// error windows ("Unable to open file:", "Unable to write header ...").
bool create_database(int w, Database& db);

// The walk itself and its finishing step: drive_walk.h.

}  // namespace analysis
