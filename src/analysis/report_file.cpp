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

// A failed call marks the stream failed with its reason; a failed stream
// writes nothing more, so what reached the file is a prefix of what was
// meant and every later close says so.
bool fail(ReportFile& f, pc::dos::Error why) {
  f.failed = true;
  if (f.error == pc::dos::kOk) f.error = why;
  return false;
}

bool writeback(ReportFile& f) {
  if (f.dirtyto <= f.dirtyfrom) return !f.failed;
  if (f.failed) return false;
  uint32_t from = f.dirtyfrom;
  uint64_t at = f.bufstart + from;
  uint32_t n = f.dirtyto - from;
  f.dirtyfrom = f.dirtyto = 0;
  auto s = pc::dos::seek(f.handle, int64_t(at), pc::dos::kSeekSet);
  if (s.error != pc::dos::kOk) return fail(f, s.error);
  if (s.position != at) return fail(f, pc::dos::kSeekError);
  auto w = pc::dos::write(f.handle, std::span<const uint8_t>(f.buffer.data() + from, n));
  if (w.error != pc::dos::kOk) return fail(f, w.error);
  // DOS answers a full disk with a short count and no error.
  if (w.count != n) return fail(f, pc::dos::kHandleDiskFull);
  return true;
}

bool fill(ReportFile& f, uint64_t at) {
  if (!writeback(f)) return false;
  f.bufstart = at;
  f.buflen = 0;
  auto s = pc::dos::seek(f.handle, int64_t(at), pc::dos::kSeekSet);
  if (s.error != pc::dos::kOk) return fail(f, s.error);
  auto r = pc::dos::read(f.handle, std::span<uint8_t>(f.buffer.data(), f.buffer.size()));
  if (r.error != pc::dos::kOk) return fail(f, r.error);
  f.buflen = r.count;
  return true;
}

void start(ReportFile& f, const char* path, uint16_t handle,
           uint32_t window_bytes = kReportBufferBytes) {
  std::snprintf(f.path, sizeof f.path, "%s", path);
  f.handle = handle;
  f.open = true;
  f.failed = false;
  f.error = pc::dos::kOk;
  f.buffer.assign(window_bytes, 0);
  f.bufstart = f.pos = f.size = 0;
  f.buflen = f.dirtyfrom = f.dirtyto = 0;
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
  // The length and the first bytes: a stream that cannot learn them is not
  // opened (its reads would take a failure for the end of the file).
  auto end = pc::dos::seek(h.handle, 0, pc::dos::kSeekEnd);
  pc::dos::Error e = end.error;
  if (e == pc::dos::kOk) {
    f.size = end.position;
    e = pc::dos::seek(h.handle, 0, pc::dos::kSeekSet).error;
  }
  if (e == pc::dos::kOk && mode == pc::dos::kOpenRead) {
    f.head.assign(std::size_t(std::min<uint64_t>(kHeadBytes, f.size)), 0);
    auto r = pc::dos::read(h.handle, std::span<uint8_t>(f.head.data(), f.head.size()));
    if (r.error != pc::dos::kOk || r.count != f.head.size()) f.head.clear();
  }
  if (e != pc::dos::kOk) {
    // The open failed already; the close adds nothing to tell.
    (void)pc::dos::close(h.handle);
    f.open = false;
    return false;
  }
  return true;
}

bool rf_seek(ReportFile& f, uint64_t position) {
  if (!f.open) return false;
  f.pos = position;
  return true;
}

bool rf_read(ReportFile& f, void* out, uint32_t count) {
  if (!f.open) return false;
  auto* o = static_cast<uint8_t*>(out);
  if (f.pos + count <= f.head.size() &&
      (f.pos < f.bufstart || f.pos + count > f.bufstart + f.buflen)) {
    std::memcpy(o, f.head.data() + std::size_t(f.pos), count);
    f.pos += count;
    return true;
  }
  while (count > 0) {
    if (f.pos < f.bufstart || f.pos >= f.bufstart + f.buflen) {
      if (!fill(f, f.pos) || f.buflen == 0) return false;
    }
    uint32_t off = uint32_t(f.pos - f.bufstart);
    uint32_t n = std::min(count, f.buflen - off);
    std::memcpy(o, f.buffer.data() + off, n);
    o += n;
    f.pos += n;
    count -= n;
  }
  return true;
}

bool rf_write(ReportFile& f, const void* data, uint32_t count) {
  if (!f.open || f.failed) return false;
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
    uint32_t off = uint32_t(f.pos - f.bufstart);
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
  if (!f.open) return !f.failed;
  bool ok = writeback(f);
  // The close commits a FAT file's chain and entry: its failure is the write's.
  if (pc::dos::Error e = pc::dos::close(f.handle); e != pc::dos::kOk) ok = fail(f, e);
  f.open = false;
  f.buffer.clear();
  f.buffer.shrink_to_fit();
  return ok && !f.failed;
}

}  // namespace analysis
