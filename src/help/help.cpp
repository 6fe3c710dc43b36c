// The help pages: loading the image once, fetching it back for every page and
// showing the page of one topic.
#include "help/help.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "frame/settings.h"
#include "frame/startup.h"
#include "help/lz.h"
#include "memory/blocktable.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "util/crc.h"
#include "windows/input.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace help {

HelpState helpstate;

namespace {

constexpr const char* kOk = "  Ok  \x7f@02";
constexpr const char* kBack = "Back\x7f@00";
constexpr uint8_t kPageAttr = 0xB0;
constexpr uint16_t kBusyDivisor = 2982;  // about 400 Hz
constexpr uint32_t kBusyMs = 110;
constexpr uint32_t kThinkingMs = 250;

bool hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// A word line (one with a backquote) as the word splitter takes it: words
// separated by single spaces, no space at either end, at most 50 words, and
// every inline code two hex digits ending its word.
bool wordline_usable(const char* line, size_t n) {
  if (n == 0 || line[0] == ' ' || line[n - 1] == ' ') return false;
  int words = 1;
  for (size_t i = 0; i < n; ++i) {
    if (line[i] == ' ') {
      if (line[i + 1] == ' ') return false;
      ++words;
    } else if (line[i] == '`') {
      if (i + 2 >= n || !hex(line[i + 1]) || !hex(line[i + 2])) return false;
      if (i + 3 < n && line[i + 3] != ' ') return false;
      i += 2;
    }
  }
  return words <= windows::kMaxWords;
}

}  // namespace

bool pageusable(const char* text) {
  int lines = 0;
  uint32_t widest = 0;
  size_t start = 0;
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i) {
    if (uint8_t(text[i]) != windows::kDel) continue;
    size_t length = i - start;
    const char* line = text + start;
    if (std::memchr(line, '`', length) && !wordline_usable(line, length)) return false;
    uint32_t span = uint32_t(length) + (lines > 0 ? 1 : 0);
    if (i + 1 < n && text[i + 1] == '@') {
      if (i + 3 >= n || !hex(text[i + 2]) || !hex(text[i + 3])) return false;
      span += 3;
      i += 3;
    }
    if (span > widest) widest = span;
    ++lines;
    start = i + 1;
  }
  if (lines == 0 || lines > windows::kMaxLines) return false;

  // The frame of "Help" with the one button "Back", as the layout computes it.
  const uint32_t buttons = 8, title = 4;
  uint32_t longest = std::max({widest, buttons, title});
  int sizex = int(2 * (longest / 2 + 2));
  if (sizex - int(buttons) < 8) sizex = int(buttons) + 8;
  int sizey = lines + 5;
  const auto& video = windows::screen.videoinfo;
  int left = windows::screen.screencentrex - sizex / 2;
  int top = windows::screen.screencentrey - sizey / 2;
  int right = left + sizex, bottom = top + sizey;
  // The frame and its shadow (two columns right, one row below) on the screen.
  return left >= 0 && top >= 0 && right + 2 <= int(video.cols) - 1 && bottom + 1 <= int(video.rows);
}

