// BODY1::analyze_display3: the figures of one report line, read from the
// path-list database in one forward pass over all the lines of a report.
// The records of one directory (and of one first-level subtree) lie together
// in the database, so each call finds its name at the first record it reads
// and stops at the first record of the next name.
#include <cstdio>
#include <cstring>

#include "analysis/path_list.h"
#include "analysis/report.h"
#include "analysis/report_windows.h"

namespace analysis {

std::string_view record_key(std::string_view directory, ReportForm form) {
  // The field always starts with a backslash; what follows it is the key.
  if (!directory.empty() && directory[0] == '\\') directory.remove_prefix(1);
  if (form == ReportForm::kSubtree) directory = directory.substr(0, directory.find('\\'));
  return directory;
}

void set_line_figures(const LineFigures& f, uint64_t z) {
  report.dirfiles = f.files;
  report.dirbytes = f.bytes;
  report.dirclusters = f.clusters;
  report.dirallocbytes = f.clusters * z;
  report.dirslackbytes = f.slack;
  report.dirsmallfiles = f.small;
  report.dirslackratio =
      report.dirallocbytes ? float(double(f.slack) / double(report.dirallocbytes)) : 0.0f;
}

bool analyze_display3(const char* dbpath, ReportFile& db, std::string_view name, ReportForm form) {
  int w = report_ini("BODY1::analyze_display3");
  DatabaseHeader header;
  if (!rf_seek(db, 0) || !rf_read(db, &header, kHeaderBytes)) {
    report_file_error(w, "Unable to read header from the database.\x7f\x7f%s\x7f@4e\x7f", dbpath,
                      false, db.error);
    report_free(w);
    return true;
  }
  // The line measures the drive's own cluster size. A size the slack table
  // has no row for (1,024 bytes) is measured all the same, with the table's
  // arithmetic, so every line holds the figures its columns name.
  const uint64_t z = figures.clusterbytes;
  LineFigures line;

  // Keys and names are whole directory texts, compared exactly. The seeks
  // only set the stream's position; a read that fails is told from the end
  // of the database by db.failed.
  bool ok = rf_seek(db, report.resumepos != 0 ? report.resumepos : kHeaderBytes);
  PathRecord r;
  uint64_t noted = rf_tell(db);
  for (; ok;) {
    noted = rf_tell(db);
    if (!rf_read(db, &r, kRecordBytes)) break;
    if (record_key(record_directory(r), form) == name) break;
  }
  ok = ok && !db.failed && rf_seek(db, noted);
  // A record whose directory field is the one before's has the same key.
  char previous[sizeof r.directory] = {};
  bool have_previous = false;
  for (; ok;) {
    report.resumepos = rf_tell(db);
    if (!rf_read(db, &r, kRecordBytes)) break;
    if (!have_previous || std::memcmp(previous, r.directory, sizeof previous) != 0) {
      if (record_key(record_directory(r), form) != name) break;
      std::memcpy(previous, r.directory, sizeof previous);
      have_previous = true;
    }
    add_line_file(line, record_size((report.resumepos - kHeaderBytes) / kRecordBytes, r), z);
  }
  if (!ok || db.failed) {
    report.dirfiles = line.files;
    report.dirbytes = line.bytes;
    report_file_error(w, "Unable to read a field entry from the database.\x7f\x7f%s\x7f@4e\x7f",
                      dbpath, false, db.error);
    report_free(w);
    return true;
  }
  set_line_figures(line, z);
  report_free(w);
  return false;
}

}  // namespace analysis
