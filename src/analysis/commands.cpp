// The command-line slack table: `drexa --table [--json] [--drive L:] PATH...`.
// The same preparation figures, the same walk and the same row arithmetic as
// the general analysis, without windows and without the work database (the
// records go straight into the rows), printed as text or as one JSON object.
#include "analysis/commands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/command_output.h"
#include "analysis/drive_walk.h"
#include "analysis/path_list.h"
#include "analysis/slack_table.h"
#include "pc/codepage.h"
#include "pc/dos/dos.h"
#include "pc/dos/fat_drive.h"
#include "pc/dos/mounted.h"
#include "pc/machine.h"
#include "util/numfmt.h"

namespace analysis {

namespace {

// One line on standard error; what it quotes cannot steer the terminal.
int fail(const char* format, const char* a = "", const char* b = "") {
  int n = std::snprintf(nullptr, 0, format, a, b);
  std::string text(std::size_t(n > 0 ? n : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, a, b);
  std::string line = "drexa: " + pc::codepage::printable_host(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 2;
}

struct TableRun {
  SlackRows rows;
  bool progress = false;
  std::chrono::steady_clock::time_point last{};
  uint32_t calls = 0;
  char letter = 'C';
};
// At file scope because the walk's callbacks get a null context here.
TableRun run;

bool table_record(void*, const PathRecord&, uint64_t size) {
  slack_add_file(run.rows, size);
  return true;
}

void table_progress_line(bool final) {
  // Each number needs its own buffer, since both are formatted before fprintf prints them.
  char files[32], dirs[32];
  // The carriage return makes each line overwrite the one before. The final call also erases the
  // line, so that the table or an error message starts on an empty one.
  std::fprintf(stderr, "\r%c: %s files, %s directories%s", run.letter,
               commafmt64(walk.files, files), commafmt64(walk.directories, dirs),
               final ? "\r\x1b[K" : "");
}

void table_progress() {
  // Looks at the clock only on every 256th call, to keep the walk cheap. Even then, a line appears
  // at most every 100 milliseconds.
  if ((++run.calls & 255) != 0) return;
  auto now = std::chrono::steady_clock::now();
  if (now - run.last < std::chrono::milliseconds(100)) return;
  run.last = now;
  table_progress_line(false);
}

// The most clusters the drive's own FAT type addresses; 0 for a drive that
// is no FAT volume (a host directory), which has no such limit here.
uint64_t own_cluster_limit(char letter) {
  pc::dos::Mounted* m = pc::dos::mounted(letter - 'A');
  pc::fat::Volume* v = m && m->drive ? pc::dos::fat_volume_of(*m->drive) : nullptr;
  if (!v) return 0;
  switch (v->type()) {
    case pc::fat::FatType::kFat12:
      return pc::fat::kMaxClustersFat12;
    case pc::fat::FatType::kFat16:
      return pc::fat::kMaxClustersFat16;
    case pc::fat::FatType::kFat32:
      return pc::fat::kMaxClustersFat32;
  }
  return 0;
}

bool over_drive_limit(const SlackRow& r, uint64_t limit) {
  return limit != 0 && r.clusters > limit;
}

// CP437 text for standard output and error (control bytes as \xNN).
std::string utf8(std::string_view cp437) {
  return pc::codepage::printable_cp437(cp437);
}

void print_text() {
  const DriveFigures& f = figures;
  char a[32], b[32], c[32], d[32];
  std::printf("Drive %c:  cluster size %s bytes, volume serial %04X:%04X\n", run.letter,
              commafmt64(f.clusterbytes, a), unsigned(f.volumeserial >> 16),
              unsigned(f.volumeserial & 0xFFFF));
  std::printf("Clusters: %s total, %s used, %s available\n", commafmt64(f.total_clusters, a),
              commafmt64(f.total_clusters - f.free_clusters, b), commafmt64(f.free_clusters, c));
  std::printf("Disk space: %s bytes total, %s used, %s available\n\n", commafmt64(f.disk_bytes, a),
              commafmt64(f.disk_bytes - f.free_bytes, b), commafmt64(f.free_bytes, c));
  std::printf(
      "  Partition-Clus.      Allocated          Allocated              Slack  Slack     #Files\n");
  std::printf(
      "  Association           Clusters              Bytes              Bytes      %%   <1 "
      "Clus.\n");
  std::printf("  %s\n", std::string(88, '-').c_str());
  // A row is marked against the limit of the drive's own FAT type (the
  // screen's 65,520 is the limit of its time, not of a FAT32 drive).
  const uint64_t limit = own_cluster_limit(run.letter);
  std::string over;
  if (limit) {
    const pc::dos::Mounted* m = pc::dos::mounted(run.letter - 'A');
    over = "  over the " + m->info.fs + " limit of " + commafmt64(limit, a) + " clusters";
  }
  for (int i = 0; i < kSlackRows; ++i) {
    const SlackRow& r = run.rows.row[std::size_t(i)];
    char pct[util::kFixedBufferBytes];
    util::fixedfmt(r.slackratio * 100.0f, 3, 1, pct);
    char mark = i == run.rows.current ? '>' : ' ';
    std::printf("%c %s %14s %18s %18s %6s %10s%s%s\n", mark,
                utf8(kSlackRowSpecs[std::size_t(i)].label).c_str(), commafmt64(r.clusters, a),
                commafmt64(r.allocbytes, b), commafmt64(r.slackbytes, c), pct,
                commafmt64(r.smallfiles, d), i == run.rows.current ? "  current" : "",
                over_drive_limit(r, limit) ? over.c_str() : "");
  }
  std::printf("  %s\n", std::string(88, '-').c_str());
  std::printf("%s files in %s directories, %s bytes.\n", commafmt64(walk.files, a),
              commafmt64(walk.directories, b), commafmt64(walk.bytes, c));
  if (run.rows.current < 0)
    std::printf("The drive's cluster size of %s bytes has no row in the table.\n",
                commafmt64(f.clusterbytes, a));
}

void print_json(const WalkResult& result) {
  const DriveFigures& f = figures;
  std::printf("{");
  print_json_identity(run.letter);
  const uint64_t limit = own_cluster_limit(run.letter);
  std::printf("\"rows\":[");
  for (int i = 0; i < kSlackRows; ++i) {
    const SlackRow& r = run.rows.row[std::size_t(i)];
    std::printf(
        "%s{\"cluster_size\":%u,\"clusters\":%llu,\"allocated_bytes\":%llu,"
        "\"slack_bytes\":%llu,\"slack_percent\":%.1f,\"small_files\":%llu,"
        "\"current\":%s,\"over_limit\":%s,\"over_drive_limit\":%s}",
        i ? "," : "", 1u << kSlackRowSpecs[std::size_t(i)].shift, (unsigned long long)r.clusters,
        (unsigned long long)r.allocbytes, (unsigned long long)r.slackbytes,
        double(r.slackratio * 100.0f), (unsigned long long)r.smallfiles,
        i == run.rows.current ? "true" : "false", over_limit(r) ? "true" : "false",
        over_drive_limit(r, limit) ? "true" : "false");
  }
  std::printf(
      "],\"files\":%llu,\"directories\":%llu,\"bytes\":%llu,\"cluster_bytes\":%u,"
      "\"total_clusters\":%llu,\"free_clusters\":%llu,\"limit_clusters\":%s,",
      (unsigned long long)walk.files, (unsigned long long)walk.directories,
      (unsigned long long)walk.bytes, unsigned(f.clusterbytes),
      (unsigned long long)f.total_clusters, (unsigned long long)f.free_clusters,
      limit ? std::to_string(limit).c_str() : "null");
  print_json_completeness(result);
  std::printf("}\n");
}

}  // namespace

int table_command(const host::Options& options) {
  const int drive0 = options.drive0 >= 0 ? options.drive0 : pc::dos::get_default_drive();
  run = TableRun{};
  run.letter = char('A' + drive0);

  std::string why;
  if (!measure_drive(drive0, why)) return command_failure(why);
  run.progress = pc::stderr_is_terminal();
  run.last = std::chrono::steady_clock::now();
  slack_reset(run.rows, figures.clusterbytes);
  walk_drive(drive0, WalkSink{nullptr, &table_record},
             WalkHooks{nullptr, run.progress ? &table_progress : nullptr, nullptr});
  if (run.progress) table_progress_line(true);

  // The table of what could be read, with every directory that could not
  // named on standard error: a partial result is said to be one.
  WalkResult result = finish_walk(nullptr);
  print_walk_notes(result, "table");
  if (result.outcome == WalkOutcome::kFailed) return command_failure(result.failure);
  slack_add_directories(run.rows, walk.directories);

  if (options.json)
    print_json(result);
  else
    print_text();
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return fail("cannot write the table to standard output: %s", std::strerror(errno));
  return walk_status(result);
}

}  // namespace analysis
