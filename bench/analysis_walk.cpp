// The analysis walk and the row arithmetic in process, without the process
// start that bench/analysis_table.sh includes:
//   BM_SlackAddFile       one file added to the seven rows
//   BM_TableWalk/image    BuildPathList into the rows over ANALYSIS_WALK_IMAGE
//   BM_TableWalk/host     the same over the host tree ANALYSIS_WALK_TREE
//
//   ANALYSIS_WALK_IMAGE=/tmp/drexa-bench/f32.img ANALYSIS_WALK_TREE=/tmp/drexa-bench/tree \
//     build-bench/bench_analysis_walk
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "analysis/database.h"
#include "analysis/path_list.h"
#include "analysis/slack_table.h"
#include "pc/dos/drive_table.h"

namespace {

// Times the row arithmetic on its own, then as part of a full directory walk. The walk benchmark
// mounts the path from an environment variable as C:, and BuildPathList hands its records to
// to_rows, which adds them to the file-level rows. Header, sink and rows are set up anew before
// each walk, and the directory count is added after it.
void BM_SlackAddFile(benchmark::State& state) {
  analysis::SlackRows rows;
  analysis::slack_reset(rows, 4096);
  uint64_t size = 1;
  for (auto _ : state) {
    analysis::slack_add_file(rows, size);
    // A cheap multiply-and-add varies the sizes: 1 is followed by 369706. The mask on the next
    // line keeps them below 1,048,576.
    size = size * 2862933555777941757ull + 3037000493ull;
    size &= 0xFFFFF;
  }
  benchmark::DoNotOptimize(rows.row[0].clusters);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlackAddFile);

// readlink writes no terminator, so the length comes from its result. If it fails, "." has no
// slash and comes back whole.
std::string self_dir() {
  char buf[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, std::size_t(n)) : ".";
  return p.substr(0, p.rfind('/'));
}

// Shared with to_rows, whose context pointer is null.
analysis::SlackRows rows;

bool to_rows(void*, const analysis::PathRecord&, uint64_t size) {
  analysis::slack_add_file(rows, size);
  return true;
}

void BM_TableWalk(benchmark::State& state, const char* env) {
  const char* path = std::getenv(env);
  std::string error;
  if (!path || !pc::dos::mount_drives({{'C', path, true}}, self_dir(), error)) {
    state.SkipWithError(path ? error.c_str() : "set ANALYSIS_WALK_IMAGE / ANALYSIS_WALK_TREE");
    return;
  }
  uint64_t files = 0;
  for (auto _ : state) {
    analysis::fill_header(analysis::walk.header, "C:", 0, 0);
    analysis::start_walk(analysis::WalkSink{nullptr, &to_rows});
    // Fixed at 4096, whatever cluster size the mounted drive has.
    analysis::slack_reset(rows, 4096);
    analysis::BuildPathList("C:", "*.*");
    analysis::slack_add_directories(rows, analysis::walk.directories);
    files = analysis::walk.files;
  }
  state.counters["files"] = double(files);
  state.SetItemsProcessed(int64_t(state.iterations() * files));
  pc::dos::unmount_all();
}
BENCHMARK_CAPTURE(BM_TableWalk, image, "ANALYSIS_WALK_IMAGE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TableWalk, host, "ANALYSIS_WALK_TREE")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
