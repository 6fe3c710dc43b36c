// The windows stack (WINDOWS): taking and releasing window records with their
// far-heap buffers and screen handles, the record defaults and the buffer
// integrity test.
#include <cstdio>
#include <cstring>

#include "frame/settings.h"
#include "windows/input.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace windows {

// Hands out window records from a fixed pool of ten and takes them back, along with the memory
// behind each. ini_wins picks the first record whose allocated flag is clear, takes its heap
// blocks and virtual memory pages, applies the defaults and sets the flag last. free_wins releases
// these and clears the flag last, so the flag marks a record as fully set up. nodesizetest checks
// block sizes of an open record and is also run by free_wins at debug level 6. Heap checks bracket
// both taking and releasing, carrying the caller's location string into the message.
WindowSystem windows_state;
// WINS and W are bound to members of windows_state, so they stay valid only while that object is
// changed in place, as reset_windows does by assignment.
WindowRecord (&WINS)[kWindowStack] = windows_state.WINS;
WindowCounters& W = windows_state.W;
uint8_t helptopic = 0;
uint8_t helpactive = 0;

namespace {

bool heap_bad() {
  return wm::heapcorrupt();
}

void heap_check(const char* module, const char* where, const char* origin) {
  if (heap_bad())
    fatalmsg(
        "Fatal Error : Far heap corrupt.\nModule      : %s\nLocation    : %s\nOrigin      : %s",
        module, where, origin);
}

// Resets layout and interaction state but leaves the block and page handles, the byte counts and
// allocated alone. It writes through tones and delays, so these blocks must exist first. Just
// slots 0 to 2 of the 24 are written; later slots keep what they hold.
void defaults(WindowRecord& r) {
  r.keepbox = 0;
  r.left = r.top = r.right = r.bottom = r.midx = r.midy = 0;
  for (auto& s : r.savedbox) s = 0;
  r.playtones = 0;
  r.ntones = 3;
  static constexpr uint16_t kTones[3] = {400, 800, 1200};
  for (int i = 0; i < 3; ++i) {
    set16(r.tones, i, kTones[i]);
    set16(r.delays, i, 100);
  }
  r.mouseshown = r.overscreen = r.nohelp = 0;
  r.by = 0;
  for (auto& a : r.alen) a = 0;
  r.halfx = r.xleft = r.xright = r.Sizex = r.Sizey = r.bpad = 0;
  r.indblen = r.longestlen = r.pblen = r.eblen = r.indslen = r.titlelen = r.tblen = 0;
  r.lineptr = pc::FarPtr{};
  r.linecount = r.lineoffset = r.nbuttons = r.percellnum = 0;
  r.attr = r.noscan = r.keyinjected = 0;
  r.injectkey = r.injectalt = 0;
  r.choice = 0;
  r.bbufflen = 0;
  r.wordcount = r.codecount = 0;
  for (auto& x : r.wordx) x = 0;
  for (auto& a : r.wordattr) a = 0;
  r.centretitle = 1;
  r.nodetested = 0;
  r.extrasave = 0;
  r.reqx = r.reqy = 0;
  r.typewriter = 0;
  r.useflash = frame::ControlSettings.OPTIMIZEMEMORY ? 0 : 1;
  r.shadow = 1;
  r.showdefault = 0;
  r.escbutton = 0;
}

// Describes one heap block through a member pointer, so that loops can take and release blocks
// without naming each field. Its size is count times unit: bx is 40 x 2 = 80 bytes.
struct BufferSpec {
  BlockHandle WindowRecord::*field;
  uint32_t count;
  uint16_t unit;
  const char* name;
};

// The single buffers of a record, in the order they are taken and freed.
constexpr BufferSpec kBuffers[] = {
    {&WindowRecord::tones, kToneSlots, 2, "tones"},
    {&WindowRecord::delays, kToneSlots, 2, "delays"},
    {&WindowRecord::HLC, 50, 1, "HLC"},
    {&WindowRecord::CLC, kMaxLines, 1, "CLC"},
    {&WindowRecord::bx, kLabelSlots, 2, "bx"},
    {&WindowRecord::TX, 10, 1, "TX"},
    {&WindowRecord::set0, kSpanSlots, 2, "set0"},
    {&WindowRecord::set1, kSpanSlots, 2, "set1"},
    {&WindowRecord::COMMENT, kLocationBytes, 1, "COMMENT"},
    {&WindowRecord::EBUFF, kMaxPrintBuffer, 1, "EBUFF"},
    {&WindowRecord::TBUFF, kMaxPrintBuffer, 1, "TBUFF"},
    {&WindowRecord::module, kModuleBytes, 1, "module"},
};

// Stores at most bytes - 1 characters and cuts the rest, so the zeroed last byte always ends the
// string: 79 characters fit in COMMENT, 31 in module. A block without an address is skipped
// silently.
void copy_location(BlockHandle block, uint32_t bytes, const char* location) {
  char* p = chars(block);
  if (!p) return;
  std::memset(p, 0, bytes);
  std::strncpy(p, location, bytes - 1);
}

}  // namespace

