// The directory ranking on standard output: `drexa --dirs [--all] [--json]
// [--drive L:] PATH...`. The same walk into the path-list database, the same
// builders and the same sort as --report, with the report and its work file
// in the program's own work directory instead of the drive's root: the drive
// is only read, so a write-protected one is ranked as well. Beyond the
// report file's 1,024 directories the ranking goes on.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/command_output.h"
#include "analysis/commands.h"
#include "analysis/drive_walk.h"
#include "analysis/path_list.h"
#include "analysis/report.h"
#include "analysis/slack_table.h"
#include "pc/codepage.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/dos/mounted.h"
#include "util/numfmt.h"

namespace analysis {

namespace {

// The directories met, each as the one it lies in and its own names: a chain
// of any depth takes room by its names, not by the square of its depth. A
// whole path is built only for a row being printed.
constexpr uint32_t kNoDir = 0xFFFFFFFFu;  // the root
struct DirNode {
  uint32_t parent = kNoDir;  // the directory it lies in
  // The first one met of its DOS path, and on that one the last one met: a
  // damaged directory may name one twice, and the later names count.
  uint32_t first = kNoDir, last = kNoDir;
  std::string dos;   // its DOS name ("OLD")
  std::string name;  // its long name ("Old")
  bool met = true;   // false: a listing of no entry met
};

// The way down to the directory found last: its DOS path below the root
// ("DOCS\OLD"), the directories on it and where each one's path ends. The
// walk goes depth first, so the next one found lies below one of them.
struct DirCursor {
  std::string dos;
  std::vector<uint32_t> chain;
  std::vector<std::size_t> ends;
};

struct DirsRun {
  Database* db = nullptr;
  ReportForm form = ReportForm::kSubtree;
  NameGathering names;
  std::vector<DirNode> dirs;
  // The first directory of each DOS path by the first of the one it lies in
  // and its DOS name.
  std::unordered_map<std::string, uint32_t> children;
  DirCursor walk_cursor, row_cursor;
  uint32_t listing = kNoDir;  // the directory being listed, the last of its DOS path
  std::string name, key;
  // --all: the lines' directories (the first of their DOS paths), as the
  // report's names are gathered: by the first record of each directory.
  std::unordered_set<uint32_t> on_lines;
  bool after_line = false;  // the record before was on the line of `line`
  uint32_t line = kNoDir;
};
DirsRun run;

void child_key(uint32_t parent, std::string_view dos, std::string& key) {
  key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
  key.append(dos);
}

// The directory whose DOS path below the root is `dos` (the first met of it;
// kNoDir for "", the root), or false when no entry of it was met.
bool find_dir(DirCursor& c, std::string_view dos, uint32_t& found) {
  std::size_t common = c.dos.size();
  if (dos.size() < common || dos.compare(0, common, c.dos) != 0)
    common = std::size_t(std::mismatch(c.dos.begin(), c.dos.end(), dos.begin(), dos.end()).first -
                         c.dos.begin());
  while (!c.ends.empty() &&
         (c.ends.back() > common || (c.ends.back() < dos.size() && dos[c.ends.back()] != '\\'))) {
    c.ends.pop_back();
    c.chain.pop_back();
  }
  std::size_t pos = c.ends.empty() ? 0 : c.ends.back();
  c.dos.resize(pos);
  while (pos < dos.size()) {
    if (pos > 0) ++pos;  // the backslash
    const std::size_t end = std::min(dos.find('\\', pos), dos.size());
    child_key(c.chain.empty() ? kNoDir : c.chain.back(), dos.substr(pos, end - pos), run.key);
    auto it = run.children.find(run.key);
    if (it == run.children.end()) return false;
    c.dos.append(dos.substr(c.dos.size(), end - c.dos.size()));
    c.chain.push_back(it->second);
    c.ends.push_back(end);
    pos = end;
  }
  found = c.chain.empty() ? kNoDir : c.chain.back();
  return true;
}

// The long path below the root ("Docs/Old") of the directory of DOS path
// `first` (its last names).
std::string long_path(uint32_t first) {
  std::vector<uint32_t> chain;
  for (uint32_t n = run.dirs[first].last; n != kNoDir; n = run.dirs[n].parent) chain.push_back(n);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string& name = run.dirs[*it].name;
    if (path.empty())
      path = name;
    else
      path.append("/").append(name);
  }
  return path;
}

// The DOS path below the root of the directory of DOS path `first`, as a
// line of --all names it ("DOCS\OLD\").
std::string line_name(uint32_t first) {
  std::vector<uint32_t> chain;
  for (uint32_t n = first; n != kNoDir; n = run.dirs[n].parent) chain.push_back(n);
  std::string dos;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) dos.append(run.dirs[*it].dos).append("\\");
  return dos;
}

