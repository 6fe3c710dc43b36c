// The front end: the ncursesw terminal (alternate screen, CP437 glyphs, the 16
// colours, xterm mouse) or the headless script runner with the virtual clock.
// Both render the video page and feed the keyboard and mouse when the program
// polls input or waits (pc::term::pump).
#pragma once

#include <string>

namespace pc::term {

// Starts the terminal front end. Returns false with a message when standard
// input/output is not a usable terminal.
bool start_terminal(std::string& error);

// Starts the headless front end running the script in `path` ("-" = stdin).
bool start_script(const std::string& path, std::string& error);

// Lets the front end deliver input and render; waits up to wait_ms for input.
void pump(int wait_ms);

// Leaves the terminal (also an exit hook); prints what DOS left on screen.
void stop();

}  // namespace pc::term
