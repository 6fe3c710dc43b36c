// BODY1::analyze_display1: the result screen of the general analysis. The
// database is read back record by record into the seven rows while the
// window shows the running totals; then the directories are added, the rows
// coloured (green: the drive's own cluster size, red: over 65,520 clusters)
// and the window waits for OK.
#include "analysis/slack_table.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/path_list.h"
#include "frame/settings.h"
#include "pc/term/frontend.h"
#include "util/doserror.h"
#include "util/numfmt.h"
#include "util/path_fit.h"
#include "util/prompts.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace analysis {

namespace {

constexpr int kBodyWidth = 74;
constexpr int kBodyLines = 19;
// The field starts at column 6, so its 67 characters end within the 74 of the body line.
constexpr std::size_t kDirField = 67;  // the "Dir.:" line's field

// The body: 19 lines of 74 characters (the FLOPPY/OS2 line 72).
void build_body(char* out) {
  // The buffer must hold each line plus its 7F delimiter and a final zero. Parts are copied
  // without their terminator, so column plus text length must stay within kBodyWidth.
  char* o = out;
  auto line = [&](std::initializer_list<std::pair<int, const char*>> parts, int width) {
    char l[kBodyWidth + 1];
    std::memset(l, ' ', kBodyWidth);
    for (auto& [col, text] : parts) std::memcpy(l + col, text, std::strlen(text));
    std::memcpy(o, l, std::size_t(width));
    o += width;
    *o++ = '\x7f';
  };
  line({{0, "Cluster size......:"}, {36, "Volume Serial Number:"}}, kBodyWidth);
  line({{0, "Total clusters....:"}, {36, "Total disk space....:"}}, kBodyWidth);
  line({{0, "Used clusters.....:"}, {36, "Used disk space.....:"}}, kBodyWidth);
  line({{0, "Available clusters:"}, {36, "Available disk space:"}}, kBodyWidth);
  for (int i = 0; i < 4; ++i) line({}, kBodyWidth);
  for (int i = 0; i < kSlackRows; ++i)
    line({{0, kSlackRowSpecs[std::size_t(i)].label}}, i == 0 ? 72 : kBodyWidth);
  line({}, kBodyWidth);
  line({{0, "Processing           files in         directories.  Remaining:"}}, kBodyWidth);
  line({{0, "Dir.:"}}, kBodyWidth);
  line({{0, "File:"}}, kBodyWidth);
  *o = 0;
}

struct Display {
  int left = 0, top = 0, right = 0;
  int x(int col) const { return left + 2 + col; }
  int y(int line) const { return top + 1 + line; }
};

// The format must take exactly one string, so numbers are turned into text before they get here.
void put(const Display& d, int line, int col, uint8_t attr, const char* format, const char* text) {
  windows::printxy(d.x(col), d.y(line), attr, format, text);
}

void recolour(const Display& d, int line, uint8_t colour) {
  windows::recolourrow(d.left + 2, d.right - 2, d.y(line), colour);
}

// One buffer serves all the counts, since each is printed before the next is formatted. The slack
// column can be left out when only clusters and bytes have changed.
void write_row(const Display& d, const SlackRow& r, int i, bool slack_too) {
  char buf[32];
  char pct[util::kFixedBufferBytes];
  int line = 9 + i;
  put(d, line, 16, r.numattr, "%13s", countfmt(r.clusters, 13, buf));
  put(d, line, 30, r.numattr, "%13s", countfmt(r.allocbytes, 13, buf));
  if (slack_too) put(d, line, 44, r.numattr, "%13s", countfmt(r.slackbytes, 13, buf));
  put(d, line, 58, r.pctattr, "%5s", util::fixedfmt(r.slackratio * 100.0f, 3, 1, pct));
}

// Column 64 with 9 characters ends at column 73, the last of the body line.
void write_small(const Display& d, const SlackRow& r, int i) {
  char buf[32];
  put(d, 9 + i, 64, r.numattr, "%9s", countfmt(r.smallfiles, 9, buf));
}

// Red is applied after green, so the drive's own row turns red when it is over the limit. The red
// attributes are stored in the row too, so later calls of write_row keep them until slack_reset.
void colour_rows(const Display& d, SlackRows& rows) {
  if (rows.current >= 0) recolour(d, 9 + rows.current, 2);
  for (int i = 0; i < kSlackRows; ++i) {
    SlackRow& r = rows.row[std::size_t(i)];
    if (over_limit(r)) {
      r.numattr = 0x4E;
      r.pctattr = 0x4B;
      recolour(d, 9 + i, 4);
    }
  }
}

// Kept outside the function so the figures outlive the window and last_table_rows can hand them
// out.
SlackRows rows;

}  // namespace