// --all: the step of next_report_name for a record of the directory being
// listed (the walk records a directory's files as it lists it), the name a
// number: a line's whole name is made only as the line is written.
NameStep next_line(uint32_t& number) {
  if (run.listing == kNoDir) {  // a file in the root
    run.after_line = false;
    return NameStep::kNone;
  }
  const uint32_t first = run.dirs[run.listing].first;
  if (run.after_line && first == run.line) return NameStep::kSame;
  if (!run.on_lines.insert(first).second) {
    run.after_line = false;
    return NameStep::kNone;
  }
  run.after_line = true;
  run.line = number = first;
  return NameStep::kNew;
}

bool dirs_record(void* context, const PathRecord& record, uint64_t size) {
  if (!db_append(*static_cast<Database*>(context), &record, kRecordBytes)) return false;
  // The report's names and their lines' figures, gathered as the records
  // are written, in the order the builder would read them back.
  std::string_view name;
  uint32_t number = 0;
  const NameStep step = run.form == ReportForm::kExact
                            ? next_line(number)
                            : next_report_name(run.names, record, run.form, name);
  switch (step) {
    case NameStep::kNew:
      if (run.form == ReportForm::kExact)
        report.given_numbers.push_back(number);
      else
        report.given_names.emplace_back(name);
      report.given_lines.emplace_back();
      [[fallthrough]];
    case NameStep::kSame:
      add_line_file(report.given_lines.back(), size, figures.clusterbytes);
      break;
    case NameStep::kNone:
      break;
  }
  return true;
}

void dirs_listing(void*, const char* dir) {
  // "C:" for the root, "C:\DOCS\OLD" below it.
  const std::string_view dos = std::strlen(dir) > 3 ? std::string_view(dir + 3) : std::string_view();
  uint32_t first = kNoDir;
  if (find_dir(run.walk_cursor, dos, first)) {
    run.listing = first == kNoDir ? kNoDir : run.dirs[first].last;
    return;
  }
  // Below the root the walk lists only directories it met as entries; one
  // it did not stands for itself, its long path empty, as its DOS path.
  DirNode d;
  run.listing = uint32_t(run.dirs.size());
  d.first = d.last = run.listing;
  d.dos = std::string(dos);
  d.met = false;
  run.dirs.push_back(std::move(d));
}

void dirs_entry(void*, const pc::dos::FindRecord& rec) {
  if (!(rec.attribute() & pc::dos::kAttrDirectory)) return;
  if (!pc::dos::find_long_name(rec, run.name)) run.name = pc::codepage::printable_cp437(rec.name());
  const uint32_t n = uint32_t(run.dirs.size());
  DirNode d;
  d.parent = run.listing;
  d.dos = rec.name();
  d.name = run.name;
  child_key(d.parent == kNoDir ? kNoDir : run.dirs[d.parent].first, d.dos, run.key);
  auto [it, added] = run.children.try_emplace(run.key, n);
  d.first = it->second;
  if (added) d.last = n;
  run.dirs.push_back(std::move(d));
  run.dirs[run.dirs[n].first].last = n;
}

