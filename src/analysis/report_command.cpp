// The command-line directory report: `drexa --report [--all] [--drive L:]
// PATH...`. The same walk into the path-list database, the same builders and
// the same sort as the main menu's report, with every window turned into a
// message, so the file written is byte for byte the interactive one.
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/commands.h"
#include "analysis/drive_walk.h"
#include "analysis/path_list.h"
#include "analysis/report.h"
#include "pc/codepage.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/dos/mounted.h"

namespace analysis {

namespace {

// One line of the program's own text (CP437) on standard error; what it
// quotes of a drive cannot steer the terminal, and a NUL cuts nothing.
// `printable_tail` is already in the host's form (left_on_drive).
void say(const std::string& cp437, const std::string& printable_tail = std::string()) {
  std::string line = "drexa: " + pc::codepage::printable_cp437(cp437) + printable_tail + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int report_fail(const std::string& text, const std::string& printable_tail = std::string()) {
  say(text, printable_tail);
  return 2;
}

// Where a DOS path of a drive lies on the host, for the closing line.
std::string host_location(int drive0, const char* dospath) {
  pc::dos::Mounted* m = pc::dos::mounted(drive0);
  if (!m) return pc::codepage::printable_cp437(dospath);
  const pc::dos::DriveInfo& i = m->info;
  std::string name = pc::codepage::printable_cp437(std::strrchr(dospath, '\\') + 1);
  std::string path = pc::codepage::printable_host(i.path);
  if (i.fs == "host") return path + "/" + name;
  return pc::codepage::printable_cp437(dospath) + " in " + path;
}

// A file of the report as a failure line names it (printable): its host
// path on a host drive, as the closing line does, else its DOS path.
std::string left_file(const char* dospath) {
  const pc::dos::Mounted* m = pc::dos::mounted(report.letter - 'A');
  if (m && m->info.fs == "host") return host_location(report.letter - 'A', dospath);
  return pc::codepage::printable_cp437(dospath);
}

// What a failed run leaves on the drive, as its own calls tell (a failed
// write may leave the volume's view of itself ahead of the disk), as the end
// of its line (printable): "; an unsorted C:\\DRREPORT.TXT and C:\\DREXA.TMP
// are left on the drive", "; an empty /home/me/DRREPORT.TXT is left on the
// drive"; "" when it leaves neither.
std::string left_on_drive() {
  std::string what;
  int count = 0;
  if (report.report_on_drive) {
    what = std::string(report.renamed              ? "an incomplete "
                       : report.stream.size == 0 ? "an empty "
                                                 : "an unsorted ") +
           left_file(report.reportpath);
    ++count;
  }
  if (report.temp_on_drive) {
    what += std::string(count ? " and " : "") + left_file(report.temppath);
    ++count;
  }
  if (count == 0) return "";
  return "; " + what + (count == 1 ? " is" : " are") + " left on the drive";
}

}  // namespace

int report_command(const host::Options& options) {
  const int drive0 = options.drive0 >= 0 ? options.drive0 : pc::dos::get_default_drive();
  reset_report();
  report.windowless = true;
  report.letter = char('A' + drive0);
  char drive_text[4] = {report.letter, ':', 0, 0};

  std::string why;
  if (!measure_drive(drive0, why)) return report_fail(why);
  // A volume that is damaged or that another program has is refused before
  // anything is written to it.
  if (!pc::dos::prepare_drive_write(drive0, why)) return report_fail(why + "; nothing was written");

  // The work database goes where the program keeps it: its own directory.
  std::string self = pc::dos::program_dos_path();
  std::string programdir = self.substr(0, self.rfind('\\') + 1);
  report_paths(report.letter, report.reportpath, report.temppath);
  Database db;
  if (!open_report_work(db, programdir, drive_text, why)) return report_fail(why);
  // From here on the report file exists: every failure line says what the
  // run leaves on the drive.
  report.report_on_drive = true;
  auto fail_here = [&](const std::string& failure) {
    (void)rf_close(report.stream);  // the line below tells the failure and what is left
    db_discard(db);
    return report_fail(failure, left_on_drive());
  };

  walk_drive(drive0, database_sink(db));
  WalkResult result = finish_walk(&db);
  print_skipped_mounts(result);
  if (result.outcome != WalkOutcome::kComplete) {
    // A report that leaves files out would rank the directories wrongly: it
    // is refused, and every place that could not be read is named.
    print_unreadable(result);
    if (result.outcome == WalkOutcome::kFailed) return fail_here(result.failure);
    return fail_here("report refused: it would leave out " + unreadable_count_text(result));
  }
  if (!db_close(db))
    return fail_here(std::string("unable to write a record to ") + db.path + ": " +
                     last_dos_error_words());

  if (options.report_all)
    walk_subs_report(db.path);
  else
    walk_subs(db.path);
  const bool closed = close_report_stream(-1);
  const bool sort_failed = reorder_rpt();
  db_discard(db);

  // Status 0 only for a whole sorted report on the drive and no work file
  // beside it; 1 when there was nothing to report (both files are gone); 2
  // with the first failure's line otherwise.
  if (!report.failure.empty() || !closed || (sort_failed && !report.norows)) {
    std::string line = report.failure.empty() ? std::string("the report could not be completed")
                                              : report.failure;
    return report_fail(line, left_on_drive());
  }
  if (report.norows) {
    say(report.message);
    return 1;
  }
  if (!report.renamed || report.temp_on_drive || !report.report_on_drive)
    return report_fail("the report could not be completed", left_on_drive());
  // The report's own writes all succeeded; what is left is how the last
  // operation closed the volume. A FAT change that did not reach the disk,
  // or a clean-shutdown mark that could not be written, is a failed write:
  // the run fails with one line, though a whole report stands on the drive
  // (a volume left marked dirty is refused by some tools until fsck.fat -a).
  const pc::dos::VolumeLeft left = pc::dos::volume_left(drive0);
  if (left == pc::dos::VolumeLeft::kFatUnwritten)
    return report_fail(std::string("the report is on the drive, but a change to the FAT of ") +
                       drive_text + " did not reach the disk; run fsck.fat");
  if (left == pc::dos::VolumeLeft::kMarkedDirty) {
    const pc::dos::Mounted* m = pc::dos::mounted(drive0);
    return report_fail(
        std::string("the report is whole, but ") + drive_text,
        (m ? " (" + pc::codepage::printable_host(m->info.path) + ")" : std::string()) +
            " was left marked dirty (its clean-shutdown mark could not be written); "
            "fsck.fat -a clears it");
  }
  // "Maximum directories exceeded.": the first 1,024 directories are reported.
  if (!report.message.empty())
    say(report.message);
  std::printf("%s\n", host_location(drive0, report.reportpath).c_str());
  return 0;
}

}  // namespace analysis
