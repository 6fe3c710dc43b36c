// The windows stack: ten window records, each holding the layout of one
// window, its interaction state and the far-heap blocks and virtual memory
// handles behind it. A screen function takes a record, sets the flags it
// wants, shows the window and releases the record on every way out:
//
//   int w = windows::ini_wins("INFOS::internaldata");
//   windows::WINS[w].typewriter = 1;
//   windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "Error", "Disk not ready.\x7f");
//   if (windows::WINS[w].choice == 1) ...
//   windows::free_wins(w);
#pragma once

#include <cstdint>

#include "pc/mem.h"

namespace windows {

using BlockHandle = int16_t;  // far-heap block table entry 1-511, -1 for none
using VmHandle = uint16_t;    // virtual memory handle, 0 for none

constexpr int kWindowStack = 10;
constexpr uint8_t kDel = 0x7F;         // line and label delimiter of the markup
constexpr int kMaxPrintBuffer = 3200;  // body format, EBUFF, TBUFF, button list
constexpr int kMaxLines = 50;          // CLC entries
constexpr int kLabelSlots = 40;        // B1BUFF
constexpr int kMaxWords = 50;
constexpr int kSpanSlots = 100;     // set0, set1
constexpr int kLocationBytes = 80;  // COMMENT
constexpr int kModuleBytes = 32;    // module
constexpr int kToneSlots = 24;

struct WindowRecord {
  uint8_t keepbox = 0;
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t midx = 0, midy = 0;
  uint16_t savedbox[4] = {};
  uint16_t playtones = 0;
  uint16_t ntones = 0;
  BlockHandle tones = -1;   // 24 x u16, Hz
  BlockHandle delays = -1;  // 24 x u16, ms
  uint8_t mouseshown = 0;
  uint8_t overscreen = 0;
  uint8_t nohelp = 0;
  BlockHandle B1BUFF[kLabelSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  BlockHandle HLC = -1;  // 50 x u8 hotkey index per button
  BlockHandle CLC = -1;  // 50 x u8 attribute per body line
  BlockHandle bx = -1;   // 40 x u16 button columns
  uint16_t by = 0;
  uint16_t alen[3] = {};
  BlockHandle TX = -1;       // 10 bytes scratch
  BlockHandle set0 = -1;     // 100 x u16 spans
  BlockHandle set1 = -1;     // 100 x u16 end offsets
  BlockHandle COMMENT = -1;  // 80 bytes location string
  uint16_t halfx = 0, xleft = 0, xright = 0;
  uint16_t Sizex = 0, Sizey = 0;
  uint16_t bpad = 0;
  BlockHandle EBUFF = -1;  // 3200 bytes expanded print buffer
  BlockHandle TBUFF = -1;  // 3200 bytes lines with NUL for DEL
  uint16_t indblen = 0;
  uint16_t longestlen = 0;
  uint16_t pblen = 0;
  uint16_t eblen = 0;
  uint16_t indslen = 0;
  uint16_t titlelen = 0;
  uint16_t tblen = 0;
  pc::FarPtr lineptr{};
  uint16_t linecount = 0;
  uint16_t lineoffset = 0;
  uint16_t nbuttons = 0;
  uint16_t percellnum = 0;
  uint8_t attr = 0;
  uint8_t noscan = 0;
  uint8_t keyinjected = 0;
  uint16_t injectkey = 0;
  uint16_t injectalt = 0;
  uint8_t choice = 0;
  uint8_t allocated = 0;
  BlockHandle module = -1;  // 32 bytes location string
  uint16_t bbufflen = 0;
  uint8_t wordcount = 0;
  uint8_t codecount = 0;
  uint8_t wordx[kMaxWords] = {};
  uint8_t wordattr[kMaxWords] = {};
  BlockHandle words[kMaxWords] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  uint8_t centretitle = 1;
  uint8_t nodetested = 0;
  VmHandle AWINHANDLE = 0;
  VmHandle BWINHANDLE = 0;
  VmHandle EWINHANDLE = 0;
  BlockHandle flashmemory = -1;
  uint8_t extrasave = 0;
  uint16_t reqx = 0, reqy = 0;
  uint8_t typewriter = 0;
  uint8_t useflash = 1;
  uint32_t bytesalloc = 0;
  uint32_t bytesused = 0;
  uint8_t shadow = 1;
  uint8_t showdefault = 0;
  uint8_t escbutton = 0;  // the button (1-based) Esc chooses; 0: the highlighted one, as Enter
};

// Counters of the window calls (never reset during a run).
struct WindowCounters {
  uint16_t Alloc = 0;  // ini_wins calls that found a free record
  uint16_t Acces = 0;  // win calls
  uint16_t Scand = 0;  // winscan calls
  uint16_t Freed = 0;  // free_wins releases
  uint16_t set = 0;    // setwindefaults calls
};

// The window system's globals.
struct WindowSystem {
  WindowRecord WINS[kWindowStack];
  WindowCounters W;
  uint8_t lastopen = 0;  // open records reported last by scan_for_open_windows
  bool Stepbox = true;   // frames grow in steps (off with +P / POPUP)
  uint16_t centrex = 0;  // current centre used by win (normally screencentre)
  uint16_t centrey = 0;
};
extern WindowSystem windows_state;

// The records and counters under their own names.
extern WindowRecord (&WINS)[kWindowStack];
extern WindowCounters& W;

// The help page that F1 opens (0-63; every screen sets it) and the flag that
// help is being shown (no " F1-Help " label meanwhile).
extern uint8_t helptopic;
extern uint8_t helpactive;

// Puts the whole window system back to its start state (tests).
void reset_windows();

}  // namespace windows