// The name a row's directory goes by for the user: its host path on a host
// drive, its long-name path from the root on a FAT volume.
std::string user_path(const pc::dos::Mounted& m, const ReportState::Row& row) {
  const std::string key = report.given_name ? line_name(row.given) : row.name;
  std::string_view dos = key;
  if (!dos.empty() && dos.back() == '\\') dos.remove_suffix(1);
  uint32_t n = kNoDir;
  const bool found = report.given_name ? run.dirs[n = row.given].met
                                       : !dos.empty() && find_dir(run.row_cursor, dos, n);
  std::string path = found ? long_path(n) : pc::codepage::printable_cp437(dos);
  if (!found)
    for (char& c : path)
      if (c == '\\') c = '/';
  return (m.info.fs == "host" ? m.info.path + "/" : std::string("/")) + path;
}

// The sorted report, read back whole.
bool read_report(std::string& out) {
  pc::dos::HandleResult h = pc::dos::open(report.reportpath, pc::dos::kOpenRead);
  if (h.error != pc::dos::kOk) return false;
  std::vector<uint8_t> buf(1 << 20);
  for (;;) {
    pc::dos::CountResult r = pc::dos::read(h.handle, std::span<uint8_t>(buf.data(), buf.size()));
    if (r.error != pc::dos::kOk) {
      (void)pc::dos::close(h.handle);  // the read failed already
      return false;
    }
    if (r.count == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), r.count);
  }
  return pc::dos::close(h.handle) == pc::dos::kOk;
}

void print_json(const pc::dos::Mounted& m, const WalkResult& result, bool all) {
  // The rows in the report's order: most slack first, the directory met
  // first on a tie; directories without slack are not in the report.
  std::vector<const ReportState::Row*> order;
  for (const ReportState::Row& r : report.rows)
    if (r.slack > 0) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->slack > b->slack; });
  std::printf("{");
  print_json_identity(report.letter);
  std::printf("\"form\":\"%s\",\"rows\":[", all ? "all" : "root");
  bool first = true;
  for (const ReportState::Row* r : order) {
    std::printf(
        "%s{\"path\":%s,\"dos_path\":%s,\"files\":%llu,\"bytes\":%llu,\"allocated\":%llu,"
        "\"slack\":%llu,\"slack_percent\":%.1f,\"clusters\":%llu,\"small_files\":%llu}",
        first ? "" : ",", json_utf8_string(user_path(m, *r)).c_str(),
        json_string(report.given_name ? line_name(r->given) : r->name).c_str(), (unsigned long long)r->files, (unsigned long long)r->bytes,
        (unsigned long long)r->allocated, (unsigned long long)r->slack, double(r->ratio * 100.0f),
        (unsigned long long)r->clusters, (unsigned long long)r->small);
    first = false;
  }
  uint64_t files = 0, bytes = 0;
  for (const ReportState::Row& r : report.rows) {
    files += r.files;
    bytes += r.bytes;
  }
  const double pct =
      report.totalalloc ? double(report.totalslack) / double(report.totalalloc) * 100.0 : 0.0;
  std::printf(
      "],\"totals\":{\"directories\":%llu,\"files\":%llu,\"bytes\":%llu,\"allocated\":%llu,"
      "\"slack\":%llu,\"slack_percent\":%.1f,\"clusters\":%llu,\"small_files\":%llu},"
      "\"cluster_bytes\":%u,\"total_clusters\":%llu,\"free_clusters\":%llu,",
      (unsigned long long)report.rows.size(), (unsigned long long)files, (unsigned long long)bytes,
      (unsigned long long)report.totalalloc, (unsigned long long)report.totalslack, pct,
      (unsigned long long)report.totalclusters, (unsigned long long)report.totalsmall,
      unsigned(figures.clusterbytes), (unsigned long long)figures.total_clusters,
      (unsigned long long)figures.free_clusters);
  print_json_completeness(result);
  std::printf("}\n");
}

}  // namespace

