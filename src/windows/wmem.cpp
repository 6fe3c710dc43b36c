// The window system's use of the block table and the virtual memory object.
#include "windows/wmem.h"

#include "memory/blocktable.h"
#include "memory/services.h"
#include "memory/virtual_memory.h"

namespace windows::wm {

// Forwards the window system's block and virtual memory requests to the memory services, each in a
// single call and with no state kept here. The lookups by block handle turn a handle of 0 or less
// into a null or zero result before the block table sees it, so the -1 of a refused or released
// block can be passed to them. Resizing, releasing and the virtual memory calls pass their handle
// on unchecked.
BlockHandle allocz(uint32_t count, uint16_t unit) {
  return memory::allocblockzeroed(count, unit);
}

BlockHandle resize(BlockHandle handle, uint32_t size) {
  return memory::resizeblock(handle, size);
}

int release(BlockHandle& handle) {
  return memory::freeblock(handle);
}

pc::FarPtr address(BlockHandle handle) {
  if (handle <= 0) return pc::FarPtr{};
  return memory::blockaddress(handle);
}

uint32_t size(BlockHandle handle) {
  return handle <= 0 ? 0 : memory::blocksize(handle);
}

uint32_t nodesize(pc::FarPtr address) {
  return memory::heapnodesize(address);
}

int32_t freebytes() {
  return memory::totalfree();
}

bool heapcorrupt() {
  return memory::farheapcheck() < 0;
}

// An empty span gives nullptr as well, so one null test covers both no block and no bytes.
uint8_t* bytes(BlockHandle handle) {
  if (handle <= 0) return nullptr;
  auto span = memory::blockbytes(handle);
  return span.empty() ? nullptr : span.data();
}

VmHandle vm_allocate(uint32_t size) {
  return memory::VM.allocate(size);
}

uint32_t vm_put(VmHandle handle, pc::FarPtr source, uint32_t length) {
  return memory::VM.put(handle, source, length);
}

uint32_t vm_get(VmHandle handle, pc::FarPtr dest, uint32_t length) {
  return memory::VM.get(handle, dest, length);
}

int vm_release(VmHandle handle) {
  return memory::VM.release(handle);
}

void vm_setsecurity(VmHandle handle, int level) {
  memory::VM.setsecurity(handle, level);
}

int vm_issecure(VmHandle handle) {
  return memory::VM.issecure(handle);
}

int vm_haswritten(VmHandle handle) {
  return memory::VM.haswritten(handle);
}

int vm_servertype(VmHandle handle) {
  return memory::VM.servertype(handle);
}

}  // namespace windows::wm
