// The text input line: one line of at most 36 characters typed (or picked
// with the mouse from a table of all printable characters) in a window with
// the buttons Ok and Cancel. The text is left in inputbuffer.
//
//   if (windows::getinput("Enter the access code:", "Access", nullptr) == 1)
//     use(windows::input_line.inputbuffer);
#pragma once

#include <cstdint>

namespace windows {

constexpr int kInputMax = 36;

struct InputLineState {
  char inputbuffer[40] = {};
  uint8_t mask = 0;   // show "*" for every character
  uint8_t upper = 0;  // upper-case every key
};
extern InputLineState input_line;

// 1 for Ok, 2 for Cancel; the text is in input_line.inputbuffer either way.
int getinput(const char* message, const char* title, const char* initial);

void reset_input_line();

}  // namespace windows
