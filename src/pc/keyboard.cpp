#include "pc/keyboard.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/mouse.h"
#include "pc/term/frontend.h"
#include "pc/video/video.h"

namespace pc::keyboard {
namespace {

constexpr std::size_t kBufferKeys = 64;  // type-ahead kept; more is dropped
constexpr int kBreakStatus = 130;        // Ctrl-C before the program took INT 23h
constexpr FarPtr kShiftFlags{0x40, 0x17};

struct Key {
  uint8_t ch = 0, scan = 0, shift = 0;
};

// The screen as the last short empty poll left it. A poll that finds nothing
// while the program has shown nothing new, read no key and made no pause
// since that short poll is a program polling in a loop with nothing to do:
// only that poll waits until something happens. Any other empty poll returns
// within kPollWaitMs, and so does the one after a long wait, so a loop that
// polls once and goes on after a key, a pause or a drawing (a flush of the
// type-ahead, a check for Esc) never waits for a key.
struct Still {
  bool armed = false;
  std::vector<uint8_t> page;
  int cols = 0, rows = 0, cursor_col = 0, cursor_row = 0;
  bool cursor_visible = false;
  bool pointer_shown = false;  // the mouse driver's pointer

  void capture() {
    auto live = video::page_bytes();
    page.assign(live.begin(), live.end());
    cols = video::cols();
    rows = video::rows();
    video::get_cursor(cursor_col, cursor_row);
    cursor_visible = video::cursor_visible();
    pointer_shown = mouse::cursor_shown();
    armed = true;
  }
  bool unchanged() const {
    if (!armed || cols != video::cols() || rows != video::rows()) return false;
    if (cursor_visible != video::cursor_visible()) return false;
    if (pointer_shown != mouse::cursor_shown()) return false;
    int col = 0, row = 0;
    video::get_cursor(col, row);
    if (col != cursor_col || row != cursor_row) return false;
    auto live = video::page_bytes();
    return std::equal(live.begin(), live.end(), page.begin(), page.end());
  }
};

struct State {
  std::deque<Key> buffer;
  int pending_scan = -1;  // second byte of an extended key
  bool break_pending = false;
  bool in_break = false;
  bool paused_since_poll = false;  // a delay ran since the last empty poll
  int calls_since_input = 0;       // DOS calls since the front end last delivered input
  Still still;                     // what the last short empty poll saw (real clock only)
};
State& state() {
  static State s;
  return s;
}

void store_flags(uint8_t flags) {
  mem::poke8(kShiftFlags, flags);
}

// DOS checks for Ctrl-Break on every console call once checking is on.
void check_break() {
  State& s = state();
  if (!s.break_pending || s.in_break) return;
  s.break_pending = false;
  s.in_break = true;
  // The DOS layer keeps the INT 23h vector; read it the way a program would
  // (set and put back).
  dos::BreakHandler handler = dos::set_break_handler(nullptr);
  dos::set_break_handler(handler);
  if (handler) {
    handler();
  } else {
    terminate(kBreakStatus);  // DOS's own INT 23h ends the program
  }
  s.in_break = false;
}

// Lets the front end deliver input; true when a key is waiting.
bool poll() {
  State& s = state();
  if (s.pending_scan >= 0) return true;
  check_break();
  term::pump(0);
  check_break();
  if (!s.buffer.empty()) {
    s.still.armed = false;
    return true;
  }
  if (clock::is_virtual()) {
    // Headless runs keep every empty poll: the script runner delivers keys on them.
    term::wait_input(kPollWaitMs);
  } else if (!s.paused_since_poll && s.still.unchanged()) {
    term::wait_input(term::kWaitForEvent);
    // Whatever ended the wait (input, a signal, the program file) may lead the
    // program on: its next empty poll is a short one again.
    s.still.armed = false;
  } else {
    if (!s.paused_since_poll) term::wait_input(kPollWaitMs);
    s.still.capture();
  }
  s.paused_since_poll = false;
  check_break();
  if (!s.buffer.empty()) {
    s.still.armed = false;
    return true;
  }
  store_flags(0);  // nothing held down any more
  return false;
}

}  // namespace

void note_program_paused() {
  state().paused_since_poll = true;
}

void check_break_at_call() {
  State& s = state();
  if (s.in_break) return;
  if (!s.break_pending && ++s.calls_since_input >= kCallsPerInputLook) {
    s.calls_since_input = 0;
    term::pump(0);
  }
  check_break();
}

bool key_waiting() {
  return poll();
}

int console_read() {
  State& s = state();
  if (s.pending_scan >= 0) {
    int scan = s.pending_scan;
    s.pending_scan = -1;
    return scan;
  }
  if (!poll()) return -1;
  Key k = s.buffer.front();
  s.buffer.pop_front();
  store_flags(k.shift);
  if (k.ch == 0) {
    s.pending_scan = k.scan;
    return 0;
  }
  return k.ch;
}

uint8_t shift_flags() {
  return mem::peek8(kShiftFlags);
}

void flush() {
  term::pump(0);
  state().buffer.clear();
  state().pending_scan = -1;
}

void push(uint8_t character, uint8_t scan, uint8_t shift) {
  State& s = state();
  if (s.buffer.size() >= kBufferKeys) return;  // a full BIOS buffer drops the key
  s.buffer.push_back(Key{character, scan, shift});
}

void push_break() {
  state().break_pending = true;
}

bool buffer_empty() {
  return state().buffer.empty() && state().pending_scan < 0;
}

void set_shift_flags(uint8_t flags) {
  store_flags(flags);
}

void reset() {
  state() = State{};
  store_flags(0);
}

}  // namespace pc::keyboard
