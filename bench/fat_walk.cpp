// Walking a FAT16 volume of 100,000 files (100 directories of 1,000, half of
// them empty, the rest up to 3,000 bytes) that mkfs.fat and mcopy made:
// every raw entry, then every entry plus every file's bytes, then path
// lookups. The image is built once per run in a temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/disk/block_device.h"
#include "pc/fat/volume.h"

namespace {

// Builds the image with outside tools when a benchmark first asks for it, then shares it among all
// three. Each benchmark checks the image's ok flag before it opens a volume. The two walks open a
// new volume for each pass and go through the directories with an explicit stack; the lookups keep
// one volume open throughout.
constexpr int kDirs = 100;
constexpr int kFilesPerDir = 1000;

struct Image {
  std::string dir;
  std::string path;
  bool ok = false;
  // Leaves ok false on an early return. mkdtemp fills in the template in place, so tmpl then holds
  // the real directory name.
  Image() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fat_walk_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    path = dir + "/fat16.img";
    std::string tree = dir + "/tree";
    std::vector<char> bytes(3000, 'x');
    for (int d = 0; d < kDirs; ++d) {
      std::string sub = tree + "/D" + std::to_string(d);
      std::filesystem::create_directories(sub);
      for (int f = 0; f < kFilesPerDir; ++f) {
        std::ofstream out(sub + "/F" + std::to_string(f) + ".DAT", std::ios::binary);
        // Even numbers give empty files. Odd ones give 0 to 2999 bytes: file 1 in directory 0 gets
        // 7919 % 3000 = 1919.
        size_t n = f % 2 ? size_t(f * 7919 + d) % 3000 : 0;
        out.write(bytes.data(), std::streamsize(n));
      }
    }
    // The && chain makes ok depend on every step. Eight sectors of 512 bytes make 4096-byte
    // clusters, so 250M gives about 64,000, within the FAT16 limit, and the files and directories
    // need at most about 50,800 of them. The asterisk stands outside the quotes so that the shell
    // expands it.
    std::string cmd = "truncate -s 250M '" + path + "' && mkfs.fat -F 16 -s 8 '" + path +
                      "' >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + path + "' '" + tree +
                      "'/* ::/ && rm -rf '" + tree + "'";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~Image() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Image& image() {
  // Built on first use and removed at program exit.
  static Image img;
  return img;
}

std::unique_ptr<pc::fat::Volume> open_image() {
  std::string error;
  auto dev = pc::disk::ImageFile::open(image().path, false, error);
  return dev ? pc::fat::Volume::open(dev, error) : nullptr;
}

// Every directory, iteratively; read_files also reads every file to its end.
void walk(pc::fat::Volume& vol, bool read_files, uint64_t& entries, uint64_t& bytes) {
  std::vector<pc::fat::DirId> stack = {pc::fat::kRootDir};
  std::vector<uint8_t> buf(64 * 1024);
  while (!stack.empty()) {
    pc::fat::DirId dir = stack.back();
    stack.pop_back();
    uint32_t index = 0;
    pc::fat::DirEntry e;
    while (vol.next_entry(dir, index, e) == pc::fat::Status::kOk) {
      ++entries;
      pc::fat::Found f;
      f.entry = e;
      f.parent = dir;
      // Stepping before the tests below means that a skipped entry is not fetched again.
      f.index = index++;
      // Following "." or ".." would lead back into directories already walked, without end.
      // Skipped entries still count in entries.
      if (e.is_long_name() || e.is_volume_label() || e.raw[0] == '.') continue;
      if (e.is_directory()) {
        stack.push_back(f.dir_id());
      } else if (read_files) {
        pc::fat::File file;
        if (vol.open_file(f, file) != pc::fat::Status::kOk) continue;
        uint32_t done = 0;
        // A read that yields nothing must end the loop, because off would no longer advance.
        for (uint32_t off = 0; off < file.size(); off += done)
          if (vol.read(file, off, buf, done) != pc::fat::Status::kOk || done == 0) break;
        bytes += file.size();
      } else {
        bytes += e.size();  // the size as find first/next reports it
      }
    }
  }
}

void BM_WalkEntries(benchmark::State& state) {
  if (!image().ok) return state.SkipWithError("could not build the image");
  uint64_t entries = 0, bytes = 0;
  for (auto _ : state) {
    auto vol = open_image();  // a fresh volume: FAT and directories read again
    walk(*vol, false, entries, bytes);
  }
  state.SetItemsProcessed(int64_t(entries));
  // entries adds up over all passes, so the counter divides it to show one walk.
  state.counters["entries"] = double(entries) / double(state.iterations());
}
BENCHMARK(BM_WalkEntries)->Unit(benchmark::kMillisecond);

void BM_WalkAndReadFiles(benchmark::State& state) {
  if (!image().ok) return state.SkipWithError("could not build the image");
  uint64_t entries = 0, bytes = 0;
  for (auto _ : state) {
    auto vol = open_image();
    walk(*vol, true, entries, bytes);
  }
  state.SetItemsProcessed(int64_t(entries));
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_WalkAndReadFiles)->Unit(benchmark::kMillisecond);

void BM_LookupPaths(benchmark::State& state) {
  if (!image().ok) return state.SkipWithError("could not build the image");
  auto vol = open_image();
  int i = 0;
  for (auto _ : state) {
    // 37 shares no factor with 1000, so 1,000 lookups use each file number once before the paths
    // repeat; i = 1 gives D1 and F37.
    int d = i % kDirs, f = (i * 37) % kFilesPerDir;
    pc::fat::Found found;
    std::string p = "\\D" + std::to_string(d) + "\\F" + std::to_string(f) + ".DAT";
    benchmark::DoNotOptimize(vol->lookup(p, found));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupPaths);

}  // namespace

BENCHMARK_MAIN();
