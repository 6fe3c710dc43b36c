// BODY1::general_analysis and the windowed preparation and walk it shares
// with the directory report: the question, the drive figures, the
// compressed-drive warning, the database with its two headers, and the walk
// with its progress window, interrupt query and field-entry error window.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/analysis.h"
#include "analysis/drive_walk.h"
#include "analysis/path_list.h"
#include "analysis/slack_table.h"
#include "diskinfo/drive_characteristics.h"
#include "frame/startup.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/term/frontend.h"
#include "util/diskfree.h"
#include "util/doserror.h"
#include "util/numfmt.h"
#include "util/path_fit.h"
#include "util/prompts.h"
#include "windows/input.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace analysis {

DriveFigures figures;

// ---- drive figures (also the command-line table's)
// ------------------------------------------------------------

bool read_drive_space(int drive0) {
  figures.diskfree = pc::dos::get_disk_free(drive0 + 1);
  const pc::dos::DiskFree& d = figures.diskfree;
  if (d.sectors_per_cluster == 0xFFFF) return false;
  uint64_t unit = uint64_t(d.sectors_per_cluster) * d.bytes_per_sector;
  figures.disk_bytes = uint64_t(d.total_clusters) * unit;
  figures.free_bytes = uint64_t(d.avail_clusters) * unit;
  figures.exact = false;
  // INT 21h 36h answers in 16-bit counts, scaled (and rounded down) for a
  // volume of more than 65,535 clusters. The extended free-space call (7303h)
  // gives the drive's own counts, so no figure shown is a scaled approximation.
  pc::dos::ExtDiskFree x = pc::dos::get_ext_disk_free(drive0 + 1);
  if (x.error == pc::dos::kOk && x.sectors_per_cluster && x.bytes_per_sector) {
    uint64_t cluster = uint64_t(x.sectors_per_cluster) * x.bytes_per_sector;
    figures.exact = true;
    figures.total_clusters = x.total_clusters;
    figures.free_clusters = x.avail_clusters;
    figures.disk_bytes = x.total_clusters * cluster;
    figures.free_bytes = x.avail_clusters * cluster;
  }
  return true;
}

void compute_drive_figures() {
  const auto& s = diskinfo::bootsector;
  diskinfo::BootFields f = diskinfo::decode_boot_sector(s);
  figures.clusterbytes = uint32_t(f.sectors_per_cluster) * f.bytes_per_sector;
  figures.volumeserial = f.serial;
  const pc::dos::DiskFree& d = figures.diskfree;
  figures.diskbytes = uint32_t(d.total_clusters) * d.bytes_per_sector * d.sectors_per_cluster;
  figures.freebytes = uint32_t(d.avail_clusters) * d.bytes_per_sector * d.sectors_per_cluster;
  if (!figures.exact) {
    // The counts in the drive's own cluster size, taken back from the bytes.
    if (figures.clusterbytes) {
      figures.total_clusters = figures.disk_bytes / figures.clusterbytes;
      figures.free_clusters = figures.free_bytes / figures.clusterbytes;
    } else {
      figures.total_clusters = d.total_clusters;
      figures.free_clusters = d.avail_clusters;
    }
  }
  if (figures.free_clusters > figures.total_clusters)
    figures.free_clusters = figures.total_clusters;
}