// The walk counts and the drive figures must be filled in before the call, because the window
// shows them before any record is read.
void analyze_display1(const char* title, const char* database_path, Database& database) {
  int w = windows::ini_wins("BODY1::analyze_display1");
  windows::WINS[w].shadow = 0;
  windows::WINS[w].noscan = 1;
  // Room for 19 lines of 74 characters, each with its delimiter, and the final zero: 75 * 19 + 1 =
  // 1,426 bytes.
  static char body[(kBodyWidth + 1) * kBodyLines + 1];
  build_body(body);
  w = windows::win(w, "  OK  \x7f@02", 0x9F, 1, title, "%s", body);
  // Taken after win has returned, since the positions come from the window record it names.
  Display d{windows::WINS[w].left, windows::WINS[w].top, windows::WINS[w].right};
  char buf[32];
  const DriveFigures& f = figures;

  put(d, 17, 11, 0x9E, "%-9s", countfmt(walk.files, 9, buf));
  put(d, 17, 30, 0x9E, "%-7s", countfmt(walk.directories, 7, buf));
  const std::string dashes(74, '-');
  put(d, 6, 0, 0x9A, "%s",
      "Partition-Clus.     Allocated     Allocated         Slack   Slack #Files  ");
  put(d, 7, 0, 0x9A, "%s",
      "Association         Clusters      Bytes             Bytes   %     <1 Clus.");
  put(d, 8, 0, 0x9A, "%s", dashes.c_str());
  put(d, 16, 0, 0x9A, "%s", dashes.c_str());
  put(d, 1, 20, 0x9E, "%6s", countfmt(f.clusterbytes, 15, buf));
  put(d, 2, 20, 0x9E, "%6s", countfmt(f.total_clusters, 15, buf));
  put(d, 3, 20, 0x9E, "%6s", countfmt(f.total_clusters - f.free_clusters, 15, buf));
  put(d, 4, 20, 0x9E, "%6s", countfmt(f.free_clusters, 15, buf));
  windows::printxy(d.x(58), d.y(1), 0x9E, "%04X:%04X", unsigned(f.volumeserial >> 16),
                   unsigned(f.volumeserial & 0xFFFF));
  put(d, 2, 58, 0x9E, "%13s", countfmt(f.disk_bytes, 16, buf));
  put(d, 3, 58, 0x9E, "%13s", countfmt(f.disk_bytes - f.free_bytes, 16, buf));
  put(d, 4, 58, 0x9E, "%13s", countfmt(f.free_bytes, 16, buf));

  DatabaseHeader header;
  // Reading the header also moves the database on to its first record, where the loop below
  // starts.
  if (!db_rewind(database) || !db_read(database, &header, kHeaderBytes)) {
    windows::WINS[w].typewriter = 1;
    w = windows::win(w, "      Ok      \x7f@06Extended Info.\x7f@00", 0x4F, 1, "Error",
                     "Unable to read header from the database.\x7f\x7f%s\x7f@4e\x7f",
                     database_path);
    if (windows::WINS[w].choice == 2) util::viewextendeddoserror();
    windows::free_wins(w);
    // Leaves before slack_reset, so the rows still hold the figures of the previous run.
    return;
  }

  slack_reset(rows, f.clusterbytes);
  for (int i = 0; i < kSlackRows; ++i) write_small(d, rows.row[std::size_t(i)], i);
  uint64_t remaining = walk.files;

  // The figures are added for every record; the screen is rewritten at most
  // every 40 ms so that drawing never costs more than the reading.
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  PathRecord record;
  // The record's number counted from 0, which record_size needs along with the stored size field.
  uint64_t index = 0;
  bool drawn = false;
  // The running figures and the record being added.
  SlackSums sums;
  // The sums are turned into rows only when something is drawn; the ratios must follow them and
  // precede write_row, which prints them.
  auto show_progress = [&] {
    slack_take_sums(rows, sums);
    slack_update_ratios(rows);
    for (int i = 0; i < kSlackRows; ++i) write_small(d, rows.row[std::size_t(i)], i);
    put(d, 17, 63, 0x9E, "%-9s", countfmt(remaining, 9, buf));
    // A directory deeper than the field shows its deepest part.
    std::string dir = util::fit_path_left(
        std::string(record.drive) + std::string(record_directory(record)), kDirField);
    put(d, 18, 6, 0x9E, "%-67s", dir.c_str());
    char text[32];
    std::snprintf(text, sizeof text, "%s%s", record.name, record.extension);
    put(d, 19, 6, 0x9E, "%-12s", text);
    for (int i = 0; i < kSlackRows; ++i) write_row(d, rows.row[std::size_t(i)], i, true);
    colour_rows(d, rows);
  };
  // The records are read in place; the one shown is copied out.
  while (const uint8_t* bytes = db_next_record(database)) {
    uint32_t size_field = 0;
    // Copies just the size field out of the raw bytes, which saves copying the whole record and
    // needs no alignment.
    std::memcpy(&size_field, bytes + offsetof(PathRecord, size), sizeof size_field);
    uint64_t size = record_size(index++, size_field);
    slack_sum_file(sums, size);
    --remaining;
    // Cleared for each record, so after the loop it tells whether the last one reached the screen.
    drawn = false;
    // The index is already one ahead, so records 1, 65, 129 and so on pass. The clock is read only
    // for these, which keeps its cost off the other 63 of every 64.
    if ((index & 63) != 1) continue;
    Clock::time_point now = Clock::now();
    // The first record is drawn without waiting, so the window shows progress at once.
    if (index != 1 && now - last < std::chrono::milliseconds(40)) continue;
    last = now;
    drawn = true;
    std::memcpy(&record, bytes, kRecordBytes);
    show_progress();
    pc::term::pump(0);
  }
  // An empty database has no last record to copy, hence the test of the index.
  if (!drawn && index > 0) {
    std::memcpy(&record, db_last_record(database), kRecordBytes);
    show_progress();  // the last record's figures
  }

  // Sets the rows to the file figures alone, also when no record was read, so the directories are
  // counted exactly once on top.
  slack_take_sums(rows, sums);
  slack_add_directories(rows, walk.directories);
  // The slack column is skipped because directories add clusters but no slack; the percentage is
  // rewritten, as its divisor grew.
  for (int i = 0; i < kSlackRows; ++i) write_row(d, rows.row[std::size_t(i)], i, false);
  // The directory clusters can push a row over the limit that was under it before, so the colours
  // are worked out again.
  colour_rows(d, rows);
  // The two legend lines replace the directory and file lines; padding to 73 characters covers the
  // longest old text, 6 + 67.
  windows::printxy(d.x(0), d.y(18), 0x9E, "%-73s",
                   "Red hi-lited line - Clusters Allocated exceeds physical maximum.");
  recolour(d, 18, 4);
  windows::printxy(d.x(0), d.y(19), 0x9E, "%-73s",
                   "Green hi-lited line - Shows statistics for current drives cluster size.");
  recolour(d, 19, 2);
  if (frame::ControlSettings.SOUNDONCOMPLETE) util::tone(1000, 500);

  windows::GETP(windows::WINS[w].BWINHANDLE);
  windows::winscan(w);
  windows::free_wins(w);
}

// Refers to the live table, not a copy: the next run changes what the caller sees. After a
// completed run the clusters and bytes include the directories.
const SlackRows& last_table_rows() {
  return rows;
}

}  // namespace analysis
