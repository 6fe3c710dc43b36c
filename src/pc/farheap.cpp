// The far heap arena. Node header (4 bytes at the start of each node's first
// paragraph): size in paragraphs (u16), state (used or free), and a check byte
// over both, so a damaged header is found by the check and by the walk.
#include "pc/farheap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/machine.h"

namespace pc::farheap {
namespace {

constexpr uint8_t kUsed = 0xA5;
constexpr uint8_t kFree = 0x5A;
constexpr uint32_t kReservedLow = 0x10000;  // DOS, its tables and the program below the arena

struct HeapState {
  bool initialised = false;
  uint32_t base = 0;  // first node
  uint32_t end = 0;   // end of the arena
  uint32_t top = 0;   // end of the last node
};

HeapState& heap() {
  static HeapState h;
  if (!h.initialised) {
    h.initialised = true;
    reset(machine().farheap_kb * 1024u);
  }
  return h;
}

struct Node {
  uint32_t at = 0;  // linear address of the header
  uint32_t paragraphs = 0;
  uint8_t state = 0;
  uint32_t bytes() const { return paragraphs * kParagraph; }
  uint32_t next() const { return at + bytes(); }
  bool used() const { return state == kUsed; }
};

uint8_t check_byte(uint16_t paragraphs, uint8_t state) {
  return uint8_t(state ^ (paragraphs & 0xFF) ^ (paragraphs >> 8) ^ 0xC3);
}

FarPtr at_linear(uint32_t linear) {
  return FarPtr{uint16_t(linear >> 4), uint16_t(linear & 0xF)};
}

void write_node(uint32_t at, uint32_t paragraphs, uint8_t state) {
  FarPtr p = at_linear(at);
  mem::poke16(p, uint16_t(paragraphs));
  mem::poke8(p + 2, state);
  mem::poke8(p + 3, check_byte(uint16_t(paragraphs), state));
}

// The machine's memory, by linear address.
const uint8_t* memory_bytes() {
  return mem::at(0, 1).data();
}

// Reads the node at a linear address; false when the header is not sound or
// the node runs past the last one. Walks that read node after node pass the
// heap and the memory in.
bool read_node(const HeapState& h, const uint8_t* memory, uint32_t at, Node& n) {
  if (at < h.base || at >= h.top || (at - h.base) % kParagraph != 0) return false;
  // The arena lies below the memory's end, so the header is whole here.
  const uint8_t* header = memory + at;
  uint16_t paragraphs = uint16_t(header[0] | header[1] << 8);
  uint8_t state = header[2];
  if (paragraphs == 0 || (state != kUsed && state != kFree)) return false;
  if (header[3] != check_byte(paragraphs, state)) return false;
  n.at = at;
  n.paragraphs = paragraphs;
  n.state = state;
  return n.next() <= h.top;
}
bool read_node(uint32_t at, Node& n) {
  return read_node(heap(), memory_bytes(), at, n);
}

FarPtr user_pointer(uint32_t at) {
  return FarPtr{uint16_t(at >> 4), uint16_t(kHeaderBytes)};
}

uint32_t paragraphs_for(uint32_t size) {
  return uint32_t((uint64_t(size) + kHeaderBytes + kParagraph - 1) / kParagraph);
}

// Finds the used node whose caller's pointer is p, walking from the bottom
// (so only a real node boundary is accepted); prev gets the node before it.
bool find_used(FarPtr p, Node& found, Node* prev) {
  const HeapState& h = heap();
  uint32_t target = p.linear();
  if (target < kHeaderBytes) return false;
  target -= kHeaderBytes;
  Node before{};
  bool have_before = false;
  const uint8_t* memory = memory_bytes();
  for (uint32_t at = h.base; at < h.top;) {
    Node n;
    if (!read_node(h, memory, at, n)) return false;
    if (n.at == target) {
      if (!n.used()) return false;
      found = n;
      if (prev) *prev = have_before ? before : Node{};
      return true;
    }
    if (n.at > target) return false;
    before = n;
    have_before = true;
    at = n.next();
  }
  return false;
}

// Joins a free node with the free node after it, if any; gives a free node at
// the top back to the never-allocated space.
void settle_free(Node n) {
  HeapState& h = heap();
  Node next;
  if (n.next() < h.top && read_node(n.next(), next) && !next.used()) {
    n.paragraphs += next.paragraphs;
    write_node(n.at, n.paragraphs, kFree);
  }
  if (n.next() == h.top) h.top = n.at;
}

// Splits a used node to keep `keep` paragraphs; the rest becomes free.
void shrink_node(Node& n, uint32_t keep) {
  if (n.paragraphs <= keep) return;
  Node rest{n.at + keep * kParagraph, n.paragraphs - keep, kFree};
  write_node(n.at, keep, n.state);
  write_node(rest.at, rest.paragraphs, kFree);
  n.paragraphs = keep;
  settle_free(rest);
}

}  // namespace

uint32_t arena_start() {
  return heap().base;
}
uint32_t arena_end() {
  return heap().end;
}
uint32_t heap_top() {
  return heap().top;
}

void reset(uint32_t arena_bytes) {
  HeapState& h = heap();
  uint32_t conventional = std::clamp<uint32_t>(machine().conventional_kb * 1024u, 0x20000, 0xA0000);
  arena_bytes &= ~(kParagraph - 1);
  arena_bytes = std::min(arena_bytes, conventional - kReservedLow);
  h.base = conventional - arena_bytes;
  h.end = conventional;
  h.top = h.base;
  auto bytes = mem::at(h.base, arena_bytes);
  std::fill(bytes.begin(), bytes.end(), uint8_t(0));
}

FarPtr allocate(uint32_t size) {
  HeapState& h = heap();
  if (size == 0) return {};
  const uint64_t need = paragraphs_for(size);
  if (need * kParagraph > h.end - h.base || need > 0xFFFF) return {};
  // First fit among the free nodes.
  const uint8_t* memory = memory_bytes();
  for (uint32_t at = h.base; at < h.top;) {
    Node n;
    if (!read_node(h, memory, at, n)) return {};  // a damaged heap hands out nothing
    if (!n.used() && n.paragraphs >= need) {
      n.state = kUsed;
      write_node(n.at, n.paragraphs, kUsed);
      shrink_node(n, uint32_t(need));
      return user_pointer(n.at);
    }
    at = n.next();
  }
  // Then from the never-allocated top.
  if (h.end - h.top < need * kParagraph) return {};
  uint32_t at = h.top;
  h.top += uint32_t(need * kParagraph);
  write_node(at, uint32_t(need), kUsed);
  return user_pointer(at);
}

FarPtr allocate_zeroed(uint32_t count, uint32_t unit) {
  uint64_t bytes = uint64_t(count) * unit;
  if (bytes > 0xFFFFFFFFull) return {};
  FarPtr p = allocate(uint32_t(bytes));
  if (!p.null()) {
    auto span = mem::at(p, bytes);
    std::fill(span.begin(), span.end(), uint8_t(0));
  }
  return p;
}

void release(FarPtr block) {
  if (block.null()) return;
  Node n, prev;
  if (!find_used(block, n, &prev)) return;
  n.state = kFree;
  write_node(n.at, n.paragraphs, kFree);
  if (prev.paragraphs != 0 && !prev.used()) {
    prev.paragraphs += n.paragraphs;
    write_node(prev.at, prev.paragraphs, kFree);
    n = prev;
  }
  settle_free(n);
}

FarPtr resize(FarPtr block, uint32_t size) {
  if (block.null()) return allocate(size);
  if (size == 0) {
    release(block);
    return {};
  }
  HeapState& h = heap();
  Node n;
  if (!find_used(block, n, nullptr)) return {};
  const uint64_t need = paragraphs_for(size);
  if (need > 0xFFFF || need * kParagraph > h.end - h.base) return {};
  if (need <= n.paragraphs) {
    shrink_node(n, uint32_t(need));
    return block;
  }
  // Grow in place into a free neighbour or into the top.
  Node next;
  if (n.next() < h.top && read_node(n.next(), next) && !next.used() &&
      n.paragraphs + next.paragraphs >= need) {
    n.paragraphs += next.paragraphs;
    write_node(n.at, n.paragraphs, kUsed);
    shrink_node(n, uint32_t(need));
    return block;
  }
  if (n.next() == h.top && h.end - n.at >= need * kParagraph) {
    h.top = n.at + uint32_t(need * kParagraph);
    write_node(n.at, uint32_t(need), kUsed);
    return block;
  }
  // Elsewhere: a new block, the contents copied, the old one freed.
  FarPtr moved = allocate(size);
  if (moved.null()) return {};
  copy(moved, block, std::min<uint32_t>(n.bytes() - kHeaderBytes, size));
  release(block);
  return moved;
}

int check() {
  const HeapState& h = heap();
  if (h.top < h.base || h.top > h.end) return kHeapCorrupt;
  if (h.top == h.base) return kHeapEmpty;
  uint32_t at = h.base;
  while (at < h.top) {
    Node n;
    if (!read_node(at, n)) return kHeapCorrupt;
    at = n.next();
  }
  return at == h.top ? kHeapOk : kHeapCorrupt;
}

uint32_t core_left() {
  const HeapState& h = heap();
  return h.end - h.top;
}

WalkStatus walk(WalkEntry& entry) {
  const HeapState& h = heap();
  if (h.top == h.base) return WalkStatus::kEmpty;
  uint32_t at = h.base;
  if (!entry.block.null()) {
    Node current;
    uint32_t p = entry.block.linear();
    if (entry.block.off != kHeaderBytes || p < kHeaderBytes ||
        !read_node(p - kHeaderBytes, current))
      return WalkStatus::kBadPointer;
    at = current.next();
    if (at == h.top) return WalkStatus::kEnd;
  }
  Node n;
  if (!read_node(at, n)) return WalkStatus::kBadNode;
  entry.block = user_pointer(n.at);
  entry.size = n.bytes();
  entry.in_use = n.used();
  return WalkStatus::kOk;
}

void copy(FarPtr dest, FarPtr source, uint32_t size) {
  auto from = mem::at(source, size);
  std::vector<uint8_t> staging(from.begin(), from.end());
  auto to = mem::at(dest, staging.size());
  std::copy_n(staging.begin(), to.size(), to.begin());
}

}  // namespace pc::farheap
