/*
 * Turns on/off calls into finished tones: drive opens a tone with its start time, and the tone
 * enters the history only when silence or another frequency closes it. bell records a complete
 * tone at once and leaves an open one running.
 */
#include "pc/speaker.h"

#include <deque>

#include "pc/clock.h"

namespace pc::speaker {
namespace {

constexpr uint32_t kBellHz = 896;  // the BIOS beep: divisor 533h
constexpr uint32_t kBellMs = 500;
constexpr uint32_t kAudibleMs = 30;  // shorter tones are key clicks

struct State {
  bool on = false;
  uint32_t frequency = 0;
  uint64_t start_ms = 0;
  std::deque<Tone> tones;
  uint64_t audible = 0;
};
State& state() {
  static State s;
  return s;
}

void record(const Tone& t) {
  State& s = state();
  s.tones.push_back(t);
  while (s.tones.size() > kMaxHistory) s.tones.pop_front();
  // Counted apart from the list, so dropping old tones does not lower it; 30 ms counts, 29 ms does
  // not.
  if (t.duration_ms >= kAudibleMs) ++s.audible;
}

void finish(uint64_t now) {
  State& s = state();
  if (!s.on) return;
  record(Tone{s.start_ms, s.frequency, uint32_t(now - s.start_ms)});
  s.on = false;
}

}  // namespace

bool sounding() {
  return state().on;
}
uint32_t frequency_hz() {
  return state().on ? state().frequency : 0;
}
std::vector<Tone> history() {
  return {state().tones.begin(), state().tones.end()};
}

void drive(bool on, uint32_t frequency) {
  State& s = state();
  uint64_t now = clock::now_ms();
  if (!on) {
    finish(now);
    return;
  }
  // Keeps start_ms, so repeated port writes do not split one note.
  if (s.on && s.frequency == frequency) return;
  finish(now);  // a new divisor while sounding starts a new tone
  s.on = true;
  s.frequency = frequency;
  s.start_ms = now;
}

void bell() {
  record(Tone{clock::now_ms(), kBellHz, kBellMs});
}

uint64_t audible_count() {
  return state().audible;
}

void reset() {
  // A tone still sounding is dropped unrecorded.
  state() = State{};
}

}  // namespace pc::speaker
