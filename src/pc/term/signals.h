// The signals every front end answers: Ctrl-Break (SIGINT), the end (SIGTERM,
// SIGHUP: through the exit hooks at the next poll, at once when asked twice),
// a resize (SIGWINCH) and the crash signals (the terminal put back with
// async-signal-safe writes, the exit hooks run, then the signal raised again).
//
//   prepare_restore(fd, saved_termios, "\033[?1049l");   // what a crash writes
//   install_signals(/*interrupt_is_break=*/true);
//   ... at every poll:  check_signals();  if (take_resize()) redraw();
//   ... last exit hook: reraise_crash();
#pragma once

#include <termios.h>

#include <string>

namespace pc::term {

// With interrupt_is_break, SIGINT is the program's Ctrl-Break; otherwise (a
// headless run) it ends the run like SIGTERM.
void install_signals(bool interrupt_is_break);
// Runs what arrived: Ctrl-Break into the keyboard, the end through pc::terminate.
void check_signals();
bool take_resize();
// SIGTSTP (the terminal front end): the terminal is given back while stopped;
// take_continued() then says the front end must take it again.
void install_stop_handler();
bool take_continued();

// The crash path's terminal restore, prepared in advance.
void prepare_restore(int fd, const struct termios& saved, const std::string& text);
void emergency_restore();
bool restore_done();
void mark_restored();

bool crashed();
// A signal (the end or a crash) is ending the process.
bool signalled();
// Called by the last exit hook: dies of the crash signal, if there was one.
void reraise_crash();

}  // namespace pc::term