// Meant for a record being set up: it clears allocated, so on an open record free_wins would then
// refuse to release the blocks. Use resetwin to restore defaults on an open one.
void setwindefaults(int index) {
  defaults(WINS[index]);
  WINS[index].allocated = 0;
  ++W.set;
}

void resetwin(int index) {
  defaults(WINS[index]);
}

// Returns the index of the lowest free record, so a closed slot 0 is reused even while slot 1 is
// open. The caller keeps the index and passes it to free_wins. A null location is treated as an
// empty string, because it is formatted and copied below.
int ini_wins(const char* location) {
  if (!location) location = "";
  heap_check("windows:ini_wins", "On entry", location);
  int index = -1;
  for (int i = 0; i < kWindowStack; ++i) {
    if (!WINS[i].allocated) {
      index = i;
      break;
    }
  }
  // With all ten records taken, index is still -1 and must not reach WINS[index]. The user sees
  // the message, presses a key and the program ends with code 5.
  if (index < 0) {
    clearscreen(0x07);
    char text[200];
    snprintf(text, sizeof text,
             "Fatal Error : The windows stack is full.\nPre_error ini_wins, Module : %s\n\n"
             "Press any key to exit...",
             location);
    console_print(text);
    waitkey();
    exit_program(5);
  }
  ++W.Alloc;
  int32_t free_before = wm::freebytes();
  WindowRecord& r = WINS[index];
  // The caller's choice is read from the record before setwindefaults clears it, then put back
  // afterwards. It decides here whether a third page is taken, and in free_wins whether one is
  // released.
  uint8_t extrasave = r.extrasave;
  // These twelve blocks add up to 7198 bytes, 6400 of them in EBUFF and TBUFF.
  for (const BufferSpec& b : kBuffers) {
    r.*b.field = wm::allocz(b.count, b.unit);
    if (r.*b.field < 0)
      fatalmsg("Unable to allocate window memory (%s). %s(ini_wins)", b.name, location);
  }
  r.flashmemory = -1;
  if (!frame::ControlSettings.OPTIMIZEMEMORY) {
    r.flashmemory = wm::allocz(screen.videoinfo.pagesize, 1);
    if (r.flashmemory < 0)
      fatalmsg("Unable to allocate window memory (flashmemory). %s(ini_wins)", location);
  }
  // Labels and words get no block here; -1 marks a slot as empty, which nodesizetest relies on to
  // skip it.
  for (auto& b : r.B1BUFF) b = -1;
  for (auto& b : r.words) b = -1;
  heap_check("windows:ini_wins", "On exit", location);
  uint16_t page = screen.videoinfo.pagesize;
  r.AWINHANDLE = wm::vm_allocate(page);
  if (r.AWINHANDLE == 0)
    fatalmsg("Unable to allocate window memory (AWINHANDLE). %s(ini_wins)", location);
  r.BWINHANDLE = wm::vm_allocate(page);
  if (r.BWINHANDLE == 0)
    fatalmsg("Unable to allocate window memory (BWINHANDLE). %s(ini_wins)", location);
  r.EWINHANDLE = 0;
  if (extrasave) {
    r.EWINHANDLE = wm::vm_allocate(page);
    if (r.EWINHANDLE == 0)
      fatalmsg("Unable to allocate window memory (EWINHANDLE). %s(ini_wins)", location);
  }
  // Level 0 leaves the pages at their initial setting; another level is applied to each page
  // taken.
  if (uint8_t level = frame::ControlSettings.SECURITY) {
    wm::vm_setsecurity(r.AWINHANDLE, level);
    wm::vm_setsecurity(r.BWINHANDLE, level);
    if (r.EWINHANDLE) wm::vm_setsecurity(r.EWINHANDLE, level);
  }
  // Has to follow the block allocation, since the defaults fill tones and delays, and precede the
  // setting of allocated, which it clears.
  setwindefaults(index);
  r.extrasave = extrasave;
  // An empty location string leaves COMMENT all zero.
  copy_location(r.COMMENT, kLocationBytes, location);
  int32_t free_after = wm::freebytes();
  // The drop in free heap bytes since free_before, measured rather than summed from the requested
  // sizes.
  r.bytesalloc = uint32_t(free_before - free_after);
  r.bytesused = r.bytesalloc;
  copy_location(r.module, kModuleBytes, location);
  r.allocated = 1;
  return index;
}

