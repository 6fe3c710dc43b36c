// Where the real-time front ends sleep: until input on the terminal, a signal
// they answer (its handler writes to the wake pipe, so a signal that arrives
// just before the wait still ends it), a change of the program file (inotify
// on the file and on its directory, so a removal, a rename or a replacement
// is seen) or a timeout: the clock's next timer or the caller's limit. Nothing
// else wakes the process, so a program that only polls costs no processor
// time and the program-file check of its main loop still runs at once.
//
//   IdleWait idle;
//   idle.watch_file(pc::dos::program_host_file());
//   unsigned why = idle.wait(STDIN_FILENO, idle_timeout_ms(kWaitForEvent));
//   if (why & IdleWait::kInput) reader.read(0);
#pragma once

#include <string>

namespace pc::term {

class IdleWait {
 public:
  // What ended a wait (several may be set).
  static constexpr unsigned kInput = 1;        // input_fd is readable (or at its end)
  static constexpr unsigned kSignal = 2;       // a signal arrived (the wake pipe is drained)
  static constexpr unsigned kFileChanged = 4;  // the watched file changed
  static constexpr unsigned kTimeout = 8;      // the timeout passed

  IdleWait() = default;
  IdleWait(const IdleWait&) = delete;
  IdleWait& operator=(const IdleWait&) = delete;
  ~IdleWait();

  // Watches the file at `path` (and its directory, for a name that goes or
  // comes back). False when it cannot be watched: the wait does without.
  bool watch_file(const std::string& path);

  // Blocks until one of the above. input_fd -1: no input to wait for;
  // timeout_ms -1: no limit.
  unsigned wait(int input_fd, int timeout_ms);

 private:
  bool take_file_events();  // drains inotify; true when one was about the file

  int inotify_ = -1;
  int file_watch_ = -1;
  int dir_watch_ = -1;
  std::string path_, name_;
};

// The timeout of an idle wait: the clock's next timer, and at most limit_ms
// when limit_ms >= 0. -1 (no limit) when neither applies.
int idle_timeout_ms(int limit_ms);

}  // namespace pc::term
