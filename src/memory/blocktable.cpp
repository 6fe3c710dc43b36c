// The far-heap block table and its compaction. A compaction copies every
// registered block out (to one extended memory block, or to the work file),
// gives all of them back to the heap and allocates and refills them in index
// order, so the heap's free space ends up in one piece above them.
#include "memory/blocktable.h"

#include <algorithm>
#include <cstring>

#include "frame/settings.h"
#include "memory/services.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "windows/screen.h"

namespace memory {

BlockTableState blocks;

namespace {

bool valid_index(BlockHandle h) {
  return h > 0 && h < kBlockTableEntries;
}

// An entry whose block is in the heap (a compaction that failed half way
// leaves the lost entries taken but without an address).
bool holds_block(const BlockEntry& e) {
  return e.used && !e.address.null();
}

bool compaction_off() {
  return frame::ControlSettings.NOCOMBINE != 0;
}

void combine_message(const char* format, uint8_t attr) {
  if (frame::ControlSettings.debuglevel != 1) return;
  windows::printxy(0, 0, attr, format, fragmentation());
  pc::clock::delay_ms(1000);
  windows::printxy(0, 0, attr, "%33s", "");
}

// Runs the compactions a fragmented heap needs; false when both failed.
bool combine_if_fragmented() {
  // A critical error inside a compaction may open a window, which allocates:
  // that allocation never starts a second compaction over half-moved blocks.
  if (compaction_off() || blocks.combining) return true;
  if (totalfree() <= largestfree()) return true;
  blocks.combining = 1;
  bool done = xmscombine() >= 0 || diskcombine() >= 0;
  blocks.combining = 0;
  return done;
}

// After a failure past the point where the blocks were given back: the
// entries from `first` on have no valid contents, so none may keep pointing
// into the heap. They stay taken (their holders still own the index) with no
// address and no size; a block already re-allocated for one of them is freed.
void drop_from(int first, bool free_first) {
  for (int i = first; i < kBlockTableEntries; ++i) {
    BlockEntry& e = blocks.blocktable[i];
    if (!holds_block(e)) continue;
    if (i == first && free_first) farfree(e.address);
    e.address = {};
    e.size = 0;
  }
}

// The work file's clean-up on every way out of the program.
struct CombineFile {
  bool open = false;
  uint16_t handle = 0;
  bool hook = false;
};
CombineFile combinefile;

void remove_combine_file() {
  if (combinefile.open) dos_close(combinefile.handle);
  combinefile.open = false;
  uint16_t attributes = 0;
  if (dos_getattributes(kCombineFile, attributes)) {
    dos_setattributes(kCombineFile, 0);
    dos_delete(kCombineFile);
  }
}

void combine_exit_hook() {
  if (combinefile.open) remove_combine_file();
}

// Ends a disk compaction that failed: the work file holds nothing anyone can
// use any more, so it is closed and deleted.
int disk_fail(int code) {
  remove_combine_file();
  return code;
}

}  // namespace

void reset_blocktable() {
  blocks = BlockTableState{};
}

BlockHandle allocblock(uint32_t size) {
  for (int i = 1; i < kBlockTableEntries; ++i) {
    BlockEntry& e = blocks.blocktable[i];
    if (e.used) continue;
    pc::FarPtr p = farmalloc(size);
    if (p.null()) return kNoBlock;
    e.address = p;
    e.size = size;
    e.used = 1;
    return BlockHandle(i);
  }
  return kNoBlock;
}

BlockHandle allocblockzeroed(uint32_t count, uint16_t unit) {
  for (int i = 1; i < kBlockTableEntries; ++i) {
    BlockEntry& e = blocks.blocktable[i];
    if (e.used) continue;
    pc::FarPtr p = farcalloc(count, unit);
    if (p.null()) return kNoBlock;
    e.address = p;
    e.size = count * unit;
    e.used = 1;
    return BlockHandle(i);
  }
  return kNoBlock;
}

BlockHandle allocblockguarded(uint32_t count, uint16_t unit) {
  if (!combine_if_fragmented()) return kNoBlock;
  return allocblockzeroed(count, unit);
}

BlockHandle resizeblock(BlockHandle handle, uint32_t size) {
  if (!valid_index(handle) || !blocks.blocktable[handle].used) return kNoBlock;
  BlockEntry& e = blocks.blocktable[handle];
  pc::FarPtr p = farrealloc(e.address, size);
  if (p.null()) {
    // The entry no longer holds the block; the old block is given back rather
    // than left allocated where nothing can reach it.
    if (size != 0 && !e.address.null()) farfree(e.address);
    e = BlockEntry{};
    return kNoBlock;
  }
  e.address = p;
  e.size = size;
  if (!combine_if_fragmented()) return kNoBlock;
  return handle;
}

int freeblock(BlockHandle& handle) {
  if (handle == 0 || handle == kNoBlock) return -1;
  if (!valid_index(handle)) return -1;
  BlockEntry& e = blocks.blocktable[handle];
  if (!e.address.null()) farfree(e.address);
  e = BlockEntry{};
  handle = kNoBlock;
  return farheapcheck() < 0 ? -1 : 0;
}

pc::FarPtr blockaddress(BlockHandle handle) {
  return valid_index(handle) ? blocks.blocktable[handle].address : pc::FarPtr{};
}

uint32_t blocksize(BlockHandle handle) {
  return valid_index(handle) ? blocks.blocktable[handle].size : 0;
}

std::span<uint8_t> blockbytes(BlockHandle handle) {
  if (!valid_index(handle) || blocks.blocktable[handle].address.null()) return {};
  return pc::mem::at(blocks.blocktable[handle].address, blocks.blocktable[handle].size);
}

// ---- heap measures -------------------------------------------------------------

namespace {

struct HeapFigures {
  bool ok = false;
  uint32_t largest = 0;
  uint32_t total = 0;
  uint32_t free_blocks = 0;
  uint32_t used_blocks = 0;
};

HeapFigures measure() {
  HeapFigures f;
  if (farheapcheck() < 0) return f;
  uint32_t core = farcoreleft();
  f.largest = core;
  f.total = core;
  HeapWalk step;
  int r;
  while ((r = farheapwalk(step)) == 1) {
    if (step.in_use) {
      ++f.used_blocks;
    } else {
      ++f.free_blocks;
      f.total += step.size;
      f.largest = std::max(f.largest, step.size);
    }
  }
  if (r < 0) return HeapFigures{};
  if (core >= f.total - f.largest) ++f.free_blocks;
  f.ok = true;
  return f;
}

}  // namespace

int32_t largestfree() {
  HeapFigures f = measure();
  return f.ok ? int32_t(f.largest) : -1;
}

int32_t totalfree() {
  HeapFigures f = measure();
  return f.ok ? int32_t(f.total) : -1;
}

int32_t freeblockcount() {
  HeapFigures f = measure();
  return f.ok ? int32_t(f.free_blocks) : -1;
}

int32_t usedblockcount() {
  HeapFigures f = measure();
  return f.ok ? int32_t(f.used_blocks) : -1;
}

double fragmentation() {
  HeapFigures f = measure();
  if (!f.ok) return -1.0;
  // No free space at all, or nothing in the heap: nothing a compaction could join.
  if (f.largest == 0 || f.free_blocks + f.used_blocks == 0) return 0.0;
  double share = double(f.free_blocks) / double(f.free_blocks + f.used_blocks);
  double piece = double(f.largest) / (double(f.total) + double(f.largest));
  return share / piece;
}

uint32_t heapnodesize(pc::FarPtr address) {
  if (farheapcheck() < 0) return 0;
  HeapWalk step;
  while (farheapwalk(step) == 1)
    if (step.block == address) return step.size;
  step = HeapWalk{};
  while (farheapwalk(step) == 1) {
    uint32_t end = uint32_t(step.block.off) + step.size;
    // (An address past the node's end is not in it, though its segment matches.)
    if (step.block.seg == address.seg && end != address.off && end > address.off)
      return end - address.off;
  }
  return 0;
}

// ---- compaction ---------------------------------------------------------------

int xmscombine() {
  if (!(fragmentation() > kCombineThreshold)) return 0;
  if (farheapcheck() < 0) return -1;
  if (!xms_detect()) return -9;
  uint16_t largest_kb = 0, total_kb = 0;
  if (!xms_queryfree(largest_kb, total_kb)) return -2;

  // Sizes counted as the moves will carry them (odd ones rounded up to words).
  uint64_t total = 0;
  for (const BlockEntry& e : blocks.blocktable)
    if (holds_block(e)) total += e.size + (e.size & 1);
  if (total > uint64_t(total_kb) * 1024) return -3;
  uint64_t kb = total / 1024 + 1;
  uint16_t xms = 0;
  if (kb > 0xFFFF || !xms_allocate(uint16_t(kb), xms)) return -4;

  combine_message("Entry XMS Combine %3.4lf", 0x04);

  pc::xms::Move& m = blocks.combinemove;
  uint32_t offset = 0;
  for (BlockEntry& e : blocks.blocktable) {
    if (!holds_block(e)) continue;
    // Moves are whole words: an odd block takes the byte after it along (it
    // lies in the block's own heap node) and is recorded as even from now on.
    if (e.size & 1) ++e.size;
    m = pc::xms::Move{e.size, 0, pc::xms::far_offset(e.address.seg, e.address.off), xms, offset};
    if (!xms_move(m)) {
      xms_free(xms);
      return -5;
    }
    offset += e.size;
  }

  for (const BlockEntry& e : blocks.blocktable)
    if (holds_block(e)) farfree(e.address);

  offset = 0;
  for (int i = 0; i < kBlockTableEntries; ++i) {
    BlockEntry& e = blocks.blocktable[i];
    if (!holds_block(e)) continue;
    pc::FarPtr p = farmalloc(e.size);
    if (p.null()) {
      xms_free(xms);
      drop_from(i, false);
      return -6;
    }
    e.address = p;
    m = pc::xms::Move{e.size, xms, offset, 0, pc::xms::far_offset(p.seg, p.off)};
    if (!xms_move(m)) {
      xms_free(xms);
      drop_from(i, true);
      return -7;
    }
    offset += e.size;
  }

  if (xms_free(xms) != 1) return -8;
  ++blocks.xmscombines;
  combine_message("Exit  XMS Combine %3.4lf", 0x02);
  return 0;
}

int diskcombine() {
  if (!(fragmentation() > kCombineThreshold)) return 0;
  if (farheapcheck() < 0) return -1;
  uint32_t free_bytes = 0;
  if (!dos_diskfree(0, free_bytes)) return -2;
  uint64_t total = 0;
  for (const BlockEntry& e : blocks.blocktable)
    if (holds_block(e)) total += e.size;
  if (total > free_bytes) return -3;

  // A stale work file of an interrupted run goes first, read-only or not.
  if (dos_setattributes(kCombineFile, 0) && !dos_delete(kCombineFile)) return -13;
  uint16_t fh = 0;
  if (!dos_create(kCombineFile, 0, fh)) return -4;
  if (!combinefile.hook) {
    combinefile.hook = true;
    pc::add_exit_hook(combine_exit_hook);
  }
  combinefile.open = true;
  combinefile.handle = fh;
  if (!dos_close(fh)) return disk_fail(-5);
  combinefile.open = false;
  if (!dos_open(kCombineFile, 2, fh)) return disk_fail(-6);
  combinefile.open = true;
  combinefile.handle = fh;

  combine_message("Entry DISK Combine %3.4lf", 0x04);

  // One write per block; a block beyond 64K goes in pieces of 65,535 bytes.
  for (const BlockEntry& e : blocks.blocktable) {
    if (!holds_block(e)) continue;
    for (uint32_t done = 0; done < e.size;) {
      uint16_t piece = uint16_t(std::min<uint32_t>(e.size - done, 0xFFFF));
      pc::FarPtr at = pc::FarPtr::from_linear(e.address.linear() + done);
      if (dos_write(fh, at, piece) != piece) return disk_fail(-7);
      done += piece;
    }
  }
  uint32_t position = 0;
  if (!dos_seek(fh, 0, 0, position)) return disk_fail(-8);

  for (const BlockEntry& e : blocks.blocktable)
    if (holds_block(e)) farfree(e.address);

  for (int i = 0; i < kBlockTableEntries; ++i) {
    BlockEntry& e = blocks.blocktable[i];
    if (!holds_block(e)) continue;
    pc::FarPtr p = farmalloc(e.size);
    if (p.null()) {
      drop_from(i, false);
      return disk_fail(-9);
    }
    e.address = p;
    for (uint32_t done = 0; done < e.size;) {
      uint16_t piece = uint16_t(std::min<uint32_t>(e.size - done, 0xFFFF));
      pc::FarPtr at = pc::FarPtr::from_linear(p.linear() + done);
      if (dos_read(fh, at, piece) != piece) {
        drop_from(i, true);
        return disk_fail(-10);
      }
      done += piece;
    }
  }

  combinefile.open = false;
  if (!dos_close(fh)) return disk_fail(-11);
  if (!dos_delete(kCombineFile)) return disk_fail(-12);
  ++blocks.diskcombines;
  combine_message("Exit  DISK Combine %3.4lf", 0x02);
  return 0;
}

}  // namespace memory
