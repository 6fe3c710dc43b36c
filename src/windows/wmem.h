// The memory services as the window system uses them: blocks of the far-heap
// block table (text buffers, flash pages) and virtual memory handles (saved
// screens). Kept in one place so the window code reads like its callers.
#pragma once

#include <cstdint>

#include "pc/mem.h"
#include "windows/window_record.h"

namespace windows::wm {

BlockHandle allocz(uint32_t count, uint16_t unit);  // zero-filled, -1 when refused
BlockHandle resize(BlockHandle handle, uint32_t size);
int release(BlockHandle& handle);        // 0, or -1; handle becomes -1
pc::FarPtr address(BlockHandle handle);  // null for no block
uint32_t size(BlockHandle handle);       // recorded size
uint32_t nodesize(pc::FarPtr address);   // size of the heap node holding it
int32_t freebytes();                     // all free far memory
bool heapcorrupt();                      // the far-heap consistency check failed
// Direct bytes of a block (nullptr for no block).
uint8_t* bytes(BlockHandle handle);

VmHandle vm_allocate(uint32_t size);  // 0 when no server could
uint32_t vm_put(VmHandle handle, pc::FarPtr source, uint32_t length);
uint32_t vm_get(VmHandle handle, pc::FarPtr dest, uint32_t length);
int vm_release(VmHandle handle);  // 1 on success
void vm_setsecurity(VmHandle handle, int level);
int vm_issecure(VmHandle handle);
int vm_haswritten(VmHandle handle);
int vm_servertype(VmHandle handle);  // 0 XMS, 1 disk, 2 conventional, 3 none

}  // namespace windows::wm
