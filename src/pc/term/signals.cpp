#include "pc/term/signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pc::term {
namespace {

volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_interrupt = 0;
volatile sig_atomic_t g_crash_signal = 0;
volatile sig_atomic_t g_continued = 0;
bool g_interrupt_is_break = true;

// What the crash path writes to put the terminal back, prepared in advance so
// the signal handler only calls write() and tcsetattr().
struct Restore {
  bool armed = false;
  bool done = false;
  int fd = -1;
  struct termios saved {};
  char text[256] = {};
  std::size_t length = 0;
};
Restore g_restore;

void on_winch(int) {
  g_winch = 1;
}

void on_end(int sig) {
  if (g_end_signal) {  // asked twice: the program is not polling; go now
    emergency_restore();
    ::_exit(128 + sig);
  }
  g_end_signal = sig;
}

void on_interrupt(int sig) {
  if (!g_interrupt_is_break) {
    on_end(sig);
    return;
  }
  g_interrupt = 1;
}

void on_crash(int sig) {
  emergency_restore();
  if (g_crash_signal) ::_exit(128 + sig);
  g_crash_signal = sig;
  terminate(128 + sig);  // the exit hooks run; the last one raises the signal again
}

void install(int sig, void (*handler)(int), int flags);

// Job control: give the terminal back, stop, and on the way back let the next
// poll take the terminal again.
void on_stop(int sig) {
  int saved_errno = errno;
  if (g_restore.armed && !g_restore.done) {
    if (g_restore.length) {
      ssize_t ignored = ::write(g_restore.fd, g_restore.text, g_restore.length);
      (void)ignored;
    }
    ::tcsetattr(g_restore.fd, TCSADRAIN, &g_restore.saved);
  }
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);  // stopped here until SIGCONT
  install(sig, on_stop, SA_RESTART);
  g_continued = 1;
  errno = saved_errno;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void emergency_restore() {
  if (!g_restore.armed || g_restore.done) return;
  g_restore.done = true;
  if (g_restore.length) {
    ssize_t ignored = ::write(g_restore.fd, g_restore.text, g_restore.length);
    (void)ignored;
  }
  ::tcsetattr(g_restore.fd, TCSAFLUSH, &g_restore.saved);
}

void prepare_restore(int fd, const struct termios& saved, const std::string& text) {
  g_restore.fd = fd;
  g_restore.saved = saved;
  std::size_t n = std::min(text.size(), sizeof g_restore.text);
  std::memcpy(g_restore.text, text.data(), n);
  g_restore.length = n;
  g_restore.done = false;
  g_restore.armed = true;
}

bool restore_done() {
  return g_restore.done;
}
void mark_restored() {
  g_restore.done = true;
}
bool crashed() {
  return g_crash_signal != 0;
}
bool signalled() {
  return g_crash_signal != 0 || g_end_signal != 0;
}

void install_signals(bool interrupt_is_break) {
  g_interrupt_is_break = interrupt_is_break;
  install(SIGWINCH, on_winch, SA_RESTART);
  install(SIGINT, on_interrupt, SA_RESTART);
  install(SIGTERM, on_end, SA_RESTART);
  install(SIGHUP, on_end, SA_RESTART);
  // A closed pipe on standard output fails the write instead of killing the
  // process past its exit hooks.
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
    install(sig, on_crash, SA_RESETHAND | SA_NODEFER);
}

void reraise_crash() {
  int sig = g_crash_signal;
  if (!sig) return;
  std::fflush(nullptr);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void install_stop_handler() {
  install(SIGTSTP, on_stop, SA_RESTART);
}

bool take_continued() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

bool take_resize() {
  if (!g_winch) return false;
  g_winch = 0;
  return true;
}

void check_signals() {
  if (g_interrupt) {
    g_interrupt = 0;
    keyboard::push_break();
  }
  if (int sig = g_end_signal) terminate(128 + sig);
}

}  // namespace pc::term
