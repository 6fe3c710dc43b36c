// BODY1::reorder_rpt: the unsorted report becomes the final one. Entries are
// moved to DREXA.TMP largest slack first; a moved entry is overwritten in the
// report by a row of "0" so the next scan passes it (entries with no slack
// read the same way and never reach the final report). The totals and the
// drive figures close the file, which then takes the report's name.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "analysis/path_list.h"
#include "analysis/report.h"
#include "analysis/report_windows.h"
#include "analysis/slack_table.h"
#include "pc/dos/dos.h"
#include "util/numfmt.h"
#include "windows/windows.h"

namespace analysis {

namespace {

constexpr const char* kProgressBody =
    "The report file is being prioritized in a\x7f"
    "descending manner. Directories that are\x7f"
    "wasting the most space will be listed\x7f"
    "first.\x7f\x7f"
    "Complete:                               \x7f";

// The slack bytes at the start of an entry: the digits before its first blank.
uint64_t entry_slack(const char* entry, uint32_t length) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < length && entry[i] >= '0' && entry[i] <= '9'; ++i)
    v = v * 10 + uint64_t(entry[i] - '0');
  return v;
}

// The slack with separators in 13 characters (K/M/G units past 9,999,999,999).
void slack_field(uint64_t v, char* out) {
  char buf[32];
  std::snprintf(out, 16, "%13s", countfmt(v, 13, buf));
}

constexpr const char* kNullEntryError =
    "Unable to write a NULL directory report entry\x7f"
    "to the directory report database.\x7f\x7f%s\x7f@4e\x7f";

// Removes a file of the sort; false, with its window, when it stays.
bool remove_file(int w, const char* path) {
  pc::dos::Error e = pc::dos::remove(path);
  if (e == pc::dos::kOk || e == pc::dos::kFileNotFound) {
    (path == report.reportpath ? report.report_on_drive : report.temp_on_drive) = false;
    return true;
  }
  report_file_error(w, "Unable to delete file:\x7f%s\x7f@4e\x7f", path, false, e);
  return false;
}

bool write_text(ReportFile& f, const char* text) {
  return rf_write(f, text, uint32_t(std::strlen(text)));
}

bool write_totals(ReportFile& t) {
  char s[32], c[32], a[32], m[32], pct[util::kFixedBufferBytes];
  float ratio = report.totalalloc
                    ? float(double(report.totalslack) / double(report.totalalloc) * 100.0)
                    : 0.0f;
  util::fixedfmt(ratio, 3, 1, pct);
  char text[512];
  std::snprintf(text, sizeof text,
                "-------------------------------------------------------------------------------"
                "\r\n%13s   %5s   %13s   %13s   %9s\r\n\r\n",
                countfmt(report.totalslack, 13, s), pct, countfmt(report.totalclusters, 13, c),
                countfmt(report.totalalloc, 13, a), countfmt(report.totalsmall, 9, m));
  if (!write_text(t, text)) return false;

  const DriveFigures& f = figures;
  char z[32], tc[32], td[32], uc[32], ud[32], ac[32], ad[32];
  uint64_t used_clusters = f.total_clusters - f.free_clusters;
  uint64_t used_bytes = f.disk_bytes >= f.free_bytes ? f.disk_bytes - f.free_bytes : 0;
  std::snprintf(text, sizeof text,
                "Drive.............: %c:\r\n"
                "Cluster size......: %6s     Volume Serial Number: %04X:%04X\r\n"
                "Total clusters....: %6s     Total disk space....: %13s\r\n"
                "Used clusters.....: %6s     Used disk space.....: %13s\r\n"
                "Available clusters: %6s     Available disk space: %13s\r\n\r\n",
                report.letter, commafmt64(f.clusterbytes, z), unsigned(f.volumeserial >> 16),
                unsigned(f.volumeserial & 0xFFFF), commafmt64(f.total_clusters, tc),
                commafmt64(f.disk_bytes, td), commafmt64(used_clusters, uc),
                commafmt64(used_bytes, ud), commafmt64(f.free_clusters, ac),
                commafmt64(f.free_bytes, ad));
  return write_text(t, text) && rf_flush(t);
}

}  // namespace

