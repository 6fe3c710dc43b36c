// The shared walk of a drive and its finishing step (drive_walk.h).
#include "analysis/drive_walk.h"

#include <cstdio>
#include <cstring>

#include "analysis/slack_table.h"
#include "diskinfo/drive_characteristics.h"
#include "pc/codepage.h"
#include "pc/dos/mounted.h"
#include "util/doserror.h"

namespace analysis {

namespace {

// How many unreadable directories standard error names one by one.
constexpr std::size_t kUnreadableNamed = 10;

void drive_text_of(int drive0, char (&text)[4]) {
  text[0] = char('A' + drive0);
  text[1] = ':';
  text[2] = text[3] = 0;
}

}  // namespace

std::string dos_error_words(pc::dos::Error e) {
  char buf[64];
  std::string t = util::dos_error_text(e, buf);
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

std::string last_dos_error_words() {
  return dos_error_words(pc::dos::get_extended_error().code);
}

bool measure_drive(int drive0, std::string& why) {
  char drive_text[4];
  drive_text_of(drive0, drive_text);
  // The boot sector first, as the analysis reads it: a drive that is there
  // but cannot be read (the empty floppy drive) says why, and only a letter
  // with nothing behind it is "not mounted".
  if (!diskinfo::read_boot_sector(drive0)) {
    if (!pc::dos::mounted(drive0)) {
      why = std::string("drive ") + drive_text + " is not mounted (see --list-drives)";
      return false;
    }
    why = std::string("unable to determine drive ") + drive_text +
          "'s characteristics: " + dos_error_words(pc::dos::get_extended_error().code);
    return false;
  }
  if (!read_drive_space(drive0)) {
    why = std::string("unable to determine drive ") + drive_text + "'s physical characteristics";
    return false;
  }
  compute_drive_figures();
  return true;
}

void walk_drive(int drive0, WalkSink sink, WalkHooks hooks) {
  char drive_text[4];
  drive_text_of(drive0, drive_text);
  // A walk without a database has a header of its own, with no time: only
  // its drive text and counts are used.
  if (std::strncmp(walk.header.drive, drive_text, sizeof walk.header.drive) != 0)
    fill_header(walk.header, drive_text, 0, 0);
  start_walk(sink, hooks);
  std::vector<std::string> before;  // what searches before the walk met is not the walk's
  (void)pc::dos::take_skipped_mounts(drive0, before);
  BuildPathList(walk.header.drive, "*.*");
}

WalkResult finish_walk(Database* db) {
  WalkResult r;
  r.stopped = walk.walkstop;
  r.unreadable_count = walk.unreadable;
  r.unreadable = walk.unreadable_places;
  const int drive0 = walk.header.drive[0] - 'A';
  if (drive0 >= 0 && drive0 < 26) (void)pc::dos::take_skipped_mounts(drive0, r.skipped_mounts);

  // A record that could not be written where no one was asked (the command
  // line has no window): the database misses files, so there are no figures.
  // On the screens the user was told at once and chose to go on.
  if (db && db->failed && !walk.hooks.record_error) {
    r.failure_kind = WalkFailure::kRecords;
    r.failure = std::string("unable to write a record to ") + db->path + ": " +
                dos_error_words(pc::dos::get_extended_error().code);
    return r;
  }
  if (db) {
    set_check_words(walk.header);
    if (!db_rewrite_header(*db, walk.header)) {
      r.failure_kind = WalkFailure::kHeader;
      r.failure = std::string("unable to write the header of ") + db->path + ": " +
                  dos_error_words(pc::dos::get_extended_error().code);
      return r;
    }
  }
  compute_drive_figures();
  if (walk.files == 0) {
    r.failure_kind = WalkFailure::kNoFiles;
    r.failure = std::string("drive ") + walk.header.drive + " contains no files to process";
    return r;
  }
  r.outcome = walk.unreadable ? WalkOutcome::kPartial : WalkOutcome::kComplete;
  return r;
}

namespace {

// One line on standard error, written whole: what it quotes cannot steer
// the terminal, and a NUL cuts nothing.
void say(const std::string& printable) {
  std::string line = "drexa: " + printable + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int command_failure(const std::string& why_cp437) {
  say(pc::codepage::printable_cp437(why_cp437));
  return 2;
}

namespace {

std::string place_dos_path(const UnreadablePlace& p) {
  return p.dos_path.size() == 2 ? p.dos_path + "\\" : p.dos_path;
}

}  // namespace

std::string unreadable_place_text(const UnreadablePlace& p) {
  if (!p.host_path.empty()) return pc::codepage::printable_host(p.host_path);
  return pc::codepage::printable_cp437(place_dos_path(p));
}

std::string unreadable_place_json(const UnreadablePlace& p) {
  if (!p.host_path.empty()) return "\"" + pc::codepage::json_host(p.host_path) + "\"";
  return "\"" + pc::codepage::json_cp437(place_dos_path(p)) + "\"";
}

namespace {

// Why a place could not be read: the host's own words where it gave a
// reason, else the DOS error's.
std::string reason_text(const UnreadablePlace& p) {
  if (p.host_errno != 0) return std::strerror(p.host_errno);
  return dos_error_words(p.error);
}

}  // namespace

void print_unreadable(const WalkResult& r) {
  if (r.unreadable_count == 0) return;
  std::size_t named = 0;
  for (const UnreadablePlace& p : r.unreadable) {
    if (named == kUnreadableNamed) break;
    say("cannot read " + unreadable_place_text(p) + ": " + reason_text(p));
    ++named;
  }
  char count[32];
  if (r.unreadable_count > named)
    say(std::string("and ") + commafmt64(r.unreadable_count - named, count) +
        " more places that could not be read");
}

void print_walk_notes(const WalkResult& r, const char* output) {
  print_unreadable(r);
  print_skipped_mounts(r);
  if (r.outcome == WalkOutcome::kPartial)
    std::fprintf(stderr, "drexa: partial result: the %s leaves out %s\n", output,
                 unreadable_count_text(r).c_str());
}

std::string unreadable_count_text(const WalkResult& r) {
  char count[32];
  return std::string(commafmt64(r.unreadable_count, count)) + " unreadable place" +
         (r.unreadable_count == 1 ? "" : "s");
}

void print_skipped_mounts(const WalkResult& r) {
  for (const std::string& host : r.skipped_mounts)
    say(pc::codepage::printable_host(host) +
        ": another file system, listed as an empty directory (--one-file-system)");
}

int walk_status(const WalkResult& r) {
  return r.outcome == WalkOutcome::kComplete ? 0 : 1;
}

}  // namespace analysis
