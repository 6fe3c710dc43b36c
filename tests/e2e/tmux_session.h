// Drives the real drexa binary in a detached tmux session of a given size:
// start, read the screen, send keys, wait for the process to end.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {

inline std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

class TmuxSession {
 public:
  // `command` runs in `dir`; its exit status is written to status_file when it ends.
  TmuxSession(const std::string& name, const std::string& dir, const std::string& command,
              int cols = 80, int rows = 25)
      : name_(name), status_file_(dir + "/.exit-status") {
    std::remove(status_file_.c_str());
    // The command line goes through the shell of std::system inside double
    // quotes first: the status must be expanded by tmux's shell, not by it.
    std::string inner = "cd '" + dir + "' && TERM=xterm-256color " + command +
                        "; echo \\$? > '" + status_file_ + "'; sleep 30";
    std::string cmd = "tmux -L drexa-e2e new-session -d -s " + name_ + " -x " +
                      std::to_string(cols) + " -y " + std::to_string(rows) + " \"" + inner + "\"";
    std::system(cmd.c_str());
  }
  ~TmuxSession() {
    std::system(("tmux -L drexa-e2e kill-session -t " + name_ + " 2>/dev/null").c_str());
  }

  std::string screen() const {
    return run("tmux -L drexa-e2e capture-pane -p -t " + name_ + " 2>/dev/null");
  }
  // The screen with its renditions and colours as escape sequences.
  std::string screen_with_styles() const {
    return run("tmux -L drexa-e2e capture-pane -e -p -t " + name_ + " 2>/dev/null");
  }
  void keys(const std::string& tmux_keys) const {
    std::system(("tmux -L drexa-e2e send-keys -t " + name_ + " " + tmux_keys).c_str());
  }
  // Waits until text stands on the screen; false after timeout.
  bool wait_for(const std::string& text, int seconds = 20) const {
    for (int i = 0; i < seconds * 10; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Presses a key until text stands on the screen, as a person does when a
  // key went unseen (a window still drawing, a colour sweep taking it).
  bool press_until(const std::string& tmux_key, const std::string& text, int tries = 6) const {
    for (int i = 0; i < tries; ++i) {
      keys(tmux_key);
      if (wait_for(text, 3)) return true;
    }
    return false;
  }
  // Waits for the program to end; returns its status or -1.
  int wait_exit(int seconds = 20) const {
    for (int i = 0; i < seconds * 10; ++i) {
      std::ifstream f(status_file_);
      int status = -1;
      if (f >> status) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

 private:
  std::string name_;
  std::string status_file_;
};

}  // namespace e2e