// An index outside 0 to 9 is ignored silently, while a record that is not open brings a warning
// and is left unchanged.
void free_wins(int index) {
  if (index < 0 || index >= kWindowStack) return;
  WindowRecord& r = WINS[index];
  // The exit check prints this text after the record's blocks are released, so it works from a
  // local copy. The extra byte keeps 80 characters terminated.
  char origin[kLocationBytes + 1] = {};
  std::strncpy(origin, location(r), kLocationBytes);
  if (!r.allocated) {
    warnmsg(
        "Internal Warning\nAn attempt has been made to close\na window which has not been opened,\n"
        "or has already been closed.\nThis is only a warning, and will not\naffect the program "
        "preformance.\nPlease report this warning and the\ncircumstances which lead to it.");
    return;
  }
  // Runs with report 0, so a failed size test comes back as 1 and the message is given here. A
  // record that already passed is not tested again.
  if (frame::ControlSettings.debuglevel == 6 && !r.nodetested) {
    if (nodesizetest(index, 0, "free_wins", origin) != 0)
      fatalmsg(
          "Fatal Internal Error: \nAn attempt has been made to free window memory,\n"
          "that has never had memory allocated to it.");
  }
  heap_check("windows:free_wins", "On entry", origin);
  // For blocks that every open record must have: a missing address is fatal. Labels and words are
  // optional and are just skipped when empty.
  auto free_single = [&](BlockHandle& h, const char* name) {
    if (wm::address(h).null()) fatalmsg("Unable to free '%s' from the window stack.", name);
    wm::release(h);
  };
  free_single(r.tones, "tones");
  free_single(r.delays, "delays");
  for (auto& b : r.B1BUFF) {
    if (!wm::address(b).null()) wm::release(b);
    b = -1;
  }
  // Starts at 2 because tones and delays, the first two entries of kBuffers, were released above.
  // Reordering the table's start would release one block twice and miss another.
  for (size_t i = 2; i < std::size(kBuffers); ++i)
    free_single(r.*kBuffers[i].field, kBuffers[i].name);
  for (auto& b : r.words) {
    if (!wm::address(b).null()) wm::release(b);
    b = -1;
  }
  // Whenever one was taken (also if +MEM came on since).
  if (r.flashmemory >= 0) wm::release(r.flashmemory);
  r.flashmemory = -1;
  if (wm::vm_release(r.AWINHANDLE) != 1)
    fatalmsg("Unable to free 'AWINHANDLE' from the window stack.");
  if (wm::vm_release(r.BWINHANDLE) != 1)
    fatalmsg("Unable to free 'BWINHANDLE' from the window stack.");
  if (r.extrasave && wm::vm_release(r.EWINHANDLE) != 1)
    fatalmsg("Unable to free 'EWINHANDLE' from the window stack.");
  r.AWINHANDLE = r.BWINHANDLE = r.EWINHANDLE = 0;
  ++W.Freed;
  heap_check("windows:free_wins", "On exit.", origin);
  r.allocated = 0;
}

