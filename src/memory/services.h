// The outside services under the memory subsystem: the XMS driver, the DOS
// file-handle functions and the run-time library's far heap, each behind a
// thin wrapper that returns a plain value (1 success / 0 failure, the count or
// the handle the service gives) and never shows anything, so the block table
// and the virtual memory servers hold no register-level code.
//
//   if (memory::xms_detect() && memory::xms_queryfree(largest, total)) ...
//   uint16_t fh;
//   if (memory::dos_open(name, 2, fh) && memory::dos_write(fh, buf, n) == n) ...
#pragma once

#include <cstdint>

#include "pc/mem.h"
#include "pc/xms.h"

namespace memory {

// ---- XMS driver ------------------------------------------------------------

// Detect (INT 2Fh 4300h) and fetch the entry point (4310h); 1 when present.
int xms_detect();
// 08h: largest free block and total free in KB; 0 on failure with the error
// code in error (when given).
int xms_queryfree(uint16_t& largest_kb, uint16_t& total_kb, uint8_t* error = nullptr);
// 09h: 1 with the block handle, 0 on failure.
int xms_allocate(uint16_t kb, uint16_t& handle, uint8_t* error = nullptr);
// 0Ah: 1 on success, else the driver's error code.
int xms_free(uint16_t handle);
// 0Bh: 1 on success, 0 on failure (error code in error when given).
int xms_move(const pc::xms::Move& descriptor, uint8_t* error = nullptr);

// ---- DOS file handles (INT 21h) --------------------------------------------

int dos_create(const char* name, uint16_t attributes, uint16_t& handle);  // 3Ch
int dos_open(const char* name, uint8_t mode, uint16_t& handle);           // 3Dh: 0 read, 2 r/w
int dos_close(uint16_t handle);                                           // 3Eh
uint32_t dos_read(uint16_t handle, pc::FarPtr buffer, uint16_t count);    // 3Fh: bytes read
uint32_t dos_write(uint16_t handle, pc::FarPtr buffer, uint16_t count);   // 40h: bytes written
int dos_delete(const char* name);                                         // 41h
int dos_seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);  // 42h
int dos_getattributes(const char* name, uint16_t& attributes);                      // 4300h
int dos_setattributes(const char* name, uint16_t attributes);                       // 4301h
// 36h (drive: 0 = current, 1 = A:): 1 with the free bytes, 0 for an invalid drive.
int dos_diskfree(uint8_t drive, uint32_t& free_bytes);

// ---- far heap of the run-time library --------------------------------------

pc::FarPtr farmalloc(uint32_t size);
pc::FarPtr farcalloc(uint32_t count, uint32_t unit);
pc::FarPtr farrealloc(pc::FarPtr block, uint32_t size);
void farfree(pc::FarPtr block);
int farheapcheck();  // negative when damaged
uint32_t farcoreleft();
// One step of the walk: 1 for a block (its caller's pointer, node size and
// used flag), 0 at the end of the heap or for an empty heap, -1 on a fault.
struct HeapWalk {
  pc::FarPtr block;
  uint32_t size = 0;
  bool in_use = false;
};
int farheapwalk(HeapWalk& step);
void movedata(pc::FarPtr dest, pc::FarPtr source, uint32_t count);

}  // namespace memory
