// The memory services on their hot paths: the check value over a 64K block
// (one table lookup per byte), saving and restoring an 80 x 25 screen image
// through each virtual memory server (what every window does twice), and a
// compaction of a fragmented far heap through extended memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "frame/settings.h"
#include "memory/blocktable.h"
#include "memory/virtual_memory.h"
#include "pc/dos/drive_table.h"
#include "pc/farheap.h"
#include "pc/mem.h"
#include "pc/xms.h"
#include "util/crc.h"

namespace {

void BM_Crc16Over64K(benchmark::State& state) {
  auto block = pc::mem::at(0x40000, 65536);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(util::crc16bytes(pc::FarPtr{0x4000, 0}, 0, 65536, 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_Crc16Over64K);

// A machine with C: on a scratch host directory for the Disk server.
struct Machine {
  std::string dir;
  Machine() {
    std::string t = (std::filesystem::temp_directory_path() / "drexa-bench-mem-XXXXXX").string();
    if (mkdtemp(t.data())) dir = t;
    pc::mem::reset();
    pc::farheap::reset(512 * 1024);
    pc::xms::reset(16384);
    frame::reset_settings();
    memory::reset_blocktable();
    memory::reset_virtual_memory();
    std::string error;
    pc::dos::unmount_all();
    pc::dos::mount_drives({pc::dos::MountRequest{'C', dir, false}}, dir, error);
    memory::VM.create();
  }
  ~Machine() {
    memory::destroy_virtual_memory();
    pc::dos::unmount_all();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_ScreenSaveAndRestore(benchmark::State& state) {
  Machine m;
  memory::VM.forceserver(int(state.range(0)));
  memory::VmHandle h = memory::VM.allocate(4000);
  memory::VM.setsecurity(h, 1);  // with the integrity test, as SECURITY 1 runs
  const pc::FarPtr page{0xB800, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(memory::VM.put(h, page, 4000));
    benchmark::DoNotOptimize(memory::VM.get(h, page, 4000));
  }
  state.SetLabel(state.range(0) == 1 ? "XMS" : state.range(0) == 2 ? "Disk" : "LOW");
}
BENCHMARK(BM_ScreenSaveAndRestore)->Arg(1)->Arg(2)->Arg(3);

void BM_XmsCompaction(benchmark::State& state) {
  Machine m;
  for (auto _ : state) {
    state.PauseTiming();
    memory::reset_blocktable();
    pc::farheap::reset(512 * 1024);
    memory::BlockHandle hs[200];
    for (int i = 0; i < 200; ++i) hs[i] = memory::allocblock(500 + 13 * uint32_t(i));
    for (int i = 0; i < 199; i += 2) memory::freeblock(hs[i]);
    state.ResumeTiming();
    benchmark::DoNotOptimize(memory::xmscombine());
  }
}
BENCHMARK(BM_XmsCompaction);

}  // namespace

BENCHMARK_MAIN();
