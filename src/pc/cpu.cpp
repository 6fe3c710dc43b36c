#include "pc/cpu.h"

#include <signal.h>
#include <ucontext.h>

#include <cstring>

#include "pc/machine.h"

namespace pc::cpu {
namespace {

DivideHandler& divide_handler() {
  static DivideHandler h = nullptr;
  return h;
}

// What SIGFPE did before the program's handler (the front end's crash path).
struct sigaction& previous_action() {
  static struct sigaction a;
  return a;
}
bool& installed() {
  static bool i = false;
  return i;
}

#if defined(__x86_64__)
// Length of the DIV/IDIV instruction at `code` (prefixes, F6/F7 /6 or /7, the
// ModRM operand), or 0 when it is something else.
int division_length(const uint8_t* code) {
  int n = 0;
  while (n < 4 && (code[n] == 0x66 || code[n] == 0x67 || code[n] == 0xF2 || code[n] == 0xF3 ||
                   (code[n] >= 0x40 && code[n] <= 0x4F)))
    ++n;
  if (code[n] != 0xF6 && code[n] != 0xF7) return 0;
  ++n;
  uint8_t modrm = code[n++];
  int mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
  if (reg != 6 && reg != 7) return 0;
  if (mod == 3) return n;
  if (rm == 4) {
    uint8_t sib = code[n++];
    if (mod == 0 && (sib & 7) == 5) n += 4;
  } else if (mod == 0 && rm == 5) {
    n += 4;  // RIP-relative
  }
  if (mod == 1) n += 1;
  if (mod == 2) n += 4;
  return n;
}
#endif

void on_sigfpe(int sig, siginfo_t*, void* context) {
  DivideHandler h = divide_handler();
  if (!h) {
    sigaction(sig, &previous_action(), nullptr);
    raise(sig);
    return;
  }
  FaultRegs r;
#if defined(__x86_64__)
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* g = uc->uc_mcontext.gregs;
  r.bp = uint16_t(g[REG_RBP]);
  r.di = uint16_t(g[REG_RDI]);
  r.si = uint16_t(g[REG_RSI]);
  r.dx = uint16_t(g[REG_RDX]);
  r.cx = uint16_t(g[REG_RCX]);
  r.bx = uint16_t(g[REG_RBX]);
  r.ax = uint16_t(g[REG_RAX]);
  r.ip = uint16_t(g[REG_RIP]);
  r.cs = uint16_t(g[REG_CSGSFS]);
  r.flags = uint16_t(g[REG_EFL]);
#else
  (void)context;
#endif
  // The handler may use the screen and the keyboard: let SIGFPE through again
  // in case it divides by zero itself.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGFPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  h(r);
#if defined(__x86_64__)
  // Returned: go on after the division (the quotient is left as it was).
  int len = division_length(reinterpret_cast<const uint8_t*>(g[REG_RIP]));
  if (len > 0) {
    g[REG_RIP] += len;
    return;
  }
#endif
  terminate(2);  // nowhere to go on: end as the handler's fatal window would
}

}  // namespace

Identity identity() {
  const MachineConfig& m = machine();
  Identity id;
  id.type = m.cpu_type;
  id.fpu = m.fpu_type > 3 ? 3 : m.fpu_type;
  // The identification instruction arrived with the later 80486s and the Pentium;
  // a machine described as an 80486 is one without it.
  id.has_cpuid = m.cpu_type >= 5;
  id.intel = m.cpu_intel;
  id.clock_mhz = m.cpu_mhz;
  return id;
}

DivideHandler set_divide_handler(DivideHandler handler) {
  DivideHandler old = divide_handler();
  divide_handler() = handler;
  if (handler && !installed()) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_sigfpe;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, &previous_action());
    installed() = true;
  } else if (!handler && installed()) {
    sigaction(SIGFPE, &previous_action(), nullptr);
    installed() = false;
  }
  return old;
}

}  // namespace pc::cpu
