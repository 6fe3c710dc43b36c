// The signals every front end answers. Ctrl-Break (SIGINT), a resize
// (SIGWINCH) and a stop (SIGTSTP) are taken at the next poll; the end
// (SIGTERM, SIGHUP) goes through the exit hooks at the next poll, and at once
// when asked twice or when no poll comes within kEndGraceSeconds. Every other
// signal whose default action ends the process puts the terminal back with
// async-signal-safe calls only (write(2) of a sequence prepared at start,
// tcsetattr with the saved modes) and ends: a fault (SIGSEGV, SIGBUS, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS) dies of its signal again, any other ends with
// status 128 + the signal. A fault is taken on a stack of its own, so a
// stack overflow gives the terminal back as well. SIGFPE belongs to the program's divide handler and
// SIGPIPE is ignored.
//
//   prepare_restore(fd, saved_termios, restore_sequence);   // what the end writes
//   install_signals(/*interrupt_is_break=*/true);
//   ... at every poll:  check_signals();  if (take_resize()) redraw();
//   ... a wait also polls signal_wake_fd(), so a signal ends it at once
//   ... around an outside program: hold_restore(); run(); release_restore();
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace pc::term {

// How long the end signals wait for the program to reach a poll.
constexpr unsigned kEndGraceSeconds = 3;
// The faults' own stack holds the kernel's signal frame and this much for
// the restore's calls (a write loop, tcsetattr, sigaction, raise).
constexpr std::size_t kFaultStackBytes = 32 * 1024;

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

// The terminal restore of the signal paths, prepared in advance: `text` is
// written to fd, then fd gets the saved modes.
void prepare_restore(int fd, const struct termios& saved, const std::string& text);
void emergency_restore();
bool restore_done();
void mark_restored();
// While an outside program has the terminal, the signal paths leave it alone.
void hold_restore();
void release_restore();

// An end signal (SIGTERM, SIGHUP) is ending the process.
bool signalled();

// A descriptor that becomes readable when a signal the front end answers
// (Ctrl-Break, a resize, an end signal, the return from a stop) has arrived,
// also when it arrived just before the wait began; -1 before install_signals.
// drain_signal_wake() empties it once the wait has woken.
int signal_wake_fd();
void drain_signal_wake();

}  // namespace pc::term
