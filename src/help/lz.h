// The dictionary decoder and the executable rebuild (module LZD). A compressed file is an 18-byte
// header (16 free bytes, then the CRC-16 of every byte after the header, little-endian) followed by
// a stream of variable-width codes, most significant bit first: 0-255 a byte, 256 end of data, 257
// the width grows by one bit, 258 clear the dictionary (width back to 9, a literal follows), 259 up
// the dictionary entries in the order they were made. The width starts at 9 bits.
//
//   memory::BlockHandle image = memory::allocblockzeroed(kHelpImageBytes, 1);
//   if (help::LZ(frame::paths.helppath, image) != 0) ...   // the window was shown
//
// A stream that names a code not yet made, overflows the dictionary or the
// spelling stack, runs past the end of its file or past the destination is
// refused; nothing is written outside the destination.
#pragma once

#include <cstdint>
#include <span>

#include "memory/blocktable.h"

namespace help {

constexpr uint16_t kLzEnd = 256;
constexpr uint16_t kLzGrow = 257;
constexpr uint16_t kLzClear = 258;
constexpr uint16_t kLzFirstEntry = 259;
constexpr int kLzStartWidth = 9;
constexpr int kLzMaxWidth = 16;
constexpr uint32_t kLzPages = 65;
constexpr uint32_t kLzPageEntries = 256;
constexpr uint32_t kLzEntryBytes = 5;  // prefix (16-bit), suffix, string length (16-bit)
constexpr uint32_t kLzPageBytes = kLzPageEntries * kLzEntryBytes;  // 1,280
constexpr uint32_t kLzLastCode = kLzPages * kLzPageEntries - 1;    // 16,639
constexpr uint32_t kLzStackBytes = 16384;
constexpr uint32_t kLzMaxOutput = 65535;  // the output position is a 16-bit counter
constexpr uint32_t kLzHeaderBytes = 18;
constexpr uint32_t kLzChecksumOffset = 16;

// Reads codes bit by bit from a byte source (next() gives a byte, or -1 at the
// end of the data, which reads as all ones and marks the reader past its end).
struct BitReader {
  int (*next)(void* context) = nullptr;
  void* context = nullptr;
  uint16_t current = 0;
  uint8_t mask = 0x80;
  bool pastend = false;

  uint32_t readcode(int width);
};

// A byte source over memory (tests, tools).
struct MemorySource {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t at = 0;
};
int memory_next(void* context);

enum class LzStatus : uint8_t {
  kOk = 0,
  kUnknownCode,     // a code above the entry about to be made, or a control code as a literal
  kDictionaryFull,  // an entry beyond 16,639
  kStackOverflow,   // a string longer than the spelling stack
  kOutputOverflow,  // more bytes than the destination (or 65,535) holds
  kWidthOverflow,   // the width grew past 16 bits
  kTruncated,       // the stream ran past the end of its data before code 256
  kNoMemory,        // allocateLZmem was not called
};
struct LzResult {
  LzStatus status = LzStatus::kOk;
  uint32_t length = 0;  // bytes written
};

// The decoder's memory: the spelling stack and the 65 dictionary pages, blocks
// of the far-heap block table.
struct LzState {
  memory::BlockHandle stack = memory::kNoBlock;
  memory::BlockHandle dictionary[kLzPages] = {};
  uint8_t failedpart = 0;  // after a failed allocateLZmem: 1 the stack, 2 the dictionary
  LzState();
};
extern LzState lzstate;

// Takes the stack and the dictionary pages (zero-filled); 0 when done, 1 when a
// block could not be had (what was taken is freed again). Shows no window.
int allocateLZmem();
void freeLZmem();

// Decodes one stream into the destination with the memory of allocateLZmem.
LzResult lzdecode(BitReader& in, std::span<uint8_t> destination);

// Decompresses the file into the destination block: 0 done, 1 failed (the
// reason has been shown in a window). Rebuilds crc16table with A001h first.
int LZ(const char* path, memory::BlockHandle destination);

// The executable rebuild: when the program runs from LZ77.OVL, copies that
// whole file to <name>.EXE in the program's directory after asking. 0 the new
// executable was written, 1 stopped or failed (the window was shown; a partly
// written file is deleted; the program file is never touched).
int expandexeorsh();
struct ExpandState {
  char expandedname[80] = {};  // the file written, kept for the rest of the run
};
extern ExpandState expandstate;

// Back to the start state (tests); frees nothing.
void reset_lz();

}  // namespace help
