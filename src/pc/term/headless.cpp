// The headless front end of `drexa --script FILE`: no terminal, the virtual
// clock, the page of the program's mode, and the script runner deciding when
// keys are delivered and when the run ends.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/mouse.h"
#include "pc/term/frontend.h"
#include "pc/term/frontend_impl.h"
#include "pc/term/script.h"
#include "pc/term/signals.h"
#include "pc/video/video.h"

namespace pc::term {
namespace {

bool read_all(std::FILE* f, std::string& out) {
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !std::ferror(f);
}

class Headless final : public FrontEnd {
 public:
  explicit Headless(std::vector<ScriptCommand> commands) : runner_(std::move(commands)) {}

  void pump(int) override {
    check_signals();
    handle(runner_.step(false));
  }
  void wait_input(int) override {
    check_signals();
    handle(runner_.step(true));
  }
  void stop() override {}
  bool scripted() const override { return true; }

  // The program ended first: the rest of the script sees the final screen.
  void program_ended() {
    if (ending_) return;
    ending_ = true;
    int status = runner_.finish();
    if (status >= 0) terminate(status);  // runs the remaining hooks, ends with it
  }

 private:
  void handle(std::optional<int> status) {
    if (!status || ending_) return;
    ending_ = true;
    terminate(*status);
  }

  ScriptRunner runner_;
  bool ending_ = false;
};

Headless* g_headless = nullptr;

void headless_exit_hook() {
  // After a signal the screen says nothing about the program.
  if (g_headless && !signalled()) g_headless->program_ended();
  current_front_end() = nullptr;
}

}  // namespace

bool start_script(const std::string& path, std::string& error) {
  std::string text;
  if (path == "-") {
    if (!read_all(stdin, text)) {
      error = "cannot read the script from standard input";
      return false;
    }
  } else {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      error = "cannot open script " + path + ": " + std::strerror(errno);
      return false;
    }
    bool ok = read_all(f, text);
    std::fclose(f);
    if (!ok) {
      error = "cannot read script " + path;
      return false;
    }
  }
  std::vector<ScriptCommand> commands;
  std::string why;
  if (!parse_script(text, commands, why)) {
    error = "script " + path + ", " + why;
    return false;
  }
  clock::set_virtual(true);
  video::reset(80, 25);
  mouse::set_hardware(true);
  static std::unique_ptr<Headless> front;
  front = std::make_unique<Headless>(std::move(commands));
  g_headless = front.get();
  current_front_end() = front.get();
  add_exit_hook(headless_exit_hook);
  install_signals(false);
  return true;
}

}  // namespace pc::term
