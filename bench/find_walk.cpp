// Find first/next plus size reads over a whole drive, as the analysis walks
// it: every file with mask EFh, every subdirectory with "*." and mask 10h.
//
//   bench_find_walk --walk fat IMAGE     one walk, prints "files dirs bytes"
//   bench_find_walk --walk host DIR      the same over a host directory drive
//   FIND_WALK_IMAGE=... FIND_WALK_TREE=... bench_find_walk   (Google Benchmark)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"

namespace {

struct Totals {
  uint64_t files = 0, dirs = 0, bytes = 0;
};

void walk(const std::string& dir, Totals& t) {
  pc::dos::FindRecord rec;
  std::string files = dir + "\\*.*";
  for (auto e = pc::dos::findfirst(files.c_str(), 0xEF, rec); e == pc::dos::kOk;
       e = pc::dos::findnext(rec)) {
    uint8_t a = rec.attribute();
    if (a == 0x0F || a == 0x08 || a == 0x2F || a == 0x28) continue;
    ++t.files;
    t.bytes += pc::dos::find_true_size(rec);
  }
  std::string subs = dir + "\\*.";
  for (auto e = pc::dos::findfirst(subs.c_str(), 0x10, rec); e == pc::dos::kOk;
       e = pc::dos::findnext(rec)) {
    std::string n = rec.name();
    if (n == "." || n == ".." || !(rec.attribute() & 0x10)) continue;
    ++t.dirs;
    walk(dir + "\\" + n, t);
  }
}

std::string self_dir() {
  char buf[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, std::size_t(n)) : ".";
  return p.substr(0, p.rfind('/'));
}

bool mount(const std::string& path, std::string& error) {
  return pc::dos::mount_drives({{'C', path, true}}, self_dir(), error);
}

void bm_walk(benchmark::State& state, const char* env) {
  const char* path = std::getenv(env);
  std::string error;
  if (!path || !mount(path, error)) {
    state.SkipWithError(path ? error.c_str() : "set FIND_WALK_IMAGE / FIND_WALK_TREE");
    return;
  }
  Totals t;
  for (auto _ : state) {
    // A fresh mount for every walk: no directory or FAT cached from the last.
    state.PauseTiming();
    mount(path, error);
    state.ResumeTiming();
    t = Totals{};
    walk("C:", t);
    benchmark::DoNotOptimize(t.bytes);
  }
  state.counters["files"] = double(t.files);
  state.counters["files/s"] =
      benchmark::Counter(double(t.files), benchmark::Counter::kIsIterationInvariantRate);
  pc::dos::unmount_all();
}

void BM_FatWalk(benchmark::State& s) {
  bm_walk(s, "FIND_WALK_IMAGE");
}
void BM_HostWalk(benchmark::State& s) {
  bm_walk(s, "FIND_WALK_TREE");
}
BENCHMARK(BM_FatWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--walk") == 0) {
    std::string error;
    if (!mount(argv[3], error)) {
      std::fprintf(stderr, "bench_find_walk: %s\n", error.c_str());
      return 2;
    }
    Totals t;
    walk("C:", t);
    std::printf("%llu files, %llu directories, %llu bytes\n", (unsigned long long)t.files,
                (unsigned long long)t.dirs, (unsigned long long)t.bytes);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
