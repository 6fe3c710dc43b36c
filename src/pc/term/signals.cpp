#include "pc/term/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pc::term {
namespace {

volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_interrupt = 0;
volatile sig_atomic_t g_continued = 0;
bool g_interrupt_is_break = true;

// The wake pipe: a handler writes a byte, a wait polls the read end.
int g_wake[2] = {-1, -1};

void wake() {
  if (g_wake[1] < 0) return;
  int saved_errno = errno;
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(g_wake[1], &b, 1);  // full pipe: already awake
  errno = saved_errno;
}

// Faults of the program itself: after the restore the process dies of the
// signal again, so the system records the crash (a core, as configured).
// SIGFPE is one until the program installs its divide handler.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGFPE};

// Signals from outside whose default action ends the process: after the
// restore the process ends with status 128 + the signal. The real-time
// signals join them when installed.
constexpr int kEndingSignals[] = {
    SIGQUIT,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// What the signal paths write to put the terminal back, prepared in advance
// so that a handler only calls write() and tcsetattr().
struct Restore {
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t done = 0;
  volatile sig_atomic_t held = 0;  // an outside program has the terminal
  int fd = -1;
  struct termios saved {};
  char text[512] = {};
  std::size_t length = 0;
};
Restore g_restore;

void write_restore_text() {
  std::size_t at = 0;
  while (at < g_restore.length) {
    ssize_t n = ::write(g_restore.fd, g_restore.text + at, g_restore.length - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += std::size_t(n);
  }
}

// Ends the process from a signal handler: async-signal-safe calls only.
[[noreturn]] void end_now(int sig, int status, bool die_of_signal) {
  emergency_restore();
  if (die_of_signal) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
  }
  ::_exit(status);
}

void on_winch(int) {
  g_winch = 1;
  wake();
}

void on_end(int sig) {
  if (g_end_signal) end_now(sig, 128 + sig, false);  // asked twice: go now
  g_end_signal = sig;
  // The next poll ends the program through its exit hooks; a program that is
  // blocked somewhere gets the alarm instead.
  ::alarm(kEndGraceSeconds);
  wake();
}

void on_interrupt(int sig) {
  if (!g_interrupt_is_break) {
    on_end(sig);
    return;
  }
  g_interrupt = 1;
  wake();
}

void on_fault(int sig) {
  end_now(sig, 128 + sig, true);
}

void on_ending(int sig) {
  end_now(sig, 128 + sig, false);
}

void on_alarm(int sig) {
  // An end signal that no poll took in time ends as it would have.
  if (int end = g_end_signal) end_now(end, 128 + end, false);
  end_now(sig, 128 + sig, false);
}

// The faults' own stack: after a stack overflow the handler cannot run on
// the stack that overflowed. It holds the kernel's signal frame (as large
// as the processor's state, which sysconf tells) and the restore's few
// calls, with room to spare; a guard page below it stops an overflow of
// the handler itself.
void install_fault_stack() {
  static bool installed = false;
  if (installed) return;
  long page = ::sysconf(_SC_PAGESIZE);
  long frame = ::sysconf(_SC_SIGSTKSZ);
  if (page <= 0) page = 4096;
  std::size_t size = std::size_t(std::max<long>(frame, SIGSTKSZ)) + kFaultStackBytes;
  size = (size + std::size_t(page) - 1) / std::size_t(page) * std::size_t(page);
  void* base = ::mmap(nullptr, size + std::size_t(page), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return;
  ::mprotect(base, std::size_t(page), PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(base) + page;
  ss.ss_size = size;
  ss.ss_flags = 0;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(base, size + std::size_t(page));
    return;
  }
  installed = true;
}

void install(int sig, void (*handler)(int), int flags, bool block_all) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  if (block_all)
    sigfillset(&sa.sa_mask);
  else
    sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Job control: give the terminal back, stop, and on the way back let the next
// poll take the terminal again.
void on_stop(int sig) {
  int saved_errno = errno;
  if (g_restore.armed && !g_restore.done && !g_restore.held) {
    write_restore_text();
    ::tcsetattr(g_restore.fd, TCSADRAIN, &g_restore.saved);
  }
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);  // stopped here until SIGCONT
  install(sig, on_stop, SA_RESTART, false);
  g_continued = 1;
  wake();
  errno = saved_errno;
}

}  // namespace

void emergency_restore() {
  if (!g_restore.armed || g_restore.done || g_restore.held) return;
  g_restore.done = 1;
  write_restore_text();
  ::tcsetattr(g_restore.fd, TCSAFLUSH, &g_restore.saved);
}

void prepare_restore(int fd, const struct termios& saved, const std::string& text) {
  g_restore.armed = 0;
  g_restore.fd = fd;
  g_restore.saved = saved;
  std::size_t n = std::min(text.size(), sizeof g_restore.text);
  std::memcpy(g_restore.text, text.data(), n);
  g_restore.length = n;
  g_restore.done = 0;
  g_restore.held = 0;
  g_restore.armed = 1;
}

bool restore_done() {
  return g_restore.done;
}
void mark_restored() {
  g_restore.done = 1;
}
void hold_restore() {
  g_restore.held = 1;
}
void release_restore() {
  g_restore.held = 0;
}
bool signalled() {
  return g_end_signal != 0;
}

int signal_wake_fd() {
  return g_wake[0];
}

void drain_signal_wake() {
  if (g_wake[0] < 0) return;
  char buf[64];
  while (::read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

void install_signals(bool interrupt_is_break) {
  g_interrupt_is_break = interrupt_is_break;
  // Both ends close on exec: an outside program the machine runs never sees them.
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  install(SIGWINCH, on_winch, SA_RESTART, false);
  install(SIGINT, on_interrupt, SA_RESTART, false);
  install(SIGTERM, on_end, SA_RESTART, false);
  install(SIGHUP, on_end, SA_RESTART, false);
  install(SIGALRM, on_alarm, 0, true);
  // A closed pipe on standard output fails the write instead of killing the
  // process past its exit hooks.
  signal(SIGPIPE, SIG_IGN);
  // Faults are taken on a stack of their own (that of the thread that
  // installs them: the program's), so a stack overflow gives the terminal
  // back too.
  install_fault_stack();
  for (int sig : kFaultSignals)
    install(sig, on_fault, SA_RESETHAND | SA_NODEFER | SA_ONSTACK, true);
  for (int sig : kEndingSignals) install(sig, on_ending, 0, true);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_ending, 0, true);
}

void install_stop_handler() {
  install(SIGTSTP, on_stop, SA_RESTART, false);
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
