// The directory report's sort and builders in the process, on a mounted host
// directory: the sort of 1,024 unsorted entry lines (the most the report
// holds), and the All Dirs. builder over a database of 100,000 records in
// 1,024 directories followed by the sort.
//
//   cmake -B build-bench -DDREXA_BENCH=ON && ninja -C build-bench bench_report_sort
//   build-bench/bench_report_sort
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/path_list.h"
#include "analysis/report.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"

namespace {

namespace fs = std::filesystem;
using analysis::report;

constexpr int kDirectories = 1024;
constexpr int kFiles = 100000;

// Fixture shared by both benchmarks; root stays empty until bench() has begun to build it.
struct Bench {
  fs::path root;
  std::string unsorted;  // header and 1,024 entry lines
  std::string database;  // header and 100,000 records
};

// Builds the fixture on the first call and returns the same object afterwards, a non-empty root
// marking it as built. It also mounts the host directory and sets the cluster size, so a benchmark
// calls it before touching any DOS path.
Bench& bench() {
  static Bench b;
  if (!b.root.empty()) return b;
  // The process id keeps runs going on at the same time out of each other's directories.
  b.root = fs::temp_directory_path() / ("drexa-bench-report-" + std::to_string(::getpid()));
  fs::create_directories(b.root / "c");
  fs::create_directories(b.root / "prog");
  std::string error;
  if (!pc::dos::mount_drives({{0, (b.root / "c").string(), false}}, (b.root / "prog").string(),
                             error)) {
    std::fprintf(stderr, "mount: %s\n", error.c_str());
    std::exit(1);
  }
  analysis::figures.clusterbytes = 4096;
  // A fixed seed gives each run the same data, so timings can be compared.
  std::mt19937 rng(7);
  // Three lines of 79 characters plus CR LF, 243 bytes; BM_SortEntries gives the sort
  // kReportHeaderBytes as the header length, so the two must agree.
  b.unsorted =
      "        Slack   Slack       Allocated       Allocated    #Files                \r\n"
      "        Bytes   %           Clusters        Bytes        <1 Clus.   Directory  \r\n" +
      std::string(79, '-') + "\r\n";
  for (int i = 0; i < kDirectories; ++i) {
    char line[256], name[32];
    std::snprintf(name, sizeof name, "D%04d\\", i);
    uint64_t slack = rng() % 4000000, clusters = 1 + rng() % 100000;
    analysis::format_entry(slack, 0.25f, clusters, clusters * 4096, rng() % 1000, name, line,
                           sizeof line);
    b.unsorted += line;
  }
  analysis::DatabaseHeader h;
  analysis::fill_header(h, "C:", 0, 0);
  b.database.append(reinterpret_cast<const char*>(&h), sizeof h);
  for (int i = 0; i < kFiles; ++i) {
    // Integer division spreads the files evenly and keeps each directory's records adjacent: files
    // 0 to 97 go to D0000, file 98 gives 100352 / 100000 = 1, and file 99999 lands in D1023.
    char path[80];
    std::snprintf(path, sizeof path, "C:\\D%04d\\F%06d.DAT", i * kDirectories / kFiles, i);
    analysis::PathRecord r;
    analysis::split_path(path, r);
    r.size = uint32_t(rng() % 200000);
    b.database.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return b;
}

// True only when create, write and close all succeed and no byte is missing. The close comes
// before the write result is tested, so a failed write does not leave the handle open.
bool dos_write(const char* path, const std::string& bytes) {
  auto h = pc::dos::create(path, 0);
  if (h.error != pc::dos::kOk) return false;
  auto w = pc::dos::write(
      h.handle,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  const bool closed = pc::dos::close(h.handle) == pc::dos::kOk;
  return closed && w.error == pc::dos::kOk && w.count == bytes.size();
}

// The reset comes first so that it cannot undo the fields set after it.
void start_report() {
  analysis::reset_report();
  report.windowless = true;
  report.letter = 'C';
  analysis::report_paths('C', report.reportpath, report.temppath);
}

// The sort alone: 1,024 entries, about a million entry reads.
void BM_SortEntries(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    start_report();
    // No builder runs here, so the lengths the sort works from are set by hand.
    report.headerlength = analysis::kReportHeaderBytes;
    report.entrylength = analysis::kReportEntryBytes;
    // Written anew for each iteration, untimed, or the next sort would start from sorted lines.
    if (!dos_write(report.reportpath, b.unsorted)) state.SkipWithError("write");
    state.ResumeTiming();
    if (analysis::reorder_rpt()) state.SkipWithError("sort failed");
  }
}
BENCHMARK(BM_SortEntries)->Unit(benchmark::kMillisecond);

// All Dirs. over 100,000 records in 1,024 directories, then the sort.
void BM_AllDirsReport(benchmark::State& state) {
  Bench& b = bench();
  // Written once, before timing; each iteration reads the same database.
  if (!dos_write("C:\\DB.$$$", b.database)) state.SkipWithError("database");
  for (auto _ : state) {
    start_report();
    if (!analysis::rf_create(report.stream, report.reportpath)) state.SkipWithError("create");
    analysis::walk_subs_report("C:\\DB.$$$");
    if (!analysis::rf_close(report.stream)) state.SkipWithError("report");
    if (analysis::reorder_rpt()) state.SkipWithError("sort failed");
  }
  // Holds the last iteration's count, as start_report() resets the report each time.
  state.counters["names"] = report.namecount;
}
BENCHMARK(BM_AllDirsReport)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  if (!bench().root.empty()) fs::remove_all(bench().root, ec);
  return 0;
}
