// The PC speaker, driven by timer channel 2 and the gate at port 61h. Tones go
// to the front end (which may ring the terminal bell) and are recorded for tests.
//
//   pc::port::out8(0x43, 0xB6); ...divisor to 42h...; out8(0x61, in8(0x61) | 3);
//   pc::clock::delay_ms(500); out8(0x61, in8(0x61) & ~3);
//   pc::speaker::history().back();          // {start_ms, 1000 Hz, 500 ms}
#pragma once

#include <cstdint>
#include <vector>

namespace pc::speaker {

struct Tone {
  uint64_t start_ms = 0;
  uint32_t frequency_hz = 0;
  uint32_t duration_ms = 0;
};
bool sounding();
uint32_t frequency_hz();
std::vector<Tone> history();  // tones played so far (the last kMaxHistory)
constexpr std::size_t kMaxHistory = 256;
void reset();

// Port side: the speaker is driven at this frequency (on) or falls silent.
void drive(bool on, uint32_t frequency_hz);
// The console's BEL: the BIOS beep, recorded as a tone of its own.
void bell();
// Tones that were long enough to be heard (not key clicks), counted from the
// start; the front end rings the terminal bell when the count grows.
uint64_t audible_count();

}  // namespace pc::speaker
