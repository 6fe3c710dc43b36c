// Untrusted bytes as a volume that gets written: the directory report's own
// sequence of changes (create the report, write it in pieces, close; reopen
// it and overwrite entries in place; write the sorted copy; delete the
// report; rename the copy) runs through the FAT code as the DOS layer drives
// it. It must end without a crash or a hang, and afterwards the volume was
// either refused as a whole (not one byte changed) or passes the check again,
// with the report reading back as written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_disk.h"
#include "pc/fat/volume.h"

namespace {

using pc::fat::Status;

bool write_file(pc::fat::Volume& vol, const char* path, const std::string& text, size_t piece) {
  pc::fat::Found f;
  if (vol.create_file(path, 0, f) != Status::kOk) return false;
  pc::fat::File file;
  if (vol.open_file(f, file) != Status::kOk) return false;
  pc::fat::Volume::buffer_until_commit(file);
  for (size_t at = 0; at < text.size(); at += piece) {
    size_t n = std::min(piece, text.size() - at);
    uint32_t done = 0;
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()) + at, n);
    if (vol.write(file, uint32_t(at), bytes, done) != Status::kOk || done != n) return false;
  }
  return vol.commit(file) == Status::kOk;
}

std::string read_back(pc::fat::Volume& vol, const char* path) {
  pc::fat::Found f;
  pc::fat::File file;
  if (vol.lookup(path, f) != Status::kOk || vol.open_file(f, file) != Status::kOk) return "?";
  std::string out(file.size(), 0);
  uint32_t done = 0;
  auto span = std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size());
  if (vol.read(file, 0, span, done) != Status::kOk || done != out.size()) return "?";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (8u << 20)) return 0;
  auto disk = std::make_shared<fuzz::MemoryDisk>(data, size);
  std::string error;
  auto vol = pc::fat::Volume::open(disk, error);
  if (!vol) return 0;
  const std::vector<uint8_t> before = disk->bytes();

  // Lines of the unsorted report, then the sorted one.
  const size_t piece = 1 + data[size - 1] % 700;
  std::string report, sorted;
  for (int i = 0; i < 40; ++i) report += std::string(149, char('A' + i % 26)) + "\r\n";
  for (int i = 39; i >= 0; --i) sorted += std::string(149, char('a' + i % 26)) + "\r\n";
  bool ok = write_file(*vol, "\\DRREPORT.TXT", report, piece);
  if (ok) {
    pc::fat::Found f;
    pc::fat::File file;
    ok = vol->lookup("\\DRREPORT.TXT", f) == Status::kOk && vol->open_file(f, file) == Status::kOk;
    const std::string zeros(151, '0');
    for (uint32_t at = 0; ok && at < report.size(); at += 151 * 7) {
      uint32_t done = 0;
      ok = vol->write(file, at,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(zeros.data()), 151),
                      done) == Status::kOk;
    }
  }
  if (ok) ok = write_file(*vol, "\\DREXA.TMP", sorted, piece);
  if (ok) ok = vol->remove_file("\\DRREPORT.TXT") == Status::kOk;
  if (ok) ok = vol->rename("\\DREXA.TMP", "\\DRREPORT.TXT") == Status::kOk;

  if (!vol->write_refusal().empty()) {
    if (disk->bytes() != before) std::abort();  // a refused volume changed
    return 0;
  }
  // Written: the volume, read afresh from its bytes, is still sound (a full
  // disk or a failing sector may have stopped the sequence part-way).
  vol.reset();
  const std::vector<uint8_t> after = disk->bytes();
  auto again_disk = std::make_shared<fuzz::MemoryDisk>(after.data(), after.size());
  auto again = pc::fat::Volume::open(again_disk, error);
  if (!again) std::abort();
  std::string problem = again->check();
  if (!problem.empty()) {
    std::fprintf(stderr, "unsound after writing: %s\n", problem.c_str());
    std::abort();
  }
  if (ok && read_back(*again, "\\DRREPORT.TXT") != sorted) std::abort();
  return 0;
}
