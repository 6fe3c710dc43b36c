// The virtual memory object and its three servers.
#include "memory/virtual_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "memory/services.h"
#include "pc/dos/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video/video.h"
#include "util/console.h"

namespace memory {

VirtualMemory VM;

namespace {

// Server order for each priority (1-6).
constexpr uint8_t kOrder[6][3] = {
    {kXmsServer, kDiskServer, kLowServer},  // 1
    {kXmsServer, kLowServer, kDiskServer},  // 2
    {kDiskServer, kXmsServer, kLowServer},  // 3
    {kDiskServer, kLowServer, kXmsServer},  // 4
    {kLowServer, kXmsServer, kDiskServer},  // 5
    {kLowServer, kDiskServer, kXmsServer},  // 6
};

// An exception of a secure slot: the lines on the console at the cursor, then
// "Press any key..." and a key.
void exception(const char* format, ...) {
  // The console calls go through util, so the text appears wherever the cursor stands, and the
  // caller goes on only after a key.
  va_list args;
  va_start(args, format);
  util::console_vprintf(format, args);
  va_end(args);
  util::console_printf("Press any key...");
  // Left unread, the second half of an extended key would be taken as the answer to the next key
  // wait.
  if (util::console_waitkey() == 0) pc::keyboard::console_read();  // an extended key's scan code
}

bool file_exists(const char* name) {
  uint16_t attributes = 0;
  return dos_getattributes(name, attributes) != 0;
}

// Both put and get come through here with the same start value 0, so their sums can be compared.
// The length counts too: a secure block has to be fetched with the length it was stored with.
uint16_t checksum(const util::Crc16Table& table, pc::FarPtr at, uint32_t length) {
  auto bytes = pc::mem::at(at, length);
  return util::crc16_with(table, bytes.data(), uint32_t(bytes.size()), 0);
}

// Returns null for server field 3. Callers dereference the result without a test because decode
// has already refused such a handle.
SlotFlags* flags_of(VirtualMemory& vm, uint8_t server, uint16_t slot) {
  switch (server) {
    case kXmsServer:
      return &vm.xms.flags[slot];
    case kDiskServer:
      return &vm.disk.flags[slot];
    case kLowServer:
      return &vm.low.flags[slot];
    default:
      return nullptr;
  }
}
SlotFlags* flags_of(VirtualMemory& vm) {
  return flags_of(vm, vm.server, vm.slot);
}

// create gives each server its own copy of one and the same table, so the choice of table does not
// change a checksum.
const util::Crc16Table& table_of(const VirtualMemory& vm, uint8_t server) {
  switch (server) {
    case kXmsServer:
      return vm.xms.crc16table;
    case kDiskServer:
      return vm.disk.crc16table;
    default:
      return vm.low.crc16table;
  }
}

const char* server_name(uint8_t server) {
  switch (server) {
    case kXmsServer:
      return "XMS";
    case kDiskServer:
      return "Disk";
    default:
      return "LOW";
  }
}

// One transfer of the disk server: the slot's swap file opened, checked,
// written from or read into conventional memory, and closed. `op` names the
// operation in the exception texts ("PUT" or "GET").
bool disk_transfer(const char* name, bool marked, bool secure, const char* op, bool writing,
                   pc::FarPtr at, uint16_t length) {
  // An unmarked slot stops here before DOS is asked for anything. The file is opened afresh for
  // each transfer, so it starts at the first byte and no DOS handle stays in use between calls.
  uint16_t fh = 0;
  if (!marked || !dos_open(name, 2, fh)) {
    if (secure) exception("Disk Server Exception (%s) : Unable to open %s\n", op, name);
    return false;
  }
  if (!file_exists(name)) {
    dos_close(fh);
    if (secure) exception("Disk Server Exception (%s) : Unable to access %s\n", op, name);
    return false;
  }
  uint32_t moved = writing ? dos_write(fh, at, length) : dos_read(fh, at, length);
  // A short count is a failure. For a PUT this is where a full disk shows up, because allocatedisk
  // creates the file empty and reserves no space.
  if (moved < length) {
    dos_close(fh);
    if (secure)
      exception("Disk Server Exception (%s) : %s fault...\n", op, writing ? "Write" : "Read");
    return false;
  }
  if (!dos_close(fh)) {
    if (secure) exception("Disk Server Exception (%s) : Closing fault...\n", op);
    return false;
  }
  return true;
}

// Kept outside VM so that reset_virtual_memory, which replaces the whole object, does not lead to
// a second registration of the hook.
bool hook_registered = false;

void exit_hook() {
  destroy_virtual_memory();
}

}  // namespace

// ---- life cycle -----------------------------------------------------------------

void VirtualMemory::create() {
  *this = VirtualMemory{};
  const util::Crc16Table table = util::make_crc16_table(util::kCrc16Polynomial);
  xms.crc16table = table;
  disk.crc16table = table;
  low.crc16table = table;
  // The zeros left by the reset above do not mean free here: these two arrays use FFFFh as the
  // free mark. The LOW server needs no such fill, since a null block pointer is its free mark.
  std::fill(std::begin(xms.xmshandle), std::end(xms.xmshandle), kFreeMark);
  std::fill(std::begin(disk.mark), std::end(disk.mark), kFreeMark);
  disk.counter = 0;
  int drive = pc::dos::get_default_drive();
  // When DOS reports no current drive, 2 stands for C:.
  disk.drive = uint8_t(drive < 0 ? 2 : drive);
  priority = 1;
  forcedserver = 0;
  created = true;
}

void VirtualMemory::destroy() {
  // Makes a second call harmless, as when the exit path has destroyed the object and the exit hook
  // then runs too.
  if (!created) return;
  releaseall();
  std::memset(disk.namebuffer, 0, sizeof disk.namebuffer);
  created = false;
}

void create_virtual_memory() {
  if (!VM.created) VM.create();
  if (!hook_registered) {
    hook_registered = true;
    pc::add_exit_hook(exit_hook);
  }
}

void destroy_virtual_memory() {
  VM.destroy();
}

void reset_virtual_memory() {
  // Records are dropped without a release, so storage still held is no longer reachable through
  // VM. With created false again, a later destroy does nothing.
  VM = VirtualMemory{};
}

// ---- handles ----------------------------------------------------------------------

bool VirtualMemory::decode(VmHandle handle) {
  if (handle == 0) return false;
  // The members are overwritten even when the handle is then refused; only handle 0 leaves them
  // alone. Example: 4005h gives server 1 (Disk) and slot 5, while 4000h gives slot 0 and is
  // refused.
  slot = handle & 0x3FFF;
  server = uint8_t(handle >> 14);
  return server <= kLowServer && slot >= 1 && slot <= kVmLastSlot;
}

int VirtualMemory::servertype(VmHandle handle) {
  // Reads the two top bits without decoding, so slot and server keep their values. 8003h gives 2;
  // a handle with both bits set gives 3, the same answer as handle 0.
  return handle == 0 ? 3 : handle >> 14;
}

int VirtualMemory::issecure(VmHandle handle) {
  // A 0 can therefore mean an unusable handle as well as a slot without the integrity test.
  if (!decode(handle)) return 0;
  return flags_of(*this)->secure;
}

int VirtualMemory::haswritten(VmHandle handle) {
  if (!decode(handle)) return 0;
  return flags_of(*this)->written;
}

void VirtualMemory::setsecurity(VmHandle handle, int flag) {
  if (!decode(handle)) return;
  // Set this before the put: a checksum is recorded only when the slot is secure at that moment,
  // and a later get of a secure slot compares against it.
  flags_of(*this)->secure = flag ? 1 : 0;
}

void VirtualMemory::setpriority(int value) {
  // No range check here. With no server forced, a stored value outside 1-6 makes allocate try
  // nothing and return 0.
  priority = uint8_t(value);
}
void VirtualMemory::forceserver(int value) {
  forcedserver = uint8_t(value);
}

// ---- allocation -------------------------------------------------------------------

VmHandle VirtualMemory::allocate(uint32_t size) {
  // Lets a caller allocate before the start-up call has been made; the exit hook is registered on
  // this way too.
  if (!created) create_virtual_memory();
  const uint8_t forced = forcedserver;  // read once: the critical-error handler may change it
  uint8_t order[3];
  int count = 0;
  // Forced values are one above the server numbers because 0 means no forcing: 2 becomes server 1,
  // Disk. A forced server has no fallback, and a value above 3 leaves the order empty, so allocate
  // returns 0.
  if (forced >= 1 && forced <= 3) {
    order[count++] = uint8_t(forced - 1);
  } else if (forced == 0 && priority >= 1 && priority <= 6) {
    for (uint8_t s : kOrder[priority - 1]) order[count++] = s;
  }
  // The first server that yields a slot wins; a refusal just moves on. With priority 2 the order
  // is XMS, LOW, Disk.
  for (int i = 0; i < count; ++i) {
    int got = 0;
    switch (order[i]) {
      case kXmsServer:
        got = allocatexms(size);
        break;
      case kDiskServer:
        got = allocatedisk(size);
        break;
      case kLowServer:
        got = allocatelow(size);
        break;
    }
    // Slots start at 1, so a good handle is never 0. Disk slot 5 becomes 1 * 4000h + 5 = 4005h,
    // which decode splits again.
    if (got > 0) return VmHandle(order[i] * 0x4000 + got);
  }
  return 0;
}

int VirtualMemory::allocatexms(uint32_t size) {
  if (!xms_detect()) return 0;
  uint16_t largest = 0, total = 0;
  if (!xms_queryfree(largest, total, &xms.error)) return 0;
  xms.largestkb = largest;
  xms.totalkb = total;
  // The request has to be strictly smaller than the largest block, which leaves room for the
  // rounding up to whole KB below.
  if (!(size < uint32_t(largest) * 1024)) return 0;
  int s = 0;
  for (int i = 1; i <= kVmLastSlot && s == 0; ++i)
    if (xms.xmshandle[i] == kFreeMark) s = i;
  if (s == 0) return 0;
  if (!xms_queryfree(largest, total, &xms.error) || xms.error != 0) return 0;
  xms.largestkb = largest;
  xms.totalkb = total;
  if (uint32_t(largest) * 1024 < size) return 0;
  // Always rounds up past the size: 4000 bytes take 3 + 1 = 4 KB, and 4096 bytes take 5 KB. The
  // test that follows keeps the 16-bit cast from cutting the count.
  const uint32_t kb = size / 1024 + 1;
  if (kb > 0xFFFF) return 0;
  uint16_t handle = 0;
  if (!xms_allocate(uint16_t(kb), handle, &xms.error)) return 0;
  // The slot is filled in only after the driver has granted the block, so every refusal above
  // leaves it free.
  xms.xmshandle[s] = handle;
  xms.kilobytes[s] = kb;
  return s;
}

const char* VirtualMemory::nextswapname() {
  for (;;) {
    if (disk.counter == 0xFFFF) return nullptr;  // exhausted for good
    // The counter only goes up, so a name is not handed out twice by one object, even after its
    // file is released. The last usable value is FFFEh; at FFFFh the generator stays exhausted
    // until create or a reset.
    ++disk.counter;
    if (disk.counter == 0xFFFF) return nullptr;
    // The counter is written in hex: 26 gives 1A. Its four digits at most, after the four fixed
    // characters, keep the name within the eight that DOS allows.
    std::snprintf(disk.namebuffer, sizeof disk.namebuffer, "%c:\\VMS\xFE%X.SWP", 'A' + disk.drive,
                  unsigned(disk.counter));
    uint16_t fh = 0;
    // A file left over from another run is skipped, not overwritten.
    if (dos_open(disk.namebuffer, 0, fh)) {  // taken: a file of that name exists
      dos_close(fh);
      continue;
    }
    return disk.namebuffer;
  }
}

int VirtualMemory::allocatedisk(uint32_t size) {
  uint32_t free_bytes = 0;
  if (!dos_diskfree(0, free_bytes)) return 0;
  if (!(size < free_bytes)) return 0;
  int s = 0;
  for (int i = 1; i <= kVmLastSlot && s == 0; ++i)
    if (disk.mark[i] == kFreeMark) s = i;
  if (s == 0) return 0;
  // Swap files start empty, so DOS still counts space promised to earlier blocks as free. Slots
  // below s are all in use, as s is the first free one, so no stale size of a released slot enters
  // the sum.
  uint64_t promised = 0;
  for (int i = 1; i < s; ++i) promised += disk.size[i];
  // The first test keeps the unsigned subtraction from wrapping. With 10000 bytes free and two
  // blocks of 4000 promised, 2000 remain and a request for 3000 is refused.
  if (promised > free_bytes || free_bytes - promised < size) return 0;

  const char* generated = nextswapname();
  if (generated == nullptr) return 0;
  // A copy: a critical error on the way may open windows that allocate too.
  char name[kSwapNameBytes];
  std::snprintf(name, sizeof name, "%s", generated);
  uint16_t fh = 0;
  if (!dos_create(name, 0, fh)) return 0;
  if (!dos_close(fh)) {
    dos_delete(name);
    return 0;
  }
  // Opened again in the mode disk_transfer uses, so a file that cannot be read and written is
  // refused now and not at the first put.
  if (!dos_open(name, 2, fh)) {
    dos_delete(name);
    return 0;
  }
  if (!file_exists(name)) {
    dos_close(fh);
    return 0;
  }
  std::snprintf(disk.filename[s], kSwapNameBytes, "%s", name);
  disk.size[s] = size;
  // The slot's own index marks it as used; put, get and release compare the two before touching
  // the file.
  disk.mark[s] = uint16_t(s);
  if (!dos_close(fh)) {
    // Not recorded after all: the slot stays free and the file goes.
    disk.mark[s] = kFreeMark;
    disk.size[s] = 0;
    disk.filename[s][0] = 0;
    dos_delete(name);
    return 0;
  }
  return s;
}

int VirtualMemory::allocatelow(uint32_t size) {
  // A damaged heap is refused before farmalloc has to walk it.
  if (farheapcheck() < 0) return 0;
  if (!(size < farcoreleft())) return 0;
  // Keeps the size within 16 bits, the width of the transfer length this server compares with it.
  if (size >= kLowLimit) return 0;
  int s = 0;
  for (int i = 1; i <= kVmLastSlot && s == 0; ++i)
    if (low.block[i].null()) s = i;
  if (s == 0) return 0;
  pc::FarPtr p = farmalloc(size);
  if (p.null()) return 0;
  low.block[s] = p;
  low.size[s] = size;
  return s;
}

// ---- transfers ----------------------------------------------------------------------

uint32_t VirtualMemory::put(VmHandle handle, pc::FarPtr source, uint32_t length) {
  if (!decode(handle)) return 0;
  // Kept locally: a critical error during the transfer may open a window,
  // whose screen save decodes a handle of its own.
  const uint16_t slot = this->slot;
  const uint8_t server = this->server;
  // Decode has ruled out a null result. The reference stays tied to this slot even if a nested
  // call changes the members.
  SlotFlags& f = *flags_of(*this, server, slot);
  const bool secure = f.secure != 0;
  const uint16_t low16 = uint16_t(length);
  switch (server) {
    case kXmsServer: {
      // Handle 0 on the source side means conventional memory, with segment and offset packed into
      // the offset field. The target is the start of the slot's XMS block.
      xms.descriptor = pc::xms::Move{length, 0, pc::xms::far_offset(source.seg, source.off),
                                     xms.xmshandle[slot], 0};
      if (!xms_move(xms.descriptor, &xms.error)) {
        if (secure) exception("XMS Server Exception (PUT) : Movement fault...\n");
        return 0;
      }
      break;
    }
    case kDiskServer:
      if (!disk_transfer(disk.filename[slot], disk.mark[slot] == slot, secure, "PUT",
                         true, source, low16))
        return 0;
      break;
    case kLowServer: {
      if (farheapcheck() < 0) {
        if (secure) exception("LOW Server Exception (PUT) : Far heap is corrupted...\n");
        return 0;
      }
      // A transfer longer than the block would run into the next heap node.
      if (low.block[slot].null() || low16 > low.size[slot]) {
        if (secure) exception("LOW Server Exception (PUT) : Invalid handle received...\n");
        return 0;
      }
      movedata(low.block[slot], source, low16);
      break;
    }
  }
  // Taken from the caller's data after the transfer has succeeded, so damage done while storing
  // shows up at the next get.
  if (secure) f.checksum = checksum(table_of(*this, server), source, length);
  // Set last: when the first put fails, the slot still counts as never written.
  f.written = 1;
  return length;
}

uint32_t VirtualMemory::get(VmHandle handle, pc::FarPtr destination, uint32_t length) {
  if (!decode(handle)) return 0;
  const uint16_t slot = this->slot;
  const uint8_t server = this->server;
  SlotFlags& f = *flags_of(*this, server, slot);
  // A slot without data answers with zeros and reports success, without asking its server or
  // checking a sum.
  if (!f.written) {
    auto bytes = pc::mem::at(destination, length);
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    return length;
  }
  const bool secure = f.secure != 0;
  const uint16_t low16 = uint16_t(length);
  switch (server) {
    case kXmsServer: {
      // The put descriptor turned round: the slot's block is the source and handle 0, conventional
      // memory, the target.
      xms.descriptor = pc::xms::Move{length, xms.xmshandle[slot], 0, 0,
                                     pc::xms::far_offset(destination.seg, destination.off)};
      if (!xms_move(xms.descriptor, &xms.error)) {
        if (secure) exception("XMS Server Exception (GET) : Movement fault...\n");
        return 0;
      }
      break;
    }
    case kDiskServer:
      if (!disk_transfer(disk.filename[slot], disk.mark[slot] == slot, secure, "GET",
                         false, destination, low16))
        return 0;
      break;
    case kLowServer: {
      if (farheapcheck() < 0) {
        if (secure) exception("LOW Server Exception (GET) : Far heap is corrupted...\n");
        return 0;
      }
      if (low.block[slot].null() || low16 > low.size[slot]) {
        if (secure) exception("LOW Server Exception (GET) : Invalid handle received...\n");
        return 0;
      }
      movedata(destination, low.block[slot], low16);
      break;
    }
  }
  // The data has already reached the destination when the test runs, so after a 0 the caller must
  // not use what is there.
  if (secure && checksum(table_of(*this, server), destination, length) != f.checksum) {
    exception(
        "%s Server Exception (GET) : Security system intercept...\n"
        "A block movement failed IHO integrity test.\n",
        server_name(server));
    return 0;
  }
  return length;
}

// ---- release ----------------------------------------------------------------------------

int VirtualMemory::release(VmHandle handle) {
  if (handle == 0) return 2;
  // Taken apart here and not by decode, because each kind of bad handle has its own result code.
  this->slot = handle & 0x3FFF;
  this->server = uint8_t(handle >> 14);
  const uint16_t slot = this->slot;
  const uint8_t server = this->server;
  // Tested before the server field, so C041h (slot 65, server 3) gives 3 and C001h gives 4.
  if (slot > kVmLastSlot) return 3;
  if (server == 3) return 4;
  if (slot == 0) return 0;
  switch (server) {
    case kXmsServer: {
      int r = xms_free(xms.xmshandle[slot]);
      // The slot is given up whatever the driver answered; its code goes back to the caller. The
      // other two servers keep the slot when their release fails.
      xms.xmshandle[slot] = kFreeMark;
      xms.kilobytes[slot] = 0;
      xms.flags[slot] = SlotFlags{};
      return r;
    }
    case kDiskServer: {
      const char* name = disk.filename[slot];
      if (disk.mark[slot] != slot || !file_exists(name)) return 0;
      if (!dos_delete(name)) {
        // A read-only swap file (changed behind the program's back) still goes.
        if (!dos_setattributes(name, 0) || !dos_delete(name)) return 0;
      }
      // The mark alone frees the slot; the old name and size stay until the next allocation
      // overwrites them.
      disk.mark[slot] = kFreeMark;
      // Cleared so that the next owner starts unwritten and without the integrity test.
      disk.flags[slot] = SlotFlags{};
      return 1;
    }
    default: {
      // With a damaged heap the block is left in place, since farfree would work on broken links.
      if (low.block[slot].null() || farheapcheck() < 0) return 0;
      farfree(low.block[slot]);
      low.block[slot] = {};
      low.size[slot] = 0;
      low.flags[slot] = SlotFlags{};
      return 1;
    }
  }
}

void VirtualMemory::releaseall() {
  // Results are ignored, so one block that cannot be released does not keep the rest from going.
  // Handles are put together as in allocate.
  for (int i = 1; i <= kVmLastSlot; ++i)
    if (xms.xmshandle[i] != kFreeMark) release(VmHandle(kXmsServer * 0x4000 + i));
  for (int i = 1; i <= kVmLastSlot; ++i)
    if (disk.mark[i] != kFreeMark) release(VmHandle(kDiskServer * 0x4000 + i));
  for (int i = 1; i <= kVmLastSlot; ++i)
    if (!low.block[i].null()) release(VmHandle(kLowServer * 0x4000 + i));
}

}  // namespace memory