bool reorder_rpt() {
  int w = report_ini("BODY1::reorder_rpt");
  report.norows = false;
  report.renamed = false;
  ReportFile rpt, tmp;
  // Both paths are the report's own: remove_file tells them apart by address.
  // The whole report in the window, also one of more lines than the file
  // keeps (--dirs), so the sort reads and writes it once.
  const uint64_t whole = uint64_t(kReportHeaderBytes) + uint64_t(report.namecount) * kReportEntryBytes;
  const uint32_t window = uint32_t(std::max<uint64_t>(kSortWindowBytes, whole + 1));
  if (!rf_open(rpt, report.reportpath, pc::dos::kOpenReadWrite, window)) {
    report_file_error(w, "Unable to open file:\x7f%s\x7f@4e\x7f", report.reportpath, true,
                      pc::dos::get_extended_error().code);
    report_free(w);
    return true;
  }
  if (!rf_create(tmp, report.temppath)) {
    report_file_error(w, "Unable to open file:\x7f%s\x7f@4e\x7f", report.temppath, true,
                      pc::dos::get_extended_error().code);
    (void)rf_close(rpt);  // nothing was written to it yet
    report_free(w);
    return true;
  }
  report.temp_on_drive = true;
  // A failure before any entry was moved: both files are closed and removed.
  // The closes give up files that go next; a remove that fails leaves its
  // file, and says so.
  auto give_up = [&] {
    (void)rf_close(rpt);
    (void)rf_close(tmp);
    remove_file(w, report.reportpath);
    remove_file(w, report.temppath);
    report_free(w);
    return true;
  };
  // A failure while entries are moved: both files stay as they are.
  auto leave_both = [&] {
    (void)rf_close(rpt);
    (void)rf_close(tmp);
    report_free(w);
    return true;
  };
  const uint32_t hl = report.headerlength ? report.headerlength : kReportHeaderBytes;
  const uint32_t el = report.entrylength ? report.entrylength : kReportEntryBytes;
  const uint32_t n = rpt.size > hl ? uint32_t((rpt.size - hl) / el) : 0;
  if (n == 0) {
    report.norows = true;
    report_error(w, "Drive %c: contains no directories to process.\x7f", report.letter);
    return give_up();
  }
  if (w >= 0) windows::win(w, nullptr, 0x9F, 1, "Prioritizing Progress", "%s", kProgressBody);

  std::vector<char> header(hl);
  if (!rf_seek(rpt, 0) || !rf_read(rpt, header.data(), hl)) {
    report_file_error(w,
                      "Unable to read directory report header\x7f"
                      "from the directory report database.\x7f\x7f%s\x7f@4e\x7f",
                      report.reportpath, false, rpt.error);
    return give_up();
  }
  if (!rf_write(tmp, header.data(), hl) || !rf_flush(tmp)) {
    report_file_error(w,
                      "Unable to write directory report header\x7f"
                      "to the temporary directory report database.\x7f\x7f%s\x7f@4e\x7f",
                      report.temppath, false, tmp.error);
    return give_up();
  }

  std::vector<char> entry(el + 1), out(el + 32);
  const std::vector<char> consumed(el, '0');
  // The entries in the order a scan for the largest slack, repeated until no
  // entry is left, takes them: largest first, the earlier of equal ones
  // first; an entry with no slack is never taken. One pass finds it.
  std::vector<std::pair<uint64_t, uint32_t>> order;
  for (uint32_t m = 0; m < n; ++m) {
    if (!rf_seek(rpt, hl + uint64_t(m) * el) || !rf_read(rpt, entry.data(), el)) {
      report_percent(w, 6, 10, 0);
      report_file_error(w,
                        "Unable to read a directory report entry\x7f"
                        "ffrom the directory report database.\x7f\x7f%s\x7f@4e\x7f",
                        report.reportpath, false, rpt.error);
      return leave_both();
    }
    if (entry[0] == '0') continue;
    if (uint64_t v = entry_slack(entry.data(), el); v > 0) order.emplace_back(v, m);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  uint32_t k = 0;
  for (const auto& [best, m] : order) {
    report_percent(w, 6, 10, uint32_t(uint64_t(k) * 100 / n));
    const uint64_t at = hl + uint64_t(m) * el;
    const char* error = nullptr;
    const char* errorpath = report.reportpath;
    pc::dos::Error why = pc::dos::kOk;
    if (!rf_seek(rpt, at) || !rf_read(rpt, entry.data(), el)) {
      error =
          "Unable to read a directory report entry\x7f"
          "from the directory report database.\x7f\x7f%s\x7f@4e\x7f";
      why = rpt.error;
    } else {
      char field[16];
      slack_field(best, field);
      std::memcpy(out.data(), field, 13);
      std::memcpy(out.data() + 13, entry.data() + 13, el - 13);
      if (!rf_write(tmp, out.data(), el) || (report.line_by_line && !rf_flush(tmp))) {
        error =
            "Unable to write a directory report entry\x7f"
            "to the directory report database.\x7f\x7f%s\x7f@4e\x7f";
        errorpath = report.temppath;
        why = tmp.error;
      } else {
        ++k;
        if (!rf_seek(rpt, at) || !rf_write(rpt, consumed.data(), el)) {
          error = kNullEntryError;
          why = rpt.error;
        }
      }
    }
    if (error) {
      report_file_error(w, error, errorpath, false, why);
      return leave_both();
    }
  }
  // The scan that finds nothing left shows where it stopped.
  if (k < n) report_percent(w, 6, 10, uint32_t(uint64_t(k) * 100 / n));

  bool failed = false;
  if (!write_totals(tmp)) {
    report_file_error(w,
                      "Unable to write directory report totals\x7f"
                      "to the temporary directory report database.\x7f\x7f%s\x7f@4e\x7f",
                      report.reportpath, false, tmp.error);
    failed = true;
  }
  // The consumed markers wait in the sort's window until this close: a
  // failure here is the failure of their write, and both files stay.
  if (!rf_close(rpt)) {
    report_file_error(w, kNullEntryError, report.reportpath, false, rpt.error);
    (void)rf_close(tmp);  // the report is not replaced; the temporary file stays as written
    report_free(w);
    return true;
  }
  const bool totals_failed_before = tmp.failed;
  if (!rf_close(tmp)) {
    if (!totals_failed_before)
      report_file_error(w,
                        "Unable to close the temporary directory report database.\x7f\x7f%s"
                        "\x7f@4e\x7f",
                        report.temppath, false, tmp.error);
    failed = true;
  }
  // The report makes room for the sorted file, which then takes its name; a
  // report that cannot be removed keeps both files where they are.
  if (!remove_file(w, report.reportpath)) {
    report_free(w);
    return true;
  }
  if (pc::dos::Error e = pc::dos::rename(report.temppath, report.reportpath); e != pc::dos::kOk) {
    report_file_error(w,
                      "Unable to rename the temporary directory report database.\x7f\x7f%s"
                      "\x7f@4e\x7f",
                      report.temppath, false, e);
    report_free(w);
    return true;
  }
  report.renamed = true;
  report.report_on_drive = true;
  report.temp_on_drive = false;
  report_free(w);
  return failed;
}

}  // namespace analysis
