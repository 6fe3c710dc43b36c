// The front end: the ncursesw terminal (alternate screen, CP437 glyphs, the 16
// colours, xterm mouse) or the headless script runner with the virtual clock.
// Both render the video page and feed the keyboard and mouse when the program
// polls input or waits (pc::term::pump); nothing runs behind the program's back.
//
//   std::string error;
//   if (!pc::term::start_terminal(error)) fail(error);   // or start_script(path, error)
//   ... the program runs; its key polls and delays call pump / wait_input ...
//   pc::terminate(0);                                    // the exit hook calls stop()
#pragma once

#include <string>

namespace pc::term {

// Starts the terminal front end. Returns false with a message when standard
// input/output is not a usable terminal. With standard output redirected to a
// file, DOS console output goes to that file and the page is not shown.
bool start_terminal(std::string& error);

// Starts the headless front end running the script in `path` ("-" = stdin).
bool start_script(const std::string& path, std::string& error);

// Lets the front end deliver input and render; waits up to wait_ms for input
// (the program is pausing, not asking for a key).
void pump(int wait_ms);

// The program polled the keyboard and found nothing: the front end may wait up
// to wait_ms for input (the terminal) or deliver the next scripted key
// (headless). With wait_ms = kWaitForEvent the terminal waits, however long,
// until something the program could see happens: input, a signal it answers,
// the clock's next timer, a change of the program file.
constexpr int kWaitForEvent = -1;
void wait_input(int wait_ms);

// Around an outside program that uses the terminal itself (the command
// interpreter, the viewer): suspend gives the terminal back as the user had
// it, resume takes it again and redraws the page. Nothing happens headless.
void suspend();
void resume();

// True while the headless script runner is the front end: outside programs
// are not started then (no one could use them).
bool scripted();

// True while a front end runs.
bool active();

// Leaves the terminal (also an exit hook); prints what DOS left on screen.
void stop();

}  // namespace pc::term
