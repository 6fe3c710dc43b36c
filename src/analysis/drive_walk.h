// One walk of a drive and one finishing step, shared by every mode that
// measures a drive: the command-line table, report, advice and directory
// ranking, and the interactive Analyze and Directory Report. The finishing
// step owns the result: complete, partial (directories that could not be
// listed are missing from the figures) or failed (a record or the database
// header could not be written, or the drive holds no files). Each mode then decides what
// a partial result means to it: the table prints it and exits 1, the report
// refuses it, the screens show their warning window and go on.
//
// The command line (no windows):
//
//   std::string why;
//   if (!analysis::measure_drive(drive0, why)) return analysis::command_failure(why);
//   analysis::walk_drive(drive0, my_sink);           // or database_sink(db), with hooks
//   analysis::WalkResult r = analysis::finish_walk(nullptr);   // &db when the records went there
//   analysis::print_unreadable(r);                   // standard error: the first ten, then a count
//   analysis::print_skipped_mounts(r);               // --one-file-system's mount points
//   if (r.outcome == analysis::WalkOutcome::kFailed) return analysis::command_failure(r.failure);
//   ... the mode's output from analysis::figures, analysis::walk and the sink ...
//   return analysis::walk_status(r);                 // 0 complete, 1 partial
//
// The screens (after prepare_analysis and create_database, path_list.h):
//
//   analysis::WalkResult r = analysis::walk_into_database(w, db);
//   if (r.outcome == analysis::WalkOutcome::kFailed) ...  // kHeader: its window was shown
//   ... the figures, the records from db ...
//
// walk_into_database runs the same walk_drive and finish_walk with the
// progress window's hooks and shows the windows of a partial result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/path_list.h"
#include "pc/dos/dos.h"

namespace analysis {

enum class WalkOutcome : uint8_t {
  kComplete,  // every directory was listed
  kPartial,   // the figures leave out the files below `unreadable`
  kFailed,    // no figures: `failure` says why
};

enum class WalkFailure : uint8_t {
  kNone,
  kRecords,  // a record could not be written and no one was asked (no window)
  kHeader,   // the database header could not be rewritten
  kNoFiles,  // the drive holds no file to process
};

struct WalkResult {
  WalkOutcome outcome = WalkOutcome::kFailed;
  WalkFailure failure_kind = WalkFailure::kNone;
  std::string failure;   // kFailed: one plain line, CP437, without "drexa: "
  bool stopped = false;  // the user discontinued the walk (the screens' Esc)
  uint64_t unreadable_count = 0;
  std::vector<UnreadablePlace> unreadable;  // every one, in walk order (path_list.h)
  // --one-file-system: the mount points below the drive's root that the walk
  // listed as empty directories (host paths); the result stays complete.
  std::vector<std::string> skipped_mounts;
};

// The figures a walk is measured against, for the command line: the boot
// sector, the free space and analysis::figures. False with one line in `why`
// when drive0 is not mounted or cannot be read.
bool measure_drive(int drive0, std::string& why);

// Runs the walk of the whole drive (from its root) into `sink`, with the
// hooks (all null for the command line). walk.header is filled here for a
// walk without a database; a database's header is filled before it is
// created (fill_header) and kept.
void walk_drive(int drive0, WalkSink sink, WalkHooks hooks = {});

// The finishing step: with a database, a record that failed to be written
// without a record_error hook fails the walk (kRecords); the header is
// written again with the counts and their check words; then the drive figures are computed
// (compute_drive_figures) and the result is classified.
WalkResult finish_walk(Database* db);

// The screens' walk: the progress window, the interrupt query and the
// field-entry error window, then finish_walk. A header that could not be
// rewritten has shown its error window; unreadable directories their warning
// window. kNoFiles is left to the caller, whose window it is.
WalkResult walk_into_database(int w, Database& db);

// ---- the command line's side of a result ----------------------------------

// "drexa: <why>" on standard error (UTF-8); returns 2.
int command_failure(const std::string& why_cp437);
// Standard error names the unreadable directories of a partial result: the
// first ten with the reason each could not be read, then how many more.
void print_unreadable(const WalkResult& r);
// Standard error names the mount points --one-file-system did not cross.
void print_skipped_mounts(const WalkResult& r);
// Both of the above, then for a partial result "drexa: partial result: the
// <output> leaves out 3 unreadable directories" ("table", "advice").
void print_walk_notes(const WalkResult& r, const char* output);
// "1 unreadable directory", "3 unreadable directories".
std::string unreadable_count_text(const WalkResult& r);
// An unreadable place as standard error and the JSON name it (UTF-8): its
// host path on a host drive, else the DOS path of its directory.
std::string unreadable_place_text(const UnreadablePlace& p);
std::string unreadable_place_json(const UnreadablePlace& p);  // with its quotes
// The exit status of a result that produced output: 0 complete, 1 partial.
int walk_status(const WalkResult& r);
// The text of a DOS error without its final dot ("Access denied").
std::string dos_error_words(pc::dos::Error e);
// The same of the last DOS error (get_extended_error).
std::string last_dos_error_words();

}  // namespace analysis
