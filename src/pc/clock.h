// One clock for delays, timer reads, the DOS date and time and the speaker.
// Interactive runs use real time; headless runs use a virtual clock that
// advances only when the program waits (delay_ms) or polls input and finds
// nothing, so a 1000 ms pause costs nothing in a test.
//
//   pc::clock::set_virtual(true);
//   pc::clock::delay_ms(1000);                // returns at once
//   pc::clock::now_ms();                      // 1000 more than before
#pragma once

#include <cstdint>

namespace pc::clock {

uint64_t now_ms();           // milliseconds since the machine started
uint64_t now_us();           // the same clock in microseconds
void delay_ms(uint32_t ms);  // waits, letting the front end render and read input
void set_virtual(bool on);   // starts the virtual clock where the real one stands
bool is_virtual();
void advance_ms(uint64_t ms);  // virtual clock only
void advance_us(uint64_t us);  // virtual clock only
// Wall-clock date and time for DOS (local time; on the virtual clock the
// start time plus the virtual time passed).
struct Stamp {
  int year = 1980, month = 1, day = 1, weekday = 0, hour = 0, minute = 0, second = 0,
      hundredths = 0;
};
Stamp wall();
void reset();  // real time again, counted from now

// Timers: due times on this clock that no wait for input may sleep past. A
// delay arms one for its end; an idle wait with none armed blocks until
// something else happens (input, a signal, a change of the program file).
int arm_timer(uint64_t due_us);  // returns the timer's id
void cancel_timer(int id);
// Milliseconds until the earliest armed timer is due, rounded up (0 when it
// is due already), or -1 when no timer is armed.
int next_timer_ms();

}  // namespace pc::clock
