#include "pc/machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pc {
namespace {

MachineConfig& config() {
  static MachineConfig c;
  return c;
}

std::vector<ExitHook>& hooks() {
  static std::vector<ExitHook> h;
  return h;
}

}  // namespace

bool stderr_is_terminal() { return ::isatty(2) == 1; }

const MachineConfig& machine() { return config(); }
void set_machine(const MachineConfig& c) { config() = c; }

void add_exit_hook(ExitHook hook) { hooks().push_back(hook); }

void terminate(int status) {
  // A hook may itself end up here (a signal during clean-up): run each once.
  auto& h = hooks();
  while (!h.empty()) {
    ExitHook hook = h.back();
    h.pop_back();
    hook();
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace pc