namespace {

// The work of one call between taking the record and the clean-up.
struct Call {
  int w = 0;
  memory::VmHandle screenhandle = 0;
  memory::BlockHandle buffer = memory::kNoBlock;
};

void error_window(Call& c, const char* format, ...) {
  windows::WINS[c.w].typewriter = 1;
  va_list args;
  va_start(args, format);
  c.w = windows::vwin(c.w, kOk, 0x4F, 1, "Error", format, args);
  va_end(args);
}

bool program_file_exists() {
  auto r = pc::dos::get_attributes(frame::paths.programpath);
  return r.error == pc::dos::kOk;
}

uint16_t word_at(const uint8_t* p, uint32_t offset) {
  return uint16_t(p[offset] | (p[offset + 1] << 8));
}

// Expands the help file into the work buffer, checks it and stores it: true
// when the image is in virtual memory (helploaded set).
bool load(Call& c) {
  if (LZ(frame::paths.helppath, c.buffer) != 0) return false;
  auto image = memory::blockbytes(c.buffer);
  uint16_t marker = word_at(image.data(), 0);
  if (marker != kHelpMarker) {
    error_window(c,
                 "The help system header failed\x7f@4e"
                 "the version marker ID test.\x7f@4e"
                 "ID as recorded : %04X\x7f@4b\x7f"
                 "Help system path : %s\x7f@4b\x7f"
                 "There may be a problem within the help\x7f"
                 "system header.\x7f",
                 unsigned(marker), frame::paths.helppath);
    return false;
  }
  // A recorded length beyond the records cannot be checked as it stands: the
  // sum runs to the end of the image and so fails the test.
  uint32_t length = word_at(image.data(), kHelpLengthOffset);
  uint32_t room = kHelpImageBytes - kHelpRecordsOffset;
  uint16_t stored = word_at(image.data(), kHelpChecksumOffset);
  uint16_t computed =
      util::crc16bytes(image.data(), kHelpRecordsOffset, length > room ? room : length, 0);
  if (length > room) computed = uint16_t(~stored);
  if (computed != stored) {
    windows::WINS[c.w].typewriter = 1;
    c.w = windows::win(c.w,
                       " Cancel \x7f@01"
                       "Continue\x7f@01",
                       0x4E, 1, "Warning",
                       "The help system records failed\x7f@4e"
                       "the integrity test. The program\x7f@4e"
                       "should be reinstalled.\x7f@4e\x7f"
                       "Original : %04X             \x7f@4b"
                       "Current  : %04X             \x7f@4b",
                       unsigned(stored), unsigned(computed));
    if (windows::WINS[c.w].choice == 1) return false;
  }

  helpstate.helphandle = memory::VM.allocate(kHelpImageBytes);
  if (helpstate.helphandle == 0) {
    error_window(c,
                 "Unable to allocate virtual memory\x7f"
                 "for the help system.\x7f");
    return false;
  }
  if (frame::ControlSettings.SECURITY != 0)
    memory::VM.setsecurity(helpstate.helphandle, frame::ControlSettings.SECURITY);
  if (memory::VM.put(helpstate.helphandle, memory::blockaddress(c.buffer), kHelpImageBytes) == 0) {
    memory::VM.release(helpstate.helphandle);
    helpstate.helphandle = 0;
    error_window(c,
                 "Memory server failed to respond\x7f"
                 "while writing data!!!!! The help\x7f"
                 "system will be reset, Please press\x7f"
                 "'Ok' and try the help system again.\x7f");
    return false;
  }
  helpstate.helploaded = 1;
  return true;
}

// Drops the stored image so that the next call loads the file again.
void forget_image() {
  if (helpstate.helphandle != 0) memory::VM.release(helpstate.helphandle);
  helpstate.helphandle = 0;
  helpstate.helploaded = 0;
}

// Shows the page of the topic from the fetched image.
void show_page(Call& c, uint8_t topic) {
  auto image = memory::blockbytes(c.buffer);
  char text[kHelpTextBytes + 1];
  std::memcpy(text, image.data() + kHelpRecordsOffset + kHelpRecordBytes * topic + kHelpTextOffset,
              kHelpTextBytes);
  text[kHelpTextBytes] = 0;

  bool delimited = std::memchr(text, windows::kDel, std::strlen(text)) != nullptr;
  if (delimited && pageusable(text)) {
    windows::WINS[c.w].centretitle = 1;
    c.w = windows::win(c.w, kBack, kPageAttr, 1, "Help", "%s", text);
    return;
  }
  if (frame::ControlSettings.debuglevel == 5) {
    // The raw text, cut to one line of printable characters, so that a page
    // the window could not hold is still shown.
    char raw[61];
    size_t n = 0;
    for (size_t i = 0; text[i] && n < sizeof raw - 1; ++i) {
      uint8_t b = uint8_t(text[i]);
      raw[n++] = (b < 0x20 || b == windows::kDel || b == '`') ? '.' : char(b);
    }
    raw[n] = 0;
    windows::WINS[c.w].centretitle = 1;
    windows::WINS[c.w].typewriter = 1;
    c.w = windows::win(c.w, kBack, 0x4F, 1, "Help (Error In help system,DBG-5)", "%s\x7f", raw);
    return;
  }
  forget_image();
  windows::WINS[c.w].typewriter = 1;
  c.w = windows::win(c.w, kBack, 0x4F, 1, "Help",
                     "Unable to interpret help message as built.\x7f@4e");
}

void finish(Call& c) {
  windows::helpactive = 0;
  if (c.buffer >= 0) memory::freeblock(c.buffer);
  windows::free_wins(c.w);
  windows::PUTP(c.screenhandle);
  if (memory::VM.release(c.screenhandle) != 1)
    windows::fatalmsg("Fatal Error : Unable to free virtual page memory. 'help::help'");
}

}  // namespace

void help(uint8_t topic) {
  if (topic >= kHelpTopics) topic = kHelpTopics - 1;
  Call c;
  c.w = windows::ini_wins("HELP::help");
  c.screenhandle = memory::VM.allocate(windows::screen.videoinfo.pagesize);
  windows::clearmouseflags();
  if (c.screenhandle == 0)
    windows::fatalmsg("Fatal Error : Unable the allocate virtual page memory. 'help::help'");

  if (windows::helpactive) {
    windows::speaker_tone_on(kBusyDivisor);
    pc::clock::delay_ms(kBusyMs);
    windows::speaker_silent();
    if (memory::VM.release(c.screenhandle) != 1)
      windows::fatalmsg("Fatal Error : Unable to free virtual page memory. 'help::help'");
    windows::free_wins(c.w);
    return;
  }

  windows::GETP(c.screenhandle);
  windows::helpactive = 1;
  c.w = windows::win(c.w, nullptr, 0x9B, 1, nullptr, "Please wait, Thinking...\x7f");
  pc::clock::delay_ms(kThinkingMs);

  if (!program_file_exists()) {
    error_window(c,
                 "Unable to access the help\x7f"
                 "system field records.\x7f");
    finish(c);
    return;
  }
  c.buffer = memory::allocblockzeroed(kHelpImageBytes, 1);
  if (c.buffer < 0) {
    error_window(c,
                 "Unable to allocate a temporary cache for\x7f@4e"
                 "the help system field records.\x7f@4e");
    finish(c);
    return;
  }
  if (!helpstate.helploaded && !load(c)) {
    finish(c);
    return;
  }
  if (memory::VM.get(helpstate.helphandle, memory::blockaddress(c.buffer), kHelpImageBytes) == 0) {
    error_window(c,
                 "Memory server failed to respond\x7f"
                 "while reading data!!!!! The help\x7f"
                 "system will be reset, Please press\x7f"
                 "'Ok' and try the help system again.\x7f");
    forget_image();
    finish(c);
    return;
  }
  show_page(c, topic);
  finish(c);
}

void reset_help() {
  helpstate = HelpState();
}

}  // namespace help