// Returns 0 when each block is at least as large as required and 1 otherwise. A nonzero report
// turns a failure into a fatal message, built from origin and source.
int nodesizetest(int index, int report, const char* origin, const char* source) {
  WindowRecord& r = WINS[index];
  if (!r.allocated) {
    if (report)
      fatalmsg(
          "Fatal Internal Error: NULL memory pointer recieved.\nThis window '%s' was never "
          "allocated memory.\nOrigin : %s",
          origin, source);
    return 1;
  }
  // A failure in tones gets the long message with sizes, address and window counters; other blocks
  // are reported by name only.
  auto fail = [&](const char* name, BlockHandle h, uint32_t found, uint32_t required) -> int {
    if (!report) return 1;
    if (std::strcmp(name, "tones") == 0) {
      fatalmsg(
          "Fatal Internal Error: 'tones' failed node size test.\nOrigin : %s\nSource : %s\n"
          "A.Size : %ld\nC.size : %ld\nR.size : %ld\nADDR.  : %p\nWindow : %hd\nHandle : %d\n"
          "W.Alloc: %u\nW.Acces: %u\nW.Scand: %u\nW.Freed: %u\nW.set  : %u",
          origin, source, long(found), long(required), long(wm::size(h)),
          static_cast<void*>(wm::bytes(h)), short(index), int(h), W.Alloc, W.Acces, W.Scand,
          W.Freed, W.set);
    }
    fatalmsg("Fatal Internal Error: '%s' failed node size test.\nOrigin : %s\nSource : %s", name,
             origin, source);
  };
  // A larger block passes, as only found < required fails. A handle without an address counts as 0
  // bytes and so fails.
  auto check = [&](const char* name, BlockHandle h, uint32_t required) -> bool {
    uint32_t found = wm::address(h).null() ? 0 : wm::nodesize(wm::address(h));
    if (found < required) {
      fail(name, h, found, required);
      return false;
    }
    return true;
  };
  if (!check("tones", r.tones, 48) || !check("delays", r.delays, 48)) return 1;
  for (int i = 0; i < kLabelSlots; ++i) {
    if (r.B1BUFF[i] < 0) continue;
    char name[20];
    snprintf(name, sizeof name, "B1BUFF[%hd]", short(i));
    // The size needed is the current text plus its terminator: "Cancel" needs 7 bytes, so a 5-byte
    // block holding it fails.
    if (!check(name, r.B1BUFF[i], uint32_t(std::strlen(text(r.B1BUFF[i])) + 1))) return 1;
  }
  // Sizes in bytes, repeated from kBuffers as count times unit (set0: 100 x 2 = 200). A change to
  // a buffer there has to be made here too.
  static constexpr struct {
    BlockHandle WindowRecord::*field;
    uint32_t size;
    const char* name;
  } kSizes[] = {{&WindowRecord::HLC, 50, "HLC"},         {&WindowRecord::CLC, 50, "CLC"},
                {&WindowRecord::bx, 80, "bx"},           {&WindowRecord::TX, 10, "TX"},
                {&WindowRecord::set0, 200, "set0"},      {&WindowRecord::set1, 200, "set1"},
                {&WindowRecord::COMMENT, 80, "COMMENT"}, {&WindowRecord::EBUFF, 3200, "EBUFF"},
                {&WindowRecord::TBUFF, 3200, "TBUFF"},   {&WindowRecord::module, 32, "module"}};
  for (const auto& s : kSizes) {
    if (!check(s.name, r.*s.field, s.size)) return 1;
  }
  for (int i = 0; i < kMaxWords; ++i) {
    if (r.words[i] < 0) continue;
    char name[20];
    snprintf(name, sizeof name, "words[%hd]", short(i));
    if (!check(name, r.words[i], uint32_t(std::strlen(text(r.words[i])) + 1))) return 1;
  }
  if (!frame::ControlSettings.OPTIMIZEMEMORY &&
      !check("flashmemory", r.flashmemory, screen.videoinfo.pagesize))
    return 1;
  r.nodetested = 1;
  return 0;
}

// Overwrites the handles of open records without releasing what they refer to, so records should
// be freed first. The centre is set last because the assignment zeroes centrex and centrey.
void reset_windows() {
  windows_state = WindowSystem{};
  helptopic = 0;
  helpactive = 0;
  setscreencentre();
}

}  // namespace windows
