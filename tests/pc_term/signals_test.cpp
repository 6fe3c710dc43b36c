// The signal paths in a child process: each ending signal writes the prepared
// restore sequence once and ends as it should (an exit status of 128 + the
// signal, or death by the signal for a fault); an end signal that no poll
// takes still ends the process after the grace period.
#include "pc/term/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

constexpr char kRestore[] = "\030\033[?1000l\033[?25h\033[?1049l";

struct Outcome {
  bool exited = false;  // false: died of a signal
  int code = -1;        // the exit status or the signal
  std::string written;  // what reached the restore descriptor
};

// A recursion the compiler cannot make a loop of: it ends in a real stack
// overflow.
volatile int g_never = -1;
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  if (depth == g_never) return 0;
  return recurse(depth + 1) + frame[0];
}

// Forks a child that prepares the restore on a pipe, installs the handlers,
// and then gets `sig` (0: overflows its stack) while it never polls.
Outcome run_child(int sig) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    struct termios t {};
    pc::term::prepare_restore(fds[1], t, kRestore);
    pc::term::install_signals(true);
    if (sig == 0) g_never = recurse(0);
    ::kill(::getpid(), sig);
    for (int i = 0; i < 20; ++i) ::sleep(1);  // blocked: no poll ever comes
    ::_exit(0);
  }
  ::close(fds[1]);
  Outcome o;
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) o.written.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.exited = WIFEXITED(status);
  o.code = o.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  return o;
}

TEST(Signals, EveryEndingSignalRestoresOnceAndEndsWithItsStatus) {
  struct Case {
    int sig;
    bool exits;  // false: the process dies of the signal again
  };
  const Case cases[] = {
      {SIGQUIT, true},   {SIGUSR1, true},   {SIGUSR2, true},  {SIGALRM, true},  {SIGXCPU, true},
      {SIGXFSZ, true},   {SIGVTALRM, true}, {SIGPROF, true},  {SIGIO, true},    {SIGPWR, true},
      {SIGSTKFLT, true}, {SIGRTMIN, true},  {SIGRTMAX, true}, {SIGSEGV, false}, {SIGBUS, false},
      {SIGILL, false},   {SIGABRT, false},  {SIGTRAP, false}, {SIGSYS, false},  {SIGFPE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(c.sig));
    Outcome o = run_child(c.sig);
    EXPECT_EQ(o.written, kRestore);
    EXPECT_EQ(o.exited, c.exits);
    EXPECT_EQ(o.code, c.exits ? 128 + c.sig : c.sig);
  }
}

// The fault handler has a stack of its own: after a real stack overflow it
// still writes the restore and the process dies of SIGSEGV.
TEST(Signals, AStackOverflowRestoresOnceAndDiesOfItsSignal) {
  Outcome o = run_child(0);
  EXPECT_EQ(o.written, kRestore);
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.code, SIGSEGV);
}

// SIGTERM once: the program is expected at a poll; one that never comes
// there still ends, restored, with the status of SIGTERM.
TEST(Signals, AnEndSignalEndsABlockedProcessAfterTheGracePeriod) {
  auto start = std::chrono::steady_clock::now();
  Outcome o = run_child(SIGTERM);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.written, kRestore);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.code, 128 + SIGTERM);
  EXPECT_GE(waited, std::chrono::seconds(pc::term::kEndGraceSeconds - 1));
  EXPECT_LT(waited, std::chrono::seconds(15));  // the child would sleep 20 s
}

}  // namespace
