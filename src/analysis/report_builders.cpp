// BODY1::directory_report and its two report builders, walk_subs (one line
// per first-level directory, covering its whole subtree) and
// walk_subs_report (one line per directory, covering its own files).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "analysis/analysis.h"
#include "analysis/drive_walk.h"
#include "analysis/path_list.h"
#include "analysis/report.h"
#include "analysis/report_windows.h"
#include "analysis/slack_table.h"
#include "frame/startup.h"
#include "pc/dos/dos.h"
#include "pc/farheap.h"
#include "util/numfmt.h"
#include "util/path_fit.h"
#include "windows/windows.h"

namespace analysis {

// Turns the path-list database into the unsorted slack report and runs the interactive report from
// the form question to the closing window. directory_report walks the drive into the database,
// closes it for writing and calls walk_subs or walk_subs_report; both hand a BuilderForm to build,
// which first gathers the distinct directory names and then writes one line per name from the
// figures of analyze_display3. The steps share this object: its stream must be open before a
// builder runs and closed before reorder_rpt, which uses the totals left here.
ReportState report;

// The far-heap name blocks are released first because the assignment of a fresh state overwrites
// the pointers to them. The stream's DOS handle is not closed here, so an open report has to be
// closed before the call.
void reset_report() {
  for (auto& n : report.names) pc::farheap::release(n);
  report.stream.buffer.clear();
  report = ReportState{};
}

// Both buffers must hold at least 80 bytes: the size is fixed here, not passed in.
void report_paths(char letter, char* reportpath, char* temppath) {
  std::snprintf(reportpath, 80, "%c:\\%c%cREPORT.TXT", letter, frame::kProgramName[0],
                frame::kProgramName[1]);
  std::snprintf(temppath, 80, "%c:\\%s.TMP", letter, frame::kProgramName);
}

bool open_report_work(Database& db, const std::string& programdir, const char* drive_text,
                      std::string& why) {
  char dbpath[sizeof db.path];
  database_path(programdir.c_str(), dbpath, sizeof dbpath);
  pc::dos::Time t = pc::dos::get_time();
  pc::dos::Date d = pc::dos::get_date();
  fill_header(walk.header, drive_text, pack_time(t.hour, t.minute, t.second),
              pack_date(d.year, d.month, d.day));
  if (!db_create(db, dbpath)) {
    why = std::string("unable to create ") + dbpath + ": " + last_dos_error_words();
    return false;
  }
  if (!db_append(db, &walk.header, kHeaderBytes) || !db_flush(db)) {
    const std::string e = last_dos_error_words();
    db_discard(db);
    why = std::string("unable to write the header of ") + db.path + ": " + e;
    return false;
  }
  if (!rf_create(report.stream, report.reportpath)) {
    const std::string e = last_dos_error_words();
    db_discard(db);
    why = std::string("unable to create ") + report.reportpath + ": " + e;
    return false;
  }
  return true;
}

namespace {

constexpr char kHeaderLines[] =
    "        Slack   Slack       Allocated       Allocated    #Files                \r\n"
    "        Bytes   %           Clusters        Bytes        <1 Clus.   Directory  \r\n"
    "-------------------------------------------------------------------------------\r\n";
// Three lines of 79 characters plus CR LF make 3 x 81 = 243 bytes; the 1 taken off is the
// terminating zero, which is not written to the file.
static_assert(sizeof kHeaderLines - 1 == kReportHeaderBytes);

// What differs between the two reports. The progress text takes the drive letter through its %c,
// and column goes to report_percent with the running percentage.
struct BuilderForm {
  const char* location;
  const char* gathering;
  const char* progress;
  int column;
  ReportForm form;
};

constexpr BuilderForm kRootDirs = {"BODY1::walk_subs", "Gathering unique ROOT directories. . .\x7f",
                                   "Analyzing each individual directory off of\x7f"
                                   "the root directory on drive %c: for slack\x7f"
                                   "space usage, and creating a report file in\x7f"
                                   "the root directory.\x7f\x7f"
                                   "Complete:                                  \x7f",
                                   11, ReportForm::kSubtree};

constexpr BuilderForm kAllDirs = {"BODY1::walk_subs_report",
                                  "Gathering unique directories entries. . .\x7f",
                                  "Analyzing each individual directory\x7f"
                                  "on drive %c: for slack space usage,\x7f"
                                  "and creating a report file in the\x7f"
                                  "root directory.\x7f\x7f"
                                  "Complete:                           \x7f",
                                  10, ReportForm::kExact};

// The whole name of entry i of the name table.
std::string_view name_at(int i) {
  if (i >= kMaxReportNames) return report.extra_names[std::size_t(i - kMaxReportNames)];
  auto block = pc::mem::at(report.names[i], kNameBytes);
  const char* text = reinterpret_cast<const char*>(block.data());
  uint32_t number = 0;
  if (!long_reference(text, number)) return std::string_view(text, strnlen(text, kNameBytes));
  return number < report.long_names.size() ? std::string_view(report.long_names[number])
                                           : std::string_view();
}

void store_name(int i, std::string_view name) {
  if (i >= kMaxReportNames) {
    report.extra_names.emplace_back(name);
    return;
  }
  auto block = pc::mem::at(report.names[i], kNameBytes);
  std::fill(block.begin(), block.end(), uint8_t(0));
  if (name.size() < std::size_t(kNameBytes)) {
    std::memcpy(block.data(), name.data(), name.size());
    return;
  }
  put_long_reference(reinterpret_cast<char*>(block.data()), block.size(),
                     uint32_t(report.long_names.size()));
  report.long_names.emplace_back(name);
}

void release_names() {
  for (auto& n : report.names) {
    pc::farheap::release(n);
    n = pc::FarPtr{};
  }
  report.long_names.clear();
  report.extra_names.clear();
}

// The names in order of first occurrence, compared whole; at the table's end
// the gathering stops with a message and the names gathered so far are
// reported. False when the database could not be read to its end.
bool gather_names(int w, ReportFile& db, ReportForm form) {
  if (!rf_seek(db, kHeaderBytes)) return false;
  PathRecord r;
  NameGathering g;
  std::string_view key;
  while (rf_read(db, &r, kRecordBytes)) {
    if (next_report_name(g, r, form, key) != NameStep::kNew) continue;
    if (report.namecount == kMaxReportNames && !report.unlimited) {
      // Not an error of the run: the first names are reported.
      report.maxexceeded = true;
      bool errors = report.errors;
      report_win(w, "  Ok  \x7f@02", 0x4F, 1, "Error", "Maximum directories exceeded.\x7f");
      report.errors = errors;
      return true;
    }
    store_name(report.namecount, key);
    ++report.namecount;
  }
  return !db.failed;
}

}  // namespace

NameStep next_report_name(NameGathering& g, const PathRecord& r, ReportForm form,
                          std::string_view& name) {
  static_assert(sizeof g.previous == sizeof r.directory);
  if (g.have_previous && std::memcmp(g.previous, r.directory, sizeof g.previous) == 0)
    return g.previous_step == NameStep::kNone ? NameStep::kNone : NameStep::kSame;
  std::memcpy(g.previous, r.directory, sizeof g.previous);
  g.have_previous = true;
  g.previous_step = NameStep::kNone;
  std::string_view directory = record_directory(r);
  // A file in the root: its directory holds fewer than two backslashes. It
  // ends the line before, as any record of another name does.
  if (std::count(directory.begin(), directory.end(), '\\') < 2) {
    g.last.clear();
    return NameStep::kNone;
  }
  std::string_view key = record_key(directory, form);
  // The records of one directory lie together: the last name matches most.
  if (!g.last.empty() && key == g.last) return g.previous_step = NameStep::kSame;
  if (!g.seen.emplace(key).second) {
    g.last.clear();
    return NameStep::kNone;
  }
  g.last.assign(key);
  name = key;
  return g.previous_step = NameStep::kNew;
}

namespace {

void build(const char* dbpath, const BuilderForm& f) {
  int w = report_ini(f.location);
  report.totalslack = report.totalclusters = report.totalalloc = report.totalsmall = 0;
  report.namecount = 0;
  report.rows.clear();
  report.maxexceeded = false;

  ReportFile db;
  if (!rf_open(db, dbpath, pc::dos::kOpenRead)) {
    report_file_error(w, "Unable to open file:\x7f%s\x7f@4e\x7f", dbpath, true);
    report_free(w);
    return;
  }
  // The database is only read here: its close has nothing to report that a
  // read did not.
  DatabaseHeader header;
  if (!rf_read(db, &header, kHeaderBytes)) {
    report_file_error(w, "Unable to read header from the database.\x7f\x7f%s\x7f@4e\x7f", dbpath,
                      false, db.error);
    (void)rf_close(db);
    report_free(w);
    return;
  }
  report_status(w, f.gathering);

  for (int i = 0; i < kMaxReportNames; ++i) {
    report.names[i] = pc::farheap::allocate_zeroed(kNameBytes, 1);
    if (report.names[i].null()) {
      release_names();
      report_failure(w, "Unable to allocate directory space.\x7f");
      (void)rf_close(db);
      report_free(w);
      return;
    }
  }
  if (report.names_given && report.given_name) {
    report.namecount = int(report.given_numbers.size());
  } else if (report.names_given) {
    for (const std::string& name : report.given_names) store_name(report.namecount++, name);
    report.given_names.clear();
  } else if (!gather_names(w, db, f.form)) {
    report_file_error(w, "Unable to read a field entry from the database.\x7f\x7f%s\x7f@4e\x7f",
                      dbpath, false, db.error);
    release_names();
    (void)rf_close(db);
    report_free(w);
    return;
  }

  if (w >= 0) windows::win(w, nullptr, 0x9F, 1, "Analysis Progress", f.progress, report.letter);

  bool ok = rf_write(report.stream, kHeaderLines, kReportHeaderBytes) && rf_flush(report.stream);
  if (!ok) {
    report_file_error(w,
                      "Unable to write directory report header\x7fto the directory report "
                      "database.\x7f\x7f%s\x7f@4e\x7f",
                      report.reportpath, false, report.stream.error);
  } else {
    report.headerlength = kReportHeaderBytes;
    report.resumepos = 0;
    for (int i = 0; i < report.namecount; ++i) {
      report_percent(w, 6, f.column, uint32_t(uint64_t(i) * 100 / uint64_t(report.namecount)));
      // A copy: the computation opens a window record, which may move far-heap blocks.
      const bool numbered = report.names_given && report.given_name;
      const std::string name = numbered ? report.given_name(report.given_numbers[std::size_t(i)])
                                        : std::string(name_at(i));
      // Given with the names, or read from the database.
      if (report.names_given && std::size_t(i) < report.given_lines.size())
        set_line_figures(report.given_lines[std::size_t(i)], figures.clusterbytes);
      else if (analyze_display3(dbpath, db, name, f.form))
        break;
      report.totalslack += report.dirslackbytes;
      report.totalclusters += report.dirclusters;
      report.totalalloc += report.dirallocbytes;
      report.totalsmall += report.dirsmallfiles;
      char line[256];
      uint32_t len =
          format_entry(report.dirslackbytes, report.dirslackratio, report.dirclusters,
                       report.dirallocbytes, report.dirsmallfiles, name, line, sizeof line);
      // Each line goes to the disk at once, so a full drive is reported at
      // the line it stopped, not lost in a later buffer write.
      if (!rf_write(report.stream, line, len) ||
          (report.line_by_line && !rf_flush(report.stream))) {
        report_file_error(w,
                          "Unable to write directory report entry\x7fto the directory report "
                          "database.\x7f\x7f%s\x7f@4e\x7f",
                          report.reportpath, false, report.stream.error);
        break;
      }
      report.entrylength = len;
      if (report.keep_rows)
        report.rows.push_back(ReportState::Row{
            numbered ? std::string() : name,
            numbered ? report.given_numbers[std::size_t(i)] : 0u, report.dirfiles,
            report.dirbytes, report.dirclusters, report.dirallocbytes, report.dirslackbytes,
            report.dirsmallfiles, report.dirslackratio});
    }
  }
  release_names();
  (void)rf_close(db);  // read only: every failed read was reported where it failed
  report_free(w);
}

}  // namespace

uint32_t format_entry(uint64_t slack, float ratio, uint64_t clusters, uint64_t allocbytes,
                      uint64_t smallfiles, std::string_view name, char* line,
                      std::size_t line_bytes) {
  std::string shown = util::fit_path_left(name, kNameColumn);
  char pct[util::kFixedBufferBytes];
  util::fixedfmt(ratio * 100.0f, 3, 1, pct);
  char c[32], a[32], s[32];
  // The widths add up to the fixed length: 13+3+5+3+13+3+13+3+9+3+80+1 and CR LF give 151. The
  // ratio is a fraction, so 0.25 is shown as 25 percent.
  int n = std::snprintf(line, line_bytes, "%-13llu   %5s   %13s   %13s   %9s   %-80s \r\n",
                        static_cast<unsigned long long>(slack), pct, countfmt(clusters, 13, c),
                        countfmt(allocbytes, 13, a), countfmt(smallfiles, 9, s), shown.c_str());
  return n < 0 ? 0 : uint32_t(n);
}

void walk_subs(const char* dbpath) {
  build(dbpath, kRootDirs);
}

bool close_report_stream(int w) {
  // A stream that failed before has shown its window where it failed.
  const bool failed_before = report.stream.failed;
  if (rf_close(report.stream)) return true;
  if (!failed_before)
    report_file_error(w, "Unable to close the directory report database.\x7f\x7f%s\x7f@4e\x7f",
                      report.reportpath, false, report.stream.error);
  return false;
}
void walk_subs_report(const char* dbpath) {
  build(dbpath, kAllDirs);
}

void directory_report() {
  const int drive0 = frame::startup.selecteddrive;
  const char letter = char('A' + drive0);
  report.windowless = false;
  report.message.clear();
  report.errors = false;
  report.letter = letter;
  int w = windows::ini_wins("BODY1::directory_report");
  w = windows::win(w, "Root Dirs.\x7f@00 All Dirs.\x7f@01", 0x9F, 2,
                   "Directory Analysis Reporting Procedure",
                   "Which directory analysis reporting procedure\x7fwould you like to use?\x7f");
  const bool rootdirs = windows::WINS[w].choice == 1;
  windows::resetwin(w);

  Database db;
  if (!prepare_analysis(w, letter, db.path, sizeof db.path)) {
    windows::free_wins(w);
    return;
  }
  report_paths(letter, report.reportpath, report.temppath);
  if (!create_database(w, db)) {
    db_discard(db);
    windows::free_wins(w);
    return;
  }
  if (!rf_create(report.stream, report.reportpath)) {
    report_file_error(w, "Unable to open file:\x7f%s\x7f@4e\x7f", report.reportpath, true);
    db_discard(db);
    windows::free_wins(w);
    return;
  }
  WalkResult result = walk_into_database(w, db);
  if (result.failure_kind == WalkFailure::kNoFiles)
    report_error(w, "Drive %c: contains no files to process.\x7f", letter);
  if (result.outcome == WalkOutcome::kFailed) {
    // The report file stays, empty; a failure of its close adds nothing to
    // what the window above told.
    (void)rf_close(report.stream);
    db_discard(db);
    windows::free_wins(w);
    return;
  }
  if (!db_close(db)) {
    report_file_error(w, "Unable to write a field entry to the database.\x7f\x7f%s\x7f@4e\x7f",
                      db.path);
    (void)rf_close(report.stream);  // the report stays empty, as after any error before it
    db_discard(db);
    windows::free_wins(w);
    return;
  }

  if (rootdirs)
    walk_subs(db.path);
  else
    walk_subs_report(db.path);
  // Every failure from here on shows its window where it happens (the
  // builder's, the close's, the sort's); the steps then go on to "Complete"
  // as the report's procedure has them, so the sort's result has been told.
  (void)close_report_stream(w);
  (void)reorder_rpt();
  db_discard(db);

  w = windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "Complete",
                   "The directory analysis of drive %c: is\x7f"
                   "complete. To view the report file press\x7f"
                   "the F7 key from the main menu.\x7f",
                   letter);
  windows::free_wins(w);
}

}  // namespace analysis
