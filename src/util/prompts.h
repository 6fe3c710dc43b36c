// The question window, the blinking key-wait line, the progress bar window and
// the speaker tone.
//
//   if (util::prompt_question("Is drive C: ready to be analysed?")) ...
//   util::percentageupdate(0, total, 1, "Building path list");   // open
//   util::percentageupdate(done, total, 0, nullptr);             // update
//   util::percentageupdate(total, total, 2, nullptr);            // close
#pragma once

#include <cstdint>

namespace util {

bool prompt_question(const char* text);
void presskey(int column, int row, uint8_t foreground, const char* action);
double percentageupdate(uint32_t done, uint32_t total, int mode, const char* title);
void tone(unsigned frequency_hz, unsigned duration_ms);

// Back to the start state (tests).
void reset_prompts();

}  // namespace util
