// The dictionary decoder and the loading of a compressed file (module LZD).
#include "help/lz.h"

#include <algorithm>
#include <cstring>

#include "frame/settings.h"
#include "memory/blocktable.h"
#include "pc/dos/dos.h"
#include "util/crc.h"
#include "windows/windows.h"

namespace help {

// The header's `= {}` leaves zeros, and freeLZmem takes a handle of zero or more for a held block,
// so each page must start at kNoBlock.
LzState::LzState() {
  for (auto& d : dictionary) d = memory::kNoBlock;
}
LzState lzstate;

namespace {

// check_file also borrows this buffer for its checksum pass, so that pass has to be over before
// open_source hands the buffer to the bit reader.
constexpr uint32_t kFileBuffer = 32768;

// The open file behind the bit reader, read in large pieces.
struct FileSource {
  uint16_t handle = 0;
  uint32_t length = 0;
  uint32_t at = 0;
  bool ended = false;
  uint8_t buffer[kFileBuffer] = {};
};
FileSource g_file;

// Refills when the buffer is used up, which is also the state open_source sets, so the first call
// reads. A read error counts as the end of data, and `ended` makes it final: later calls return -1
// without another read.
int file_next(void* context) {
  auto& f = *static_cast<FileSource*>(context);
  if (f.at == f.length) {
    if (f.ended) return -1;
    auto r = pc::dos::read(f.handle, std::span<uint8_t>(f.buffer, kFileBuffer));
    f.at = 0;
    f.length = r.error == pc::dos::kOk ? r.count : 0;
    if (f.length == 0) {
      f.ended = true;
      return -1;
    }
  }
  return f.buffer[f.at++];
}

void open_source(uint16_t handle) {
  g_file.handle = handle;
  g_file.length = g_file.at = 0;
  g_file.ended = false;
}

// One dictionary entry inside its page.
struct Entry {
  uint16_t prefix;
  uint8_t suffix;
  uint16_t length;
};

// Views of the dictionary pages for one lzdecode call. A code's high byte picks the page and its
// low byte the entry: code 259 is page 1, entry 3, byte offset 15. Nothing here checks the range;
// lzdecode does that before it calls.
struct Dictionary {
  uint8_t* pages[kLzPages] = {};