namespace {

constexpr const char* kOkButton = "  Ok  \x7f@02";
// The unreadable directory's path in its warning: the window stays within
// the 80 columns of the narrowest text mode.
constexpr std::size_t kWarningPathWidth = 64;
constexpr const char* kFileButtons = "      Ok      \x7f@06Extended Info.\x7f@00";
constexpr const char* kProgressBody =
    "Drive.......:                         \x7f"
    "Files.......:                         \x7f"
    "Directories.:                         \x7f";

void status_message(int w, const char* text) {
  windows::win(w, nullptr, 0x2F, 1, nullptr, "%s", text);
  pc::clock::delay_ms(1000);
}

int error_window(int w, const char* buttons, const char* format, const char* text) {
  windows::WINS[w].typewriter = 1;
  w = windows::win(w, buttons, 0x4F, 1, "Error", format, text);
  return windows::WINS[w].choice;
}

// A file error with Ok and Extended Info.
void file_error(int w, const char* format, const char* path) {
  if (error_window(w, kFileButtons, format, path) == 2) util::viewextendeddoserror();
}

// ---- the walk's window hooks ----------------------------------------------------

struct ProgressWindow {
  int w = -1;
  Database* db = nullptr;
  std::chrono::steady_clock::time_point last{};
  uint32_t calls = 0;
};
ProgressWindow progress;

void draw_progress_window() {
  windows::win(progress.w, nullptr, 0x9F, 1, "Gathering Directory Tree Information", "%s",
               kProgressBody);
  const auto& r = windows::WINS[progress.w];
  windows::printxy(r.left + 16, r.top + 2, 0x9E, "%s", walk.header.drive);
}

void write_counts() {
  const auto& r = windows::WINS[progress.w];
  char buf[32];
  windows::printxy(r.left + 16, r.top + 3, 0x9E, "%-11s", countfmt(walk.files, 15, buf));
  windows::printxy(r.left + 16, r.top + 4, 0x9E, "%-11s", countfmt(walk.directories, 15, buf));
}

// The counts are written and the screen shown at most every 100 ms: the walk
// must cost what its directory reads cost, not what drawing costs.
bool progress_due() {
  auto now = std::chrono::steady_clock::now();
  if (now - progress.last < std::chrono::milliseconds(100)) return false;
  progress.last = now;
  return true;
}

void walk_progress() {
  if ((++progress.calls & 127) != 0) return;
  if (!progress_due()) return;
  write_counts();
  pc::term::pump(0);
}

bool walk_interrupted(bool may_ask) {
  // The keyboard is looked at without waiting: the front end delivers what was
  // typed when the screen is shown (walk_progress), so a key is seen here.
  // Whatever is read is used up; only an Esc after the first file asks.
  if (pc::keyboard::buffer_empty()) {
    if (!progress_due()) return false;
    write_counts();
    pc::term::pump(0);
    if (pc::keyboard::buffer_empty()) return false;
  }
  if (windows::getkey() != 0x1B || !may_ask) return false;
  int q = windows::ini_wins("BODY1::BuildPathList");
  q = windows::win(q, " Continue  \x7f@01Discontinue\x7f@00", 0x4F, 2, "Interrupt Query",
                   "Interrupted by user.\x7f@4e\x7f"
                   "Do you want to continue?\x7f");
  bool stop = windows::WINS[q].choice != 1;
  windows::free_wins(q);
  if (!stop) {
    draw_progress_window();
    write_counts();
  }
  return stop;
}

bool walk_record_error() {
  int q = windows::ini_wins("BODY1::BuildPathList");
  windows::WINS[q].typewriter = 1;
  q = windows::win(q, "      Ok      \x7f@06Extended Info.\x7f@00 Discontinue  \x7f@01", 0x4F, 1,
                   "Error", "Unable to write a field entry to the database.\x7f\x7f%s\x7f@4e\x7f",
                   progress.db ? progress.db->path : "");
  int choice = windows::WINS[q].choice;
  windows::free_wins(q);
  if (choice == 2) util::viewextendeddoserror();
  if (choice == 3) return false;
  draw_progress_window();
  write_counts();
  return true;
}

}  // namespace

bool prepare_analysis(int w, char letter, char* db_path, std::size_t db_path_bytes) {
  const int drive0 = letter - 'A';
  char text[80];
  std::snprintf(text, sizeof text,
                "Is drive %c: ready to\x7f"
                "be analyzed?\x7f",
                letter);
  if (!util::prompt_question(text)) return false;

  status_message(w, "Gathering drive characteristics. . .\x7f");
  if (!diskinfo::read_boot_sector(drive0)) {
    uint8_t topic = windows::helptopic;
    windows::helptopic = 8;
    windows::WINS[w].typewriter = 1;
    windows::win(w, kOkButton, 0x4F, 1, "Error",
                 "Unable to determine drive %c's characteristics.\x7f", letter);
    windows::helptopic = topic;
    return false;
  }
  if (!read_drive_space(drive0)) {
    uint8_t topic = windows::helptopic;
    windows::helptopic = 8;
    windows::WINS[w].typewriter = 1;
    windows::win(w, kOkButton, 0x4F, 1, "Error",
                 "Unable to determine drive %c's physical characteristics.\x7f", letter);
    windows::helptopic = topic;
    return false;
  }

  status_message(w, "Prepairing system for drive analysis. . .\x7f");
  if (util::probecompressed(drive0) == util::kProbeCompressed) {
    windows::WINS[w].typewriter = 1;
    w = windows::win(w, "Continue\x7f@00 Cancel \x7f@02", 0x4F, 1, "Warning",
                     "Drive %c: is a compressed drive.\x7f@4e\x7f"
                     "Compressed drives may give inconsistent\x7freadings and results.\x7f\x7f"
                     "Cluster size is of no importance when\x7f"
                     "using disk compression (SEE %s.TXT file).\x7f\x7f"
                     "Do you want to continue?\x7f@4e",
                     letter, frame::kProgramName);
    if (windows::WINS[w].choice != 1) return false;
  }
  // The compressed-drive probe reads the boot sector again into the same record.
  char drive_text[4] = {letter, ':', 0, 0};
  database_path(frame::paths.programdir, db_path, db_path_bytes);
  pc::dos::Time t = pc::dos::get_time();
  pc::dos::Date d = pc::dos::get_date();
  fill_header(walk.header, drive_text, pack_time(t.hour, t.minute, t.second),
              pack_date(d.year, d.month, d.day));
  return true;
}

