// The directory slack report DRREPORT.TXT: per directory (or per first-level
// subtree) the slack, clusters, bytes and small files of the recorded files at
// the drive's own cluster size, sorted so the most wasteful directory comes
// first, with totals and the drive's figures at the end.
//
// Interactive (the main menu's Report button):
//
//   analysis::directory_report();     // works on frame::startup.selecteddrive
//
// The pieces, in the order directory_report runs them once the path-list
// database exists and the report file is open:
//
//   analysis::walk_subs(db_path);            // Root Dirs.: one line per subtree
//   analysis::walk_subs_report(db_path);     // All Dirs.: one line per directory
//   analysis::close_report_stream(w);        // the error window when it fails
//   analysis::reorder_rpt();                 // sorted in place via DREXA.TMP
//
// The command line (--report) runs the same builders and the same sort with
// report.windowless set: every window becomes a message in report.message,
// so both write byte-identical files.
//
// Lines are 151 bytes and CR LF ended; the sort relies on that length.
// Figures are kept in 64 bits and every field is formatted to fit its width
// (a count too wide for its column is shown in K/M/G units, rounded up), so
// no line is ever longer or shorter than its fixed length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/database.h"
#include "pc/dos/dos.h"
#include "pc/mem.h"

namespace analysis {

// ---- a fully buffered stream over a DOS file handle, with seeks -------------

struct ReportFile {
  char path[128] = {};
  uint16_t handle = 0;
  bool open = false;
  bool failed = false;  // a read or write failed; every later write back fails too
  // Why: the DOS error of the failed call, kHandleDiskFull for a short write
  // (DOS reports a full disk so), kOk for a read past the end.
  pc::dos::Error error = pc::dos::kOk;
  std::vector<uint8_t> buffer;          // the cached window of the file
  uint64_t bufstart = 0;                // file position of buffer[0]
  uint32_t buflen = 0;                  // valid bytes in the window
  uint32_t dirtyfrom = 0, dirtyto = 0;  // range of the window to write back
  uint64_t pos = 0;                     // the stream position
  uint64_t size = 0;                    // the file's length as the stream knows it
  std::vector<uint8_t> head;            // read-only streams: the file's first bytes
};

constexpr uint32_t kReportBufferBytes = 64 * 1024;
// The report being sorted in place: a window that holds a whole report of the
// largest size (header, 1,024 lines of 151 bytes), so the sort reads and
// writes the drive once.
constexpr uint32_t kSortWindowBytes = 256 * 1024;
static_assert(kSortWindowBytes >= 243 + 1024 * 151);

// Positions are 64-bit from here down to the host file: a database of more
// than 4 GiB (some 40 million files) is read to its end.
//
// Create (truncating) or open an existing file; false when DOS refuses.
[[nodiscard]] bool rf_create(ReportFile& f, const char* path);
[[nodiscard]] bool rf_open(ReportFile& f, const char* path, uint8_t mode,
                           uint32_t window_bytes = kReportBufferBytes);
// Reads exactly count bytes at the position; false at the end or on error
// (f.failed tells them apart).
[[nodiscard]] bool rf_read(ReportFile& f, void* out, uint32_t count);
// Writes count bytes at the position; false when the write failed.
[[nodiscard]] bool rf_write(ReportFile& f, const void* data, uint32_t count);
[[nodiscard]] bool rf_seek(ReportFile& f, uint64_t position);
[[nodiscard]] inline uint64_t rf_tell(const ReportFile& f) {
  return f.pos;
}
[[nodiscard]] bool rf_flush(ReportFile& f);
// Flushes and closes; false when a write back, a read or the close failed.
[[nodiscard]] bool rf_close(ReportFile& f);

// ---- the report's state -----------------------------------------------------

constexpr int kMaxReportNames = 1024;
constexpr int kNameBytes = 80;
constexpr std::size_t kNameColumn = 80;  // the report's directory column
constexpr uint32_t kReportHeaderBytes = 243;
constexpr uint32_t kReportEntryBytes = 151;

enum class ReportForm : uint8_t { kSubtree, kExact };  // Root Dirs., All Dirs.

struct ReportState {
  bool windowless = false;  // --report: no windows, messages collected
  std::string message;      // windowless: the first error or notice, plain text
  // windowless: the first failure (a step that did not do its work), plain
  // text with its reason; a notice ("Maximum directories exceeded.", no
  // directories to process) is none.
  std::string failure;
  bool errors = false;   // an error window was shown (or its message kept)
  // What the run left on the drive as far as its own calls tell: the report
  // file (created, then removed and replaced by the sort) and the sort's
  // temporary file; the command's failure line names them.
  bool report_on_drive = false;
  bool temp_on_drive = false;
  bool renamed = false;  // the sort's file took the report's name
  char letter = 'C';
  char reportpath[80] = {};  // "C:\DRREPORT.TXT"
  char temppath[80] = {};    // "C:\DREXA.TMP"
  ReportFile stream;         // the report while the builders write it

  // Totals of one builder run (the sort writes them).
  uint64_t totalslack = 0, totalclusters = 0, totalalloc = 0, totalsmall = 0;
  uint32_t headerlength = 0;
  uint32_t entrylength = 0;

  // The per-directory computation: where the next call resumes and its results.
  uint64_t resumepos = 0;
  uint64_t dirclusters = 0, dirallocbytes = 0, dirslackbytes = 0, dirsmallfiles = 0;
  float dirslackratio = 0;