  uint8_t* at(uint32_t code) const { return pages[code >> 8] + (code & 0xFF) * kLzEntryBytes; }
  Entry get(uint32_t code) const {
    const uint8_t* p = at(code);
    return Entry{uint16_t(p[0] | (p[1] << 8)), p[2], uint16_t(p[3] | (p[4] << 8))};
  }
  void set(uint32_t code, Entry e) const {
    uint8_t* p = at(code);
    p[0] = uint8_t(e.prefix);
    p[1] = uint8_t(e.prefix >> 8);
    p[2] = e.suffix;
    p[3] = uint8_t(e.length);
    p[4] = uint8_t(e.length >> 8);
  }
  // The length of a code's string (1 for a literal).
  uint32_t length(uint32_t code) const { return code < 256 ? 1 : get(code).length; }
};

}  // namespace

// `mask` and `current` last between calls, because codes straddle bytes: at width 9, code 65 is
// 001000001, so it takes the byte 20h and the top bit of the next one. A mask of 80h means that a
// new byte is due.
uint32_t BitReader::readcode(int width) {
  uint32_t code = 0;
  for (int i = 0; i < width; ++i) {
    if (mask == 0x80) {
      int b = next ? next(context) : -1;
      if (b < 0) {
        pastend = true;
        current = 0xFFFF;
      } else {
        current = uint16_t(b);
      }
    }
    code = (code << 1) | ((current & mask) ? 1u : 0u);
    mask = uint8_t(mask >> 1);
    if (mask == 0) mask = 0x80;
  }
  return code;
}

int memory_next(void* context) {
  auto& m = *static_cast<MemorySource*>(context);
  // The result is an int, so a data byte of 255 stays distinct from the -1 that marks the end.
  return m.at < m.size ? m.data[m.at++] : -1;
}

int allocateLZmem() {
  freeLZmem();
  lzstate.failedpart = 0;
  lzstate.stack = memory::allocblockzeroed(kLzStackBytes, 1);
  if (lzstate.stack < 0) {
    lzstate.failedpart = 1;
    return 1;
  }
  for (auto& page : lzstate.dictionary) {
    page = memory::allocblockzeroed(kLzPageBytes, 1);
    if (page < 0) {
      // The loop stores handles by reference, so the pages taken before the failing one are
      // already in lzstate, where freeLZmem finds them.
      freeLZmem();
      lzstate.failedpart = 2;
      return 1;
    }
  }
  return 0;
}

void freeLZmem() {
  if (lzstate.stack >= 0) memory::freeblock(lzstate.stack);
  for (auto& page : lzstate.dictionary)
    if (page >= 0) memory::freeblock(page);
}

// Each pass of the outer loop is one dictionary lifetime, and a clear code breaks out of the inner
// loop to start the next. Old entries are not erased; resetting `nextentry` puts them out of
// reach. On failure the result still tells how many bytes were written.
LzResult lzdecode(BitReader& in, std::span<uint8_t> destination) {
  LzResult result;
  // No block moves while a stream is decoded: nothing is allocated meanwhile.
  Dictionary dict;
  for (uint32_t i = 0; i < kLzPages; ++i) {
    auto page = memory::blockbytes(lzstate.dictionary[i]);
    if (page.size() < kLzPageBytes) return LzResult{LzStatus::kNoMemory, 0};
    dict.pages[i] = page.data();
  }
  auto stack = memory::blockbytes(lzstate.stack);
  if (stack.size() < kLzStackBytes) return LzResult{LzStatus::kNoMemory, 0};

  const uint32_t limit = uint32_t(std::min<size_t>(destination.size(), kLzMaxOutput));
  uint32_t out = 0;
  auto fail = [&](LzStatus s) { return LzResult{s, out}; };

  for (;;) {
    // A fresh start: width 9, and a literal (or the end) comes first.
    uint32_t nextentry = kLzFirstEntry;
    int width = kLzStartWidth;
    uint32_t code = in.readcode(width);
    // Has to come before any look at the code: past the end the missing bits read as ones, so the
    // value means nothing.
    if (in.pastend) return fail(LzStatus::kTruncated);
    if (code == kLzEnd) return LzResult{LzStatus::kOk, out};
    // No previous string exists yet, so grow and clear codes are refused here as well as
    // dictionary codes.
    if (code > 255) return fail(LzStatus::kUnknownCode);
    if (out >= limit) return fail(LzStatus::kOutputOverflow);
    destination[out++] = uint8_t(code);
    uint32_t previous = code;
    uint8_t first = uint8_t(code);

    for (;;) {
      code = in.readcode(width);
      if (in.pastend) return fail(LzStatus::kTruncated);
      if (code == kLzEnd) return LzResult{LzStatus::kOk, out};
      if (code == kLzClear) break;
      if (code == kLzGrow) {
        if (width >= kLzMaxWidth) return fail(LzStatus::kWidthOverflow);
        ++width;
        // A width change makes no entry and leaves `previous` alone, so the next code still pairs
        // with the string before it.
        continue;
      }
      // Equality is let through: it names the entry that this very step is going to make.
      if (code > nextentry) return fail(LzStatus::kUnknownCode);
      if (nextentry > kLzLastCode) return fail(LzStatus::kDictionaryFull);

      uint32_t prevlength = dict.length(previous);
      if (code < nextentry) {
        // Spell the string backwards on the stack, then write it in order.
        uint32_t n = dict.length(code);
        if (n > kLzStackBytes) return fail(LzStatus::kStackOverflow);
        // `out` never exceeds `limit`, so the subtraction cannot wrap, and the whole string is
        // known to fit before its first byte is written.
        if (n > limit - out) return fail(LzStatus::kOutputOverflow);
        uint32_t sp = 0, c = code;
        // Each entry holds only its last byte and the code of the rest. After codes 65 and 66,
        // entry 259 is (65, 'B', 2), so code 259 stacks 'B' then 'A' and comes out as "AB".
        while (c >= 256) {
          if (sp >= n) return fail(LzStatus::kUnknownCode);  // a damaged chain
          Entry e = dict.get(c);
          stack[sp++] = e.suffix;
          c = e.prefix;
        }
        stack[sp++] = uint8_t(c);
        first = uint8_t(c);
        while (sp > 0) destination[out++] = stack[--sp];
      } else {
        // The entry about to be made: the previous string and its first byte.
        uint32_t n = prevlength + 1;
        if (n > kLzStackBytes) return fail(LzStatus::kStackOverflow);
        if (n > limit - out) return fail(LzStatus::kOutputOverflow);
        uint32_t start = out - prevlength;  // the previous string was written last
        // Codes 65, 259, 256 show the case: 'A' is written, then 259 equals `nextentry`, so the
        // previous "A" is copied and its first byte added, giving "AAA" in all.
        for (uint32_t i = 0; i < prevlength; ++i) destination[out++] = destination[start + i];
        destination[out++] = first;
        first = destination[start];
      }
      // The new entry is the previous string plus the first byte of the current one. Strings over
      // 16,384 bytes were refused above, so the stored length is at most 16,385 and fits 16 bits.
      dict.set(nextentry, Entry{uint16_t(previous), first, uint16_t(prevlength + 1)});
      ++nextentry;
      previous = code;
    }
  }
}

namespace {

constexpr const char* kOk = "  Ok  \x7f@02";

// The error windows of LZ: keepbox, tones and typewriter.
void lz_error(int w, const char* format, const char* argument = nullptr) {
  windows::WINS[w].keepbox = 1;
  windows::WINS[w].playtones = 1;
  windows::WINS[w].typewriter = 1;
  windows::win(w, kOk, 0x4F, 1, "Error", format, argument);
}

constexpr const char kCorrupted[] =
    "The help system records are corrupted.\x7f@4e\x7f"
    "You should never receive this error\x7f"
    "unless the help system is seriously\x7f"
    "damaged. The help system file should\x7f"
    "be reinstalled...\x7f\x7f";

// The checksum pass over the whole file: 0 go on, 1 stop (the window was shown).
int check_file(int w, const char* path) {
  // Reading the header first leaves the file position at byte 18, so the loop covers just the
  // bytes that the stored CRC describes. Each block's result seeds the next.
  auto opened = pc::dos::open(path, pc::dos::kOpenRead);
  if (opened.error != pc::dos::kOk) {
    lz_error(w, "Unable to open help system file for reading.\x7f\x7f%s\x7f@4e", path);
    return 1;
  }
  uint8_t header[kLzHeaderBytes] = {};
  auto head = pc::dos::read(opened.handle, std::span<uint8_t>(header, kLzHeaderBytes));
  uint32_t got = head.error == pc::dos::kOk ? head.count : 0;
  uint16_t stored = uint16_t(header[kLzChecksumOffset] | (header[kLzChecksumOffset + 1] << 8));
  uint16_t computed = 0;
  for (;;) {
    auto r = pc::dos::read(opened.handle, std::span<uint8_t>(g_file.buffer, kFileBuffer));
    if (r.error != pc::dos::kOk || r.count == 0) break;
    computed = util::crc16bytes(g_file.buffer, 0, r.count, computed);
  }
  (void)pc::dos::close(opened.handle);  // read only: nothing to commit
  // A short header fails even if the sums agree. A file of 18 zero bytes passes, since both sums
  // are 0, and is then refused by lzdecode as truncated.
  if (got == kLzHeaderBytes && stored == computed) return 0;

  if (frame::ControlSettings.debuglevel == 5) {
    windows::WINS[w].keepbox = 1;
    windows::WINS[w].playtones = 1;
    windows::WINS[w].typewriter = 1;
    windows::win(w,
                 " Return \x7f@01"
                 "Continue\x7f@00",
                 0x4F, 1, "(DEBUG-5) Error",
                 "The help system records are corrupted.\x7f@4e\x7f"
                 "UCH.CRC : %06X\x7f"
                 "CRC     : %06X\x7f",
                 unsigned(stored), unsigned(computed));
    // At this debug level the user may go on despite the mismatch: any choice but 1 lets LZ decode
    // the file.
    return windows::WINS[w].choice == 1 ? 1 : 0;
  }
  lz_error(w, kCorrupted);
  return 1;
}

}  // namespace

// Checks the whole file first, then opens it again and decodes it. Every exit after ini_wins gives
// the window slot back with free_wins, and every exit after the second open closes the handle.
int LZ(const char* path, memory::BlockHandle destination) {
  int w = windows::ini_wins("LZD::LZ");
  util::buildcrc16table(util::kCrc16Polynomial);

  if (check_file(w, path) != 0) {
    windows::free_wins(w);
    return 1;
  }

  auto opened = pc::dos::open(path, pc::dos::kOpenRead);
  if (opened.error != pc::dos::kOk) {
    lz_error(w, "Unable to open input BIT file:\x7f%s\x7f@4e", path);
    windows::free_wins(w);
    return 1;
  }
  // The code stream starts after the header; a file that cannot be read
  // there is as unreadable as one that cannot be opened.
  if (pc::dos::seek(opened.handle, int64_t(kLzHeaderBytes), pc::dos::kSeekSet).error !=
      pc::dos::kOk) {
    (void)pc::dos::close(opened.handle);  // read only
    lz_error(w, "Unable to open input BIT file:\x7f%s\x7f@4e", path);
    windows::free_wins(w);
    return 1;
  }
  open_source(opened.handle);

  if (allocateLZmem() != 0) {
    (void)pc::dos::close(opened.handle);  // read only
    // allocateLZmem has already released what it took, so only the file and the window slot are
    // left to clean up.
    if (lzstate.failedpart == 1)
      lz_error(w,
               "Unable to allocate stack space\x7f"
               "for the LZ system.\x7f");
    else
      lz_error(w,
               "Unable to allocate dictionary memory\x7f"
               "for the LZ system.\x7f");
    windows::free_wins(w);
    return 1;
  }

  BitReader in;
  in.next = file_next;
  in.context = &g_file;
  // The destination's bytes are looked up only now, after the allocations, because allocating may
  // move blocks and leave an earlier span stale.
  LzResult r = lzdecode(in, memory::blockbytes(destination));
  (void)pc::dos::close(opened.handle);  // read only
  freeLZmem();
  if (r.status != LzStatus::kOk) {
    // A stream that passed (or was let past) the checksum and still cannot be
    // expanded is as damaged as one that failed it.
    lz_error(w, kCorrupted);
    windows::free_wins(w);
    return 1;
  }
  windows::free_wins(w);
  return 0;
}

// The buffer contents can stay: with `length` and `at` both 0, file_next reads afresh before it
// returns a byte.
void reset_lz() {
  lzstate = LzState();
  expandstate = ExpandState();
  g_file.handle = 0;
  g_file.length = g_file.at = 0;
  g_file.ended = false;
}

}  // namespace help