bool create_database(int w, Database& db) {
  char path[sizeof db.path];
  std::snprintf(path, sizeof path, "%s", db.path);
  if (!db_create(db, path)) {
    uint8_t topic = windows::helptopic;
    windows::helptopic = 10;
    file_error(w, "Unable to open file:\x7f%s\x7f@4e\x7f", path);
    windows::helptopic = topic;
    return false;
  }
  if (!db_append(db, &walk.header, kHeaderBytes) || !db_flush(db)) {
    file_error(w, "Unable to write header to the database.\x7f\x7f%s\x7f@4e\x7f", db.path);
    db_discard(db);
    return false;
  }
  return true;
}

WalkResult walk_into_database(int w, Database& db) {
  progress = ProgressWindow{};
  progress.w = w;
  progress.db = &db;
  progress.last = std::chrono::steady_clock::now();
  draw_progress_window();
  walk_drive(walk.header.drive[0] - 'A', database_sink(db),
             WalkHooks{&walk_interrupted, &walk_progress, &walk_record_error});
  write_counts();

  WalkResult result = finish_walk(&db);
  if (result.failure_kind == WalkFailure::kHeader) {
    file_error(w, "Unable to write header to the database.\x7f\x7f%s\x7f@4e\x7f", db.path);
    return result;
  }
  if (result.unreadable_count) {
    // Files below a directory that could not be listed are missing from every
    // figure: the user is told so before the figures are shown. A long path
    // shows its deepest part, so the window fits every text mode.
    char count[32], buf[64];
    std::string shown = util::fit_path_left(walk.first_unreadable, kWarningPathWidth);
    windows::WINS[w].typewriter = 1;
    windows::win(w, kOkButton, 0x4F, 1, "Warning",
                 "%s director%s could not be read:\x7f%s\x7f%s\x7f\x7f"
                 "The files below %s are missing from the figures.\x7f",
                 countfmt(walk.unreadable, 15, count), walk.unreadable == 1 ? "y" : "ies",
                 shown.c_str(), util::dos_error_text(walk.first_error, buf),
                 walk.unreadable == 1 ? "it" : "them");
  }
  return result;
}

void general_analysis() {
  const int drive0 = frame::startup.selecteddrive;
  const char letter = char('A' + drive0);
  int w = windows::ini_wins("BODY1::general_analysis");
  Database db;
  if (!prepare_analysis(w, letter, db.path, sizeof db.path)) {
    windows::free_wins(w);
    return;
  }
  if (!create_database(w, db)) {
    db_discard(db);
    windows::free_wins(w);
    return;
  }
  WalkResult result = walk_into_database(w, db);
  if (result.failure_kind == WalkFailure::kNoFiles) {
    windows::WINS[w].typewriter = 1;
    windows::win(w, kOkButton, 0x4F, 1, "Error", "Drive %c: contains no files to process.\x7f",
                 letter);
  }
  if (result.outcome != WalkOutcome::kFailed) {
    char title[40];
    std::snprintf(title, sizeof title, "Drive(%c:) General Analysis", letter);
    analyze_display1(title, db.path, db);
  }
  db_discard(db);
  windows::free_wins(w);
}

}  // namespace analysis
