/*
 * Keeps the program's time in microseconds, either from the steady system clock or from a virtual
 * counter that moves only when it is advanced. Elapsed time, delays, timers and the date all
 * follow whichever mode is on, and a switch between modes carries the elapsed time over without a
 * jump. A delay pumps the front end while it waits; in virtual mode it pumps once and advances the
 * counter. Timers are only deadlines: nothing fires, and they stay listed until cancelled.
 */
#include "pc/clock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <thread>
#include <vector>

#include "pc/keyboard.h"
#include "pc/term/frontend.h"

namespace pc::clock {
namespace {

using Steady = std::chrono::steady_clock;

struct State {
  Steady::time_point start = Steady::now();
  bool is_virtual = false;
  uint64_t virtual_us = 0;
  std::time_t virtual_wall_start = 0;  // wall time when the virtual clock started
  struct Timer {
    int id = 0;
    uint64_t due_us = 0;
  };
  std::vector<Timer> timers;  // armed ones: few (the end of a running delay)
  int next_timer_id = 1;
};
State& state() {
  static State s;
  return s;
}

uint64_t real_us() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - state().start).count());
}

}  // namespace

uint64_t now_us() {
  return state().is_virtual ? state().virtual_us : real_us();
}
uint64_t now_ms() {
  return now_us() / 1000;
}

void set_virtual(bool on) {
  State& s = state();
  // Without this, switching on twice would throw away the time advanced so far.
  if (on == s.is_virtual) return;
  if (on) {
    s.virtual_us = real_us();
    // Moved back by the elapsed seconds because wall adds them again. With 5 s elapsed, the start
    // is now - 5 and wall still gives now.
    s.virtual_wall_start = std::time(nullptr) - std::time_t(s.virtual_us / 1000000);
  } else {
    // The start is placed so that real_us continues from the virtual count.
    s.start = Steady::now() - std::chrono::microseconds(s.virtual_us);
  }
  s.is_virtual = on;
}

bool is_virtual() {
  return state().is_virtual;
}

void advance_us(uint64_t us) {
  // Real time cannot be pushed, so the call does nothing in that mode.
  if (state().is_virtual) state().virtual_us += us;
}
void advance_ms(uint64_t ms) {
  advance_us(ms * 1000);
}

void delay_ms(uint32_t ms) {
  keyboard::note_program_paused();
  if (state().is_virtual) {
    term::pump(0);  // the front end sees the screen as the pause begins
    advance_ms(ms);
    return;
  }
  const uint64_t end = real_us() + uint64_t(ms) * 1000;
  // Lets next_timer_ms report the end of this pause while it runs.
  const int timer = arm_timer(end);
  for (;;) {
    uint64_t now = real_us();
    if (now >= end) break;
    // Rounded up: 300 us left gives 1 ms, where 0 would make the loop spin. The clock is read
    // again after each wait, so one that ends early is simply continued.
    int left_ms = int((end - now + 999) / 1000);
    if (term::active()) {
      term::pump(left_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(end - now));
    }
  }
  cancel_timer(timer);
}

int arm_timer(uint64_t due_us) {
  State& s = state();
  int id = s.next_timer_id++;
  s.timers.push_back(State::Timer{id, due_us});
  return id;
}

void cancel_timer(int id) {
  auto& t = state().timers;
  std::erase_if(t, [id](const State::Timer& x) { return x.id == id; });
}

int next_timer_ms() {
  const auto& t = state().timers;
  if (t.empty()) return -1;
  // The list is unsorted, so the earliest deadline is searched for. A passed one gives 0 until it
  // is cancelled.
  uint64_t due = std::min_element(t.begin(), t.end(), [](const auto& a, const auto& b) {
                   return a.due_us < b.due_us;
                 })->due_us;
  uint64_t now = now_us();
  if (due <= now) return 0;
  uint64_t ms = (due - now + 999) / 1000;
  return ms > uint64_t(INT_MAX) ? INT_MAX : int(ms);
}

Stamp wall() {
  std::time_t t = 0;
  int hundredths = 0;
  if (state().is_virtual) {
    uint64_t us = state().virtual_us;
    t = state().virtual_wall_start + std::time_t(us / 1000000);
    // At 12,345,678 us this is 1234 % 100 = 34, beside 12 whole seconds.
    hundredths = int(us / 10000 % 100);
  } else {
    auto now = std::chrono::system_clock::now();
    // Seconds and hundredths come from the same reading, so they cannot fall on different sides of
    // a second.
    t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    hundredths = int(ms.count() / 10 % 100);
  }
  std::tm tm{};
  localtime_r(&t, &tm);
  Stamp s;
  s.year = tm.tm_year + 1900;
  s.month = tm.tm_mon + 1;
  s.day = tm.tm_mday;
  s.weekday = tm.tm_wday;
  s.hour = tm.tm_hour;
  s.minute = tm.tm_min;
  s.second = tm.tm_sec;
  s.hundredths = hundredths;
  return s;
}

void reset() {
  // Back to real time from 0, with no timers armed and ids starting at 1 again, so ids from before
  // must not be kept.
  state() = State{};
}

}  // namespace pc::clock
