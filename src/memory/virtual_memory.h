// The virtual memory object: numbered storage blocks (16-bit handles) that live
// outside the program's data, in extended memory (the XMS Server), in swap
// files in the root of the start drive (the Disk Server) or in the far heap
// (the LOW Server). A caller allocates a block of a size and copies whole
// blocks in (put) and out (get). The priority decides which server is tried
// first; an optional integrity test checks every block that comes back
// against the checksum taken when it was stored.
//
//   memory::create_virtual_memory();                 // start-up, before any window
//   memory::VmHandle h = memory::VM.allocate(4000);
//   if (frame::ControlSettings.SECURITY) memory::VM.setsecurity(h, 1);
//   memory::VM.put(h, pc::FarPtr{0xB800, 0}, 4000);
//   memory::VM.get(h, pc::FarPtr{0xB800, 0}, 4000);
//   memory::VM.release(h);
//   memory::destroy_virtual_memory();                // exit path (also an exit hook)
//
// Handle: server in bits 14-15 (0 XMS, 1 Disk, 2 LOW), slot 1-64 in bits 0-13;
// 0 is no handle.
#pragma once

#include <cstdint>

#include "pc/mem.h"
#include "pc/xms.h"
#include "util/crc.h"

namespace memory {

using VmHandle = uint16_t;
constexpr int kVmSlots = 65;  // slot 0 is never handed out
constexpr int kVmLastSlot = 64;
constexpr int kSwapNameBytes = 80;
constexpr uint16_t kFreeMark = 0xFFFF;
constexpr uint32_t kLowLimit = 0xFFF1;  // LOW requests of this size or more are refused

enum : uint8_t { kXmsServer = 0, kDiskServer = 1, kLowServer = 2 };

struct SlotFlags {
  uint8_t written = 0;
  uint8_t secure = 0;
  uint16_t checksum = 0;
};

struct XmsServer {
  util::Crc16Table crc16table{};
  SlotFlags flags[kVmSlots] = {};
  uint16_t xmshandle[kVmSlots] = {};  // FFFFh: slot free
  uint32_t kilobytes[kVmSlots] = {};
  uint16_t largestkb = 0;  // last free-memory query
  uint16_t totalkb = 0;
  uint8_t error = 0;
  pc::xms::Move descriptor;
};

struct DiskServer {
  util::Crc16Table crc16table{};
  SlotFlags flags[kVmSlots] = {};
  char filename[kVmSlots][kSwapNameBytes] = {};
  uint32_t size[kVmSlots] = {};
  uint16_t mark[kVmSlots] = {};          // FFFFh: slot free, else the index itself
  char namebuffer[kSwapNameBytes] = {};  // the name generator's buffer
  uint16_t counter = 0;
  uint8_t drive = 0;  // the current drive at creation, 0 = A:
};

struct LowServer {
  util::Crc16Table crc16table{};
  SlotFlags flags[kVmSlots] = {};
  pc::FarPtr block[kVmSlots] = {};  // null: slot free
  uint32_t size[kVmSlots] = {};     // bytes allocated (a transfer never runs past them)
};

struct VirtualMemory {
  XmsServer xms;
  DiskServer disk;
  LowServer low;
  uint16_t slot = 0;  // the handle last decoded
  uint8_t server = 0;
  uint8_t priority = 1;      // 1-6
  uint8_t forcedserver = 0;  // 0 by priority, 1 XMS only, 2 Disk only, 3 LOW only
  bool created = false;

  // Creation: every slot free, tables built, counter 0, drive = the current drive.
  void create();
  // Destruction: releaseall, then the name buffer is cleared.
  void destroy();

  VmHandle allocate(uint32_t size);                                        // 0: no server could
  uint32_t put(VmHandle handle, pc::FarPtr source, uint32_t length);       // length or 0
  uint32_t get(VmHandle handle, pc::FarPtr destination, uint32_t length);  // length or 0
  // 1 success; 2 handle 0; 3 slot above 64; 4 server field 3; else the
  // server's failure (0, or the XMS driver's error code).
  int release(VmHandle handle);
  void releaseall();
  void setsecurity(VmHandle handle, int flag);
  void setpriority(int value);
  void forceserver(int value);
  int servertype(VmHandle handle);  // 3 for handle 0
  int issecure(VmHandle handle);    // 0 for handle 0
  int haswritten(VmHandle handle);  // 0 for handle 0

  // Servers one at a time (slot index, 0 when refused).
  int allocatexms(uint32_t size);
  int allocatedisk(uint32_t size);
  int allocatelow(uint32_t size);
  // Next swap-file name into the generator's buffer; nullptr when exhausted.
  const char* nextswapname();
  // Decodes a handle into slot and server; false when unusable.
  bool decode(VmHandle handle);
};

// The program's one object.
extern VirtualMemory VM;

// Creates VM (once; registers an exit hook that shuts it down on every way out).
void create_virtual_memory();
// Releases everything VM holds (swap files deleted) and frees its name buffer.
void destroy_virtual_memory();
// Back to a never-created object without touching any storage (tests).
void reset_virtual_memory();

}  // namespace memory
