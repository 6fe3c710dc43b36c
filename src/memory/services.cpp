/*
 * Turns the result structs of the XMS, DOS and far-heap layers into plain return values and
 * reference parameters. Nothing is remembered between calls: handles, heap pointers and the
 * position of a heap walk stay with the caller. Where a wrapper fails, its result parameters keep
 * their old values, so a caller must test the return value before using them. DOS error codes are
 * dropped, while the XMS wrappers pass the driver's code on.
 */
#include "memory/services.h"

#include <algorithm>

#include "pc/dos/dos.h"
#include "pc/farheap.h"

namespace memory {

// ---- XMS driver ------------------------------------------------------------

int xms_detect() {
  return pc::xms::present() ? 1 : 0;
}

int xms_queryfree(uint16_t& largest_kb, uint16_t& total_kb, uint8_t* error) {
  pc::xms::Result r = pc::xms::query_free();
  // Stored before the success test, so a given error is overwritten on success too.
  if (error) *error = r.bl;
  // A largest block of 0 KB counts as failure, so a full extended memory and a driver error both
  // return 0.
  if (r.ax == 0) return 0;
  largest_kb = r.ax;
  total_kb = r.dx;
  return 1;
}

int xms_allocate(uint16_t kb, uint16_t& handle, uint8_t* error) {
  pc::xms::Result r = pc::xms::allocate(kb);
  if (error) *error = r.bl;
  if (r.ax != 1) return 0;
  handle = r.dx;
  return 1;
}

int xms_free(uint16_t handle) {
  pc::xms::Result r = pc::xms::release(handle);
  // An error code is non-zero as well, so compare with 1, as xmscombine does: a code of 0xAB comes
  // back as 171, which a plain truth test would take for success.
  return r.ax == 1 ? 1 : r.bl;
}

int xms_move(const pc::xms::Move& descriptor, uint8_t* error) {
  // XMS moves need an even length, which is why xmscombine turns a block of 4001 bytes into 4002
  // first.
  pc::xms::Result r = pc::xms::move(descriptor);
  if (error) *error = r.bl;
  return r.ax == 1 ? 1 : 0;
}

// ---- DOS file handles --------------------------------------------------------

int dos_create(const char* name, uint16_t attributes, uint16_t& handle) {
  pc::dos::HandleResult r = pc::dos::create(name, uint8_t(attributes));
  if (r.error != pc::dos::kOk) return 0;
  handle = r.handle;
  return 1;
}

int dos_open(const char* name, uint8_t mode, uint16_t& handle) {
  pc::dos::HandleResult r = pc::dos::open(name, mode);
  if (r.error != pc::dos::kOk) return 0;
  handle = r.handle;
  return 1;
}

int dos_close(uint16_t handle) {
  return pc::dos::close(handle) == pc::dos::kOk ? 1 : 0;
}

uint32_t dos_read(uint16_t handle, pc::FarPtr buffer, uint16_t count) {
  pc::dos::CountResult r = pc::dos::read(handle, pc::mem::at(buffer, count));
  // An error and the end of the file both give 0, and a short count is no error. Callers compare
  // the result with the count they asked for, as diskcombine does.
  return r.error == pc::dos::kOk ? r.count : 0;
}

uint32_t dos_write(uint16_t handle, pc::FarPtr buffer, uint16_t count) {
  pc::dos::CountResult r = pc::dos::write(handle, pc::mem::at(buffer, count));
  return r.error == pc::dos::kOk ? r.count : 0;
}

int dos_delete(const char* name) {
  return pc::dos::remove(name) == pc::dos::kOk ? 1 : 0;
}

int dos_seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
  // The origin comes before the offset in this wrapper but after it in the service.
  pc::dos::SeekResult r = pc::dos::seek(handle, offset, origin);
  // The service answers in DX:AX: a position past 4 GiB fails here, where
  // it is narrowed, and nowhere below.
  if (r.error != pc::dos::kOk || r.position > 0xFFFFFFFFull) return 0;
  position = uint32_t(r.position);
  return 1;
}

int dos_getattributes(const char* name, uint16_t& attributes) {
  pc::dos::CountResult r = pc::dos::get_attributes(name);
  if (r.error != pc::dos::kOk) return 0;
  attributes = uint16_t(r.count);
  return 1;
}

int dos_setattributes(const char* name, uint16_t attributes) {
  // Fails when the file cannot be found, which diskcombine uses as its test for a stale work file.
  return pc::dos::set_attributes(name, uint8_t(attributes)) == pc::dos::kOk ? 1 : 0;
}

int dos_diskfree(uint8_t drive, uint32_t& free_bytes) {
  pc::dos::DiskFree f = pc::dos::get_disk_free(drive);
  // FFFFh sectors per cluster is the DOS answer for an invalid drive.
  if (f.sectors_per_cluster == 0xFFFF) return 0;
  // Held at 4 GB - 1 where a large drive's product would not fit 32 bits.
  uint64_t bytes = uint64_t(f.avail_clusters) * f.sectors_per_cluster * f.bytes_per_sector;
  // 60,000 clusters of 128 sectors of 1024 bytes are 7,864,320,000 bytes and come back as
  // 4,294,967,295.
  free_bytes = uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFull));
  return 1;
}

// ---- far heap ------------------------------------------------------------------

pc::FarPtr farmalloc(uint32_t size) {
  return pc::farheap::allocate(size);
}
pc::FarPtr farcalloc(uint32_t count, uint32_t unit) {
  return pc::farheap::allocate_zeroed(count, unit);
}
pc::FarPtr farrealloc(pc::FarPtr block, uint32_t size) {
  return pc::farheap::resize(block, size);
}
void farfree(pc::FarPtr block) {
  pc::farheap::release(block);
}
int farheapcheck() {
  return pc::farheap::check();
}
uint32_t farcoreleft() {
  return pc::farheap::core_left();
}

int farheapwalk(HeapWalk& step) {
  pc::farheap::WalkEntry e;
  // Only the block pointer goes in: a fresh HeapWalk starts at the beginning of the heap, and the
  // same step must be passed back to move on.
  e.block = step.block;
  switch (pc::farheap::walk(e)) {
    case pc::farheap::WalkStatus::kOk:
      step.block = e.block;
      step.size = e.size;
      step.in_use = e.in_use;
      return 1;
    case pc::farheap::WalkStatus::kEnd:
    case pc::farheap::WalkStatus::kEmpty:
      return 0;
    // Any other status is a fault, kept apart from the end so that measure() can discard its
    // partial sums.
    default:
      return -1;
  }
}

void movedata(pc::FarPtr dest, pc::FarPtr source, uint32_t count) {
  pc::farheap::copy(dest, source, count);
}

}  // namespace memory
