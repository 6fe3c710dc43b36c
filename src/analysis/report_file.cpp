// The report's buffered file stream: one cached window of the file over a DOS
// handle, read and written in place, written back when the window moves, on
// a flush and on close. The report and its database are read entry by entry
// many times over; the window turns that into a few large DOS reads.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/report.h"
#include "pc/dos/dos.h"

namespace analysis {

namespace {

// The first bytes of a file opened for reading are kept apart, so reading the
// database header again does not move the window away from the records.
constexpr uint32_t kHeadBytes = 512;

bool writeback(ReportFile& f) {
  if (f.dirtyto <= f.dirtyfrom) return true;
  uint32_t from = f.dirtyfrom;
  uint32_t at = f.bufstart + from;
  uint32_t n = f.dirtyto - from;
  f.dirtyfrom = f.dirtyto = 0;
  auto s = pc::dos::seek(f.handle, int32_t(at), pc::dos::kSeekSet);
  if (s.error != pc::dos::kOk || s.count != at) {
    f.failed = true;
    return false;
  }
  auto w = pc::dos::write(f.handle, std::span<const uint8_t>(f.buffer.data() + from, n));
  if (w.error != pc::dos::kOk || w.count != n) {
    f.failed = true;
    return false;
  }
  return true;
}

bool fill(ReportFile& f, uint32_t at) {
  if (!writeback(f)) return false;
  f.bufstart = at;
  f.buflen = 0;
  auto s = pc::dos::seek(f.handle, int32_t(at), pc::dos::kSeekSet);
  if (s.error != pc::dos::kOk) return false;
  auto r = pc::dos::read(f.handle, std::span<uint8_t>(f.buffer.data(), f.buffer.size()));
  if (r.error != pc::dos::kOk) return false;
  f.buflen = r.count;
  return true;
}

void start(ReportFile& f, const char* path, uint16_t handle,
           uint32_t window_bytes = kReportBufferBytes) {
  std::snprintf(f.path, sizeof f.path, "%s", path);
  f.handle = handle;
  f.open = true;
  f.failed = false;
  f.buffer.assign(window_bytes, 0);
  f.bufstart = f.buflen = f.dirtyfrom = f.dirtyto = f.pos = f.size = 0;
  f.head.clear();
}

}  // namespace

bool rf_create(ReportFile& f, const char* path) {
  auto h = pc::dos::create(path, 0);
  if (h.error != pc::dos::kOk) return false;
  start(f, path, h.handle);
  return true;
}

bool rf_open(ReportFile& f, const char* path, uint8_t mode, uint32_t window_bytes) {
  auto h = pc::dos::open(path, mode);
  if (h.error != pc::dos::kOk) return false;
  start(f, path, h.handle, window_bytes);
  auto end = pc::dos::seek(h.handle, 0, pc::dos::kSeekEnd);
  f.size = end.error == pc::dos::kOk ? end.count : 0;
  pc::dos::seek(h.handle, 0, pc::dos::kSeekSet);
  if (mode == pc::dos::kOpenRead) {
    f.head.assign(std::min(kHeadBytes, f.size), 0);
    auto r = pc::dos::read(h.handle, std::span<uint8_t>(f.head.data(), f.head.size()));
    if (r.error != pc::dos::kOk || r.count != f.head.size()) f.head.clear();
  }
  return true;
}

bool rf_seek(ReportFile& f, uint32_t position) {
  if (!f.open) return false;
  f.pos = position;
  return true;
}

bool rf_read(ReportFile& f, void* out, uint32_t count) {
  if (!f.open) return false;
  auto* o = static_cast<uint8_t*>(out);
  if (uint64_t(f.pos) + count <= f.head.size() &&
      (f.pos < f.bufstart || f.pos + count > f.bufstart + f.buflen)) {
    std::memcpy(o, f.head.data() + f.pos, count);
    f.pos += count;
    return true;
  }
  while (count > 0) {
    if (f.pos < f.bufstart || f.pos >= f.bufstart + f.buflen) {
      if (!fill(f, f.pos) || f.buflen == 0) return false;
    }
    uint32_t off = f.pos - f.bufstart;
    uint32_t n = std::min(count, f.buflen - off);
    std::memcpy(o, f.buffer.data() + off, n);
    o += n;
    f.pos += n;
    count -= n;
  }
  return true;
}

bool rf_write(ReportFile& f, const void* data, uint32_t count) {
  if (!f.open) return false;
  const auto* d = static_cast<const uint8_t*>(data);
  const uint32_t cap = uint32_t(f.buffer.size());
  while (count > 0) {
    // The window takes the bytes when they start inside it or right at its
    // end and there is room; else it is written back and starts here.
    if (f.pos < f.bufstart || f.pos > f.bufstart + f.buflen || f.pos >= f.bufstart + cap) {
      if (!writeback(f)) return false;
      f.bufstart = f.pos;
      f.buflen = 0;
    }
    uint32_t off = f.pos - f.bufstart;
    uint32_t n = std::min(count, cap - off);
    std::memcpy(f.buffer.data() + off, d, n);
    if (f.dirtyto <= f.dirtyfrom) {
      f.dirtyfrom = off;
      f.dirtyto = off + n;
    } else {
      f.dirtyfrom = std::min(f.dirtyfrom, off);
      f.dirtyto = std::max(f.dirtyto, off + n);
    }
    f.buflen = std::max(f.buflen, off + n);
    d += n;
    f.pos += n;
    count -= n;
    f.size = std::max(f.size, f.pos);
  }
  return true;
}

bool rf_flush(ReportFile& f) {
  if (!f.open) return false;
  return writeback(f);
}

bool rf_close(ReportFile& f) {
  if (!f.open) return true;
  bool ok = writeback(f);
  if (pc::dos::close(f.handle) != pc::dos::kOk) ok = false;
  f.open = false;
  f.buffer.clear();
  f.buffer.shrink_to_fit();
  return ok && !f.failed;
}

}  // namespace analysis