  // The names of the last builder run (far-heap blocks of 80 bytes, freed at
  // its end) and how many were gathered. A name of more than 79 characters
  // (a directory deeper than DOS made them) is kept whole in long_names; its
  // block holds 01h and its number there, as a database record does.
  pc::FarPtr names[kMaxReportNames] = {};
  std::vector<std::string> long_names;
  int namecount = 0;
  bool maxexceeded = false;
  bool norows = false;  // the sort found no directory to process

  // --dirs: the names go on past the table's 1,024 (the ones after it in
  // extra_names), and every line's figures are kept in rows as well.
  bool unlimited = false;
  // Each line reaches the file as it is written, so a full drive is told at
  // the line it stopped; --dirs, whose files lie in the run's own work
  // directory, lets the stream write them back in blocks.
  bool line_by_line = true;
  std::vector<std::string> extra_names;
  uint64_t dirfiles = 0, dirbytes = 0;  // of the last analyze_display3
  struct Row {
    std::string name;  // the line's directory name, as the line holds it whole
    uint32_t given = 0;  // with given_name: the name's number instead (name is empty)
    uint64_t files = 0, bytes = 0, clusters = 0, allocated = 0, slack = 0, small = 0;
    float ratio = 0;
  };
  bool keep_rows = false;
  std::vector<Row> rows;
  // --dirs: the names were gathered as the walk wrote the records
  // (next_report_name), so the builder takes them instead of reading the
  // database once more.
  bool names_given = false;
  std::vector<std::string> given_names;
  std::vector<struct LineFigures> given_lines;  // with each given name, its line's files
  // Or the names by number, given_name(n) making the whole of one at a time.
  std::vector<uint32_t> given_numbers;
  std::string (*given_name)(uint32_t number) = nullptr;
};
extern ReportState report;

void reset_report();

// The two file names for drive letter `letter`.
void report_paths(char letter, char* reportpath, char* temppath);

struct Database;
// The command line's work files of a report run, in this order: the work
// database in `programdir` (ending in '\\') with its header for `drive_text`
// stamped now, then the empty report file at report.reportpath. On failure
// `why` is the line to print (CP437) and neither file is left open; the
// database is discarded if it was made.
[[nodiscard]] bool open_report_work(Database& db, const std::string& programdir,
                                    const char* drive_text, std::string& why);

// Main menu: the choice, the preparation and walk of the general analysis,
// the builder of the chosen form and the sort; "Complete" at the end.
void directory_report();

// The builders: open the database themselves, write the header and the
// entry lines into report.stream.
void walk_subs(const char* dbpath);
void walk_subs_report(const char* dbpath);

// Closes report.stream after a builder; false (with the error window, unless
// a failure of the stream showed one already) when it did not all reach the
// drive.
bool close_report_stream(int w);

// One directory's figures at the drive's cluster size, resuming at
// report.resumepos in `db` (open for reading). True when the report should
// stop (the header could not be read).
[[nodiscard]] bool analyze_display3(const char* dbpath, ReportFile& db, std::string_view name,
                                    ReportForm form);

// Sorts the closed report at report.reportpath through report.temppath and
// appends the totals and the drive figures. True on any error; every error
// has shown its window (report.failure without windows).
[[nodiscard]] bool reorder_rpt();

// The names of a report in the order of their first record: each record
// goes through next_report_name in database order; it gives the record's
// name (its key in the form) when the record is the first of a name not seen
// before. The records of one directory lie together, so most records are
// passed over by their directory field alone.
enum class NameStep : uint8_t {
  kNone,  // a file in the root, or of a name met before: on no line
  kNew,   // the first record of a name (`name`)
  kSame,  // the next record of the name before
};
struct NameGathering {
  char previous[kNameBytes] = {};
  bool have_previous = false;
  NameStep previous_step = NameStep::kNone;
  std::string last;
  std::unordered_set<std::string> seen;
};
NameStep next_report_name(NameGathering& g, const PathRecord& r, ReportForm form,
                          std::string_view& name);

// The figures of one line as analyze_display3 adds them up: the files of
// the name's records, counted at `z` bytes a cluster.
struct LineFigures {
  uint64_t files = 0, bytes = 0, clusters = 0, slack = 0, small = 0;
};
inline void add_line_file(LineFigures& f, uint64_t size, uint64_t z) {
  ++f.files;
  f.bytes += size;
  if (z == 0) return;
  if (size < z) ++f.small;
  uint64_t n = size / z + (size % z ? 1 : 0);
  f.slack += n * z - size;
  f.clusters += n;
}
// Sets report.dir* (the figures a builder writes) from a line's files.
void set_line_figures(const LineFigures& f, uint64_t z);

// The key of a record's whole directory ("\DOS\UTIL\", record_directory) in
// a form: "DOS" or "DOS\UTIL\"; the root gives "". A view into `directory`.
std::string_view record_key(std::string_view directory, ReportForm form);

// One unsorted entry line into `line` (at least 256 bytes); returns its
// length, always 151: a name longer than the 80-character column is shortened
// from the left and starts with "...", so its deepest part shows.
uint32_t format_entry(uint64_t slack, float ratio, uint64_t clusters, uint64_t allocbytes,
                      uint64_t smallfiles, std::string_view name, char* line,
                      std::size_t line_bytes);

}  // namespace analysis
