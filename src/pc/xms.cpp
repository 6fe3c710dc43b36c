// The XMS driver: extended memory as one linear range of kilobytes with
// first-fit placement of blocks, so the largest free block and the total free
// differ as on a real driver once blocks come and go. A block's bytes are host
// memory owned by the driver; handle 0 in a move is conventional memory.
#include "pc/xms.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "pc/machine.h"
#include "pc/mem.h"

namespace pc::xms {
namespace {

struct Block {
  uint32_t start_kb = 0;
  uint32_t kb = 0;
  std::vector<uint8_t> bytes;
};

struct Driver {
  bool initialised = false;
  uint32_t total_kb = 0;
  uint16_t next_handle = 1;
  std::map<uint16_t, Block> blocks;  // by handle
};

Driver& driver() {
  static Driver d;
  if (!d.initialised) {
    d.initialised = true;
    reset(machine().xms_kb);
  }
  return d;
}

Result fail(uint8_t code) {
  return Result{0, 0, code};
}
Result ok(uint16_t dx = 0) {
  return Result{1, dx, 0};
}

// Free gaps between blocks, in address order.
template <typename F>
void for_each_gap(const Driver& d, F f) {
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (const auto& [h, b] : d.blocks) used.push_back({b.start_kb, b.kb});
  std::sort(used.begin(), used.end());
  uint32_t at = 0;
  for (auto [start, kb] : used) {
    if (start > at) f(at, start - at);
    at = std::max(at, start + kb);
  }
  if (d.total_kb > at) f(at, d.total_kb - at);
}

// Bytes a move may touch at an offset: a block's bytes, or conventional memory.
uint8_t* locate(uint16_t handle, uint32_t offset, uint32_t length, bool& bad_handle,
                bool& bad_offset) {
  bad_handle = bad_offset = false;
  if (handle == 0) {
    uint32_t linear = (offset >> 16) * 16 + (offset & 0xFFFF);
    if (uint64_t(linear) + length > mem::kSize) {
      bad_offset = true;
      return nullptr;
    }
    return mem::at(linear, length).data();
  }
  Driver& d = driver();
  auto it = d.blocks.find(handle);
  if (it == d.blocks.end()) {
    bad_handle = true;
    return nullptr;
  }
  Block& b = it->second;
  if (uint64_t(offset) + length > b.bytes.size()) {
    bad_offset = true;
    return nullptr;
  }
  return b.bytes.data() + offset;
}

}  // namespace

void reset(uint32_t total_kb) {
  Driver& d = driver();
  d.total_kb = total_kb;
  d.next_handle = 1;
  d.blocks.clear();
}

bool present() {
  return driver().total_kb != 0;
}

Result query_free() {
  const Driver& d = driver();
  if (d.total_kb == 0) return fail(kNotImplemented);
  uint32_t largest = 0, total = 0;
  for_each_gap(d, [&](uint32_t, uint32_t kb) {
    largest = std::max(largest, kb);
    total += kb;
  });
  if (largest == 0) return Result{0, 0, kAllMemoryAllocated};
  return Result{uint16_t(std::min<uint32_t>(largest, 0xFFFF)),
                uint16_t(std::min<uint32_t>(total, 0xFFFF)), 0};
}

Result allocate(uint16_t kb) {
  Driver& d = driver();
  if (d.total_kb == 0) return fail(kNotImplemented);
  if (d.blocks.size() >= size_t(kHandles)) return fail(kAllHandlesInUse);
  // First gap that holds the block.
  bool found = false;
  uint32_t start = 0;
  for_each_gap(d, [&](uint32_t at, uint32_t size) {
    if (!found && size >= kb) {
      found = true;
      start = at;
    }
  });
  if (!found) return fail(kAllMemoryAllocated);
  // A handle not in use, never 0.
  uint16_t h = d.next_handle;
  while (h == 0 || d.blocks.count(h)) ++h;
  d.next_handle = uint16_t(h + 1);
  Block& b = d.blocks[h];
  b.start_kb = start;
  b.kb = kb;
  b.bytes.assign(size_t(kb) * 1024, 0);
  return ok(h);
}

Result release(uint16_t handle) {
  Driver& d = driver();
  if (d.total_kb == 0) return fail(kNotImplemented);
  auto it = d.blocks.find(handle);
  if (it == d.blocks.end()) return fail(kInvalidHandle);
  d.blocks.erase(it);
  return ok();
}

Result move(const Move& m) {
  if (driver().total_kb == 0) return fail(kNotImplemented);
  if (m.length & 1) return fail(kInvalidLength);
  bool bad_handle, bad_offset;
  uint8_t* src = locate(m.source_handle, m.source_offset, m.length, bad_handle, bad_offset);
  if (bad_handle) return fail(kInvalidSourceHandle);
  if (bad_offset) {
    // An offset inside the block with a length that runs past its end is a
    // length fault; an offset past the end is an offset fault.
    bool inside = m.source_handle != 0 && m.source_offset <= block_bytes(m.source_handle);
    return fail(inside ? kInvalidLength : kInvalidSourceOffset);
  }
  uint8_t* dst = locate(m.dest_handle, m.dest_offset, m.length, bad_handle, bad_offset);
  if (bad_handle) return fail(kInvalidDestHandle);
  if (bad_offset) {
    bool inside = m.dest_handle != 0 && m.dest_offset <= block_bytes(m.dest_handle);
    return fail(inside ? kInvalidLength : kInvalidDestOffset);
  }
  if (m.length) std::memmove(dst, src, m.length);
  return ok();
}

uint32_t block_bytes(uint16_t handle) {
  const Driver& d = driver();
  auto it = d.blocks.find(handle);
  return it == d.blocks.end() ? 0 : uint32_t(it->second.bytes.size());
}

uint8_t* block_data(uint16_t handle) {
  Driver& d = driver();
  auto it = d.blocks.find(handle);
  return it == d.blocks.end() ? nullptr : it->second.bytes.data();
}

}  // namespace pc::xms
