// One clock for delays, timer reads, the DOS date and time and the speaker.
// Interactive runs use real time; headless runs use a virtual clock that
// advances only when the program waits or polls, so a 1000 ms pause costs
// nothing in a test.
#pragma once

#include <cstdint>

namespace pc::clock {

uint64_t now_ms();               // milliseconds since the machine started
void delay_ms(uint32_t ms);      // waits, letting the front end render and read input
void set_virtual(bool on);
bool is_virtual();
void advance_ms(uint64_t ms);    // virtual clock only
// Wall-clock date and time for DOS (local time).
struct Stamp {
  int year = 1980, month = 1, day = 1, weekday = 0, hour = 0, minute = 0, second = 0,
      hundredths = 0;
};
Stamp wall();

}  // namespace pc::clock
