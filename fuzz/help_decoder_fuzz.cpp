// Untrusted bytes as the help file's coded stream: the dictionary decoder must
// end on every input without writing past its destination.
#include <cstdint>
#include <vector>

#include "help/lz.h"
#include "memory/blocktable.h"
#include "pc/farheap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    pc::farheap::reset(512 * 1024);
    memory::reset_blocktable();
    return help::allocateLZmem() == 0;
  }();
  if (!ready) return 0;
  help::MemorySource source{data, uint32_t(size), 0};
  help::BitReader in;
  in.next = help::memory_next;
  in.context = &source;
  std::vector<uint8_t> out(65535);
  help::lzdecode(in, out);
  return 0;
}
