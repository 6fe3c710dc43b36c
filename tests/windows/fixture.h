// A clean virtual PC for window tests: memory, an 80 x 25 colour page, the far
// heap and XMS, the virtual clock, keyboard and mouse, and a window system
// with its user screen saved, so a test can draw windows and read the cells
// of the page back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "frame/settings.h"
#include "memory/blocktable.h"
#include "memory/virtual_memory.h"
#include "pc/clock.h"
#include "pc/farheap.h"
#include "pc/keyboard.h"
#include "pc/mem.h"
#include "pc/mouse.h"
#include "pc/port.h"
#include "pc/speaker.h"
#include "pc/term/frontend_impl.h"
#include "pc/video/video.h"
#include "pc/xms.h"
#include "util/prompts.h"
#include "windows/input.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/window_record.h"
#include "windows/windows.h"

namespace testwin {

// Key codes as the keyboard buffer holds them.
inline void key(uint8_t ch, uint8_t scan = 0) {
  pc::keyboard::push(ch, scan);
}
inline void ext(uint8_t scan) {
  pc::keyboard::push(0, scan);
}
inline void enter() {
  key(0x0D, 0x1C);
}
inline void esc() {
  key(0x1B, 0x01);
}
inline void left() {
  ext(0x4B);
}
inline void right() {
  ext(0x4D);
}
inline void f1() {
  ext(0x3B);
}
inline void f10() {
  ext(0x44);
}
inline void alt(char letter) {
  static constexpr uint8_t kScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  ext(kScans[letter - 'A']);
}

inline windows::Cell cell(int x, int y) {
  auto page = pc::video::page_bytes();
  size_t at = size_t((y * pc::video::cols() + x) * 2);
  return windows::Cell{page[at], page[at + 1]};
}

// The characters of a row segment.
inline std::string row_text(int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(cell(x + i, y).ch);
  return s;
}

// The whole page as text, one line per row (for messages and death tests).
inline std::string page_text() {
  std::string s;
  for (int y = 0; y < pc::video::rows(); ++y) {
    std::string line = row_text(0, y, pc::video::cols());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    s += line + "\n";
  }
  return s;
}

// In a death test: prints the page to stderr and ends with the code, so the
// test can match the message that was on the screen.
inline void dump_and_exit(int code) {
  std::string s = page_text();
  fputs(s.c_str(), stderr);
  fflush(stderr);
  _exit(code);
}

// A person at the keyboard: each queued event (a key, a click) arrives only
// when the program has polled and found nothing, the screen has not changed
// since the poll before, and the last click has been used; so keys typed
// "later" are not lost to the flush a window does before its loop.
class TypeAhead : public pc::term::FrontEnd {
 public:
  // A pause (a button press, a delay) shows the page too.
  void pump(int) override { observe(); }
  void wait_input(int) override {
    observe();
    bool still = !changed;
    changed = false;
    if (!still) return;
    if (events.empty() || windows::mouse.leftpress || windows::mouse.rightpress) return;
    auto e = events.front();
    events.pop_front();
    e();
  }
  void stop() override {}
  std::deque<std::function<void()>> events;
  std::string last_page;

 private:
  // Notes a change of the page since it was last looked at.
  void observe() {
    auto page = pc::video::page_bytes();
    std::string now(page.begin(), page.end());
    if (now != last_page) {
      last_page = std::move(now);
      changed = true;
    }
  }
  bool changed = true;
};
inline TypeAhead& typeahead() {
  static TypeAhead t;
  return t;
}
// Later keys and clicks.
inline void later(std::function<void()> e) {
  typeahead().events.push_back(std::move(e));
}
inline void later_key(uint8_t ch, uint8_t scan) {
  later([=] { pc::keyboard::push(ch, scan); });
}
inline void later_click(int col, int row) {
  later([=] {
    pc::mouse::feed(col, row, 1);
    pc::mouse::feed(col, row, 0);
  });
}

inline void start_machine() {
  typeahead().events.clear();
  pc::term::current_front_end() = &typeahead();
  pc::mem::reset();
  pc::clock::set_virtual(true);
  pc::video::reset(80, 25);
  pc::video::set_mode(3);
  pc::farheap::reset(512 * 1024);
  pc::xms::reset(16384);
  pc::keyboard::reset();
  pc::mouse::reset();
  pc::mouse::set_hardware(false);
  pc::speaker::reset();
  pc::port::reset();
  frame::reset_settings();
  memory::reset_blocktable();
  memory::reset_virtual_memory();
  memory::create_virtual_memory();
  windows::reset_input();
  windows::reset_screen();
  windows::reset_windows();
  util::reset_prompts();
  windows::windows_state.Stepbox = false;
  windows::set_exit_path(nullptr);
  // The user's screen: grey dots on black, so windows stand out from it.
  auto page = pc::video::page_bytes();
  for (size_t i = 0; i + 1 < page.size(); i += 2) {
    page[i] = 0xFA;
    page[i + 1] = 0x07;
  }
  windows::screen.USERH = memory::VM.allocate(windows::screen.videoinfo.pagesize);
  windows::GETP(windows::screen.USERH);
}

// A mouse driver with the window system's handler, as ini_mouse leaves it.
inline void start_mouse() {
  pc::mouse::set_hardware(true);
  windows::mousecall(0, 0, 0, 0);
  windows::mouse.present = 1;
  windows::mousecall(7, 0, 0, 639);
  windows::mousecall(8, 0, 0, 199);
  pc::mouse::set_event_handler(0x7F, windows::mousehandler);
}

// A left click at a cell.
inline void click(int col, int row) {
  pc::mouse::feed(col, row, 1);
  pc::mouse::feed(col, row, 0);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { start_machine(); }
  void TearDown() override {
    for (int i = 0; i < windows::kWindowStack; ++i) {
      if (windows::WINS[i].allocated) windows::free_wins(i);
    }
    memory::destroy_virtual_memory();
    typeahead().events.clear();
    pc::term::current_front_end() = nullptr;
  }
};

}  // namespace testwin
