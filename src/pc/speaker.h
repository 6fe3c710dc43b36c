// The PC speaker, driven by timer channel 2 and the gate at port 61h. Tones go
// to the front end (which may ring the terminal bell) and are recorded for tests.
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
std::vector<Tone> history();   // tones played so far (bounded)
void reset();

}  // namespace pc::speaker