int dirs_command(const host::Options& options) {
  const int drive0 = options.drive0 >= 0 ? options.drive0 : pc::dos::get_default_drive();
  reset_report();
  report.windowless = true;
  report.unlimited = true;
  report.keep_rows = true;
  report.line_by_line = false;
  report.letter = char('A' + drive0);
  char drive_text[4] = {report.letter, ':', 0, 0};

  std::string why;
  if (!measure_drive(drive0, why)) return command_failure(why);
  const pc::dos::Mounted* m = pc::dos::mounted(drive0);
  if (!m) return command_failure(std::string("drive ") + drive_text + " is not mounted");

  // The database, the report and its work file all go to the program's own
  // work directory: nothing is written to the drive.
  std::string self = pc::dos::program_dos_path();
  std::string programdir = self.substr(0, self.rfind('\\') + 1);
  std::snprintf(report.reportpath, sizeof report.reportpath, "%sDRREPORT.TXT", programdir.c_str());
  std::snprintf(report.temppath, sizeof report.temppath, "%sDREXA.TMP", programdir.c_str());
  Database db;
  if (!open_report_work(db, programdir, drive_text, why)) return command_failure(why);
  // The work files go with the run whatever happens; only their failure
  // line matters then.
  auto clean_up = [&] {
    (void)pc::dos::remove(report.reportpath);
    (void)pc::dos::remove(report.temppath);
  };
  auto fail_here = [&](const std::string& failure) {
    (void)rf_close(report.stream);
    db_discard(db);
    clean_up();
    return command_failure(failure);
  };

  run = DirsRun{};
  run.form = options.report_all ? ReportForm::kExact : ReportForm::kSubtree;
  report.names_given = true;
  if (run.form == ReportForm::kExact) report.given_name = &line_name;
  WalkSink sink;
  sink.context = &db;
  sink.record = &dirs_record;
  sink.listing = &dirs_listing;
  sink.entry = &dirs_entry;
  walk_drive(drive0, sink);
  WalkResult result = finish_walk(&db);
  print_skipped_mounts(result);
  if (result.outcome != WalkOutcome::kComplete) {
    // As --report: a ranking that leaves files out would rank wrongly.
    print_unreadable(result);
    if (result.outcome == WalkOutcome::kFailed) return fail_here(result.failure);
    return fail_here("ranking refused: it would leave out " + unreadable_count_text(result));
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

  if (report.namecount > kMaxReportNames) {
    char n[32];
    std::fprintf(stderr,
                 "drexa: %s directories: the report file would stop at 1,024 (\"Maximum "
                 "directories exceeded.\")\n",
                 commafmt64(uint64_t(report.namecount), n));
  }
  if (!report.failure.empty() || !closed || (sort_failed && !report.norows)) {
    clean_up();
    return command_failure(report.failure.empty()
                               ? std::string("the ranking could not be completed")
                               : report.failure);
  }
  if (report.norows) {
    clean_up();
    if (!report.message.empty())
      std::fprintf(stderr, "drexa: %s\n", pc::codepage::printable_cp437(report.message).c_str());
    return 1;
  }
  std::string text;
  const bool have = read_report(text);
  clean_up();
  if (!have)
    return command_failure(std::string("unable to read ") + report.reportpath + ": " +
                           last_dos_error_words());

  if (options.json) {
    print_json(*m, result, options.report_all);
  } else {
    // Line by line: the line ends stay line ends, the CR goes; a line of
    // plain ASCII (nearly every one) is taken as it is.
    std::string out;
    out.reserve(text.size());
    std::string_view rest(text);
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      bool plain =
          std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
      if (plain)
        out.append(line);
      else
        out += pc::codepage::printable_cp437(line);
      out += '\n';
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return command_failure(std::string("cannot write the ranking to standard output: ") +
                           std::strerror(errno));
  return 0;
}

}  // namespace analysis
