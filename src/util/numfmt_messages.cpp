// The conversions that report their own failures: hexdec ends the program on
// an over-long stream, ATOL explains a bad number in a window.
#include <cstring>

#include "util/numfmt.h"
#include "windows/windows.h"

namespace util {

uint32_t hexdec(char* text) {
  if (std::strlen(text) > 8)
    windows::fatalmsg("Fatal Error : Overflow in stream.\nLocation    : misc::hexdec\n");
  return hexdec_digits(text);
}

uint32_t ATOL(const char* text) {
  int w = windows::ini_wins("MISC::ATOL");
  AtolResult r = atol_check(text);
  if (r.status != AtolStatus::kOk) {
    windows::WINS[w].playtones = 1;
    windows::WINS[w].typewriter = 1;
    if (r.status == AtolStatus::kOverflow) {
      windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "ATOL Error",
                   "Overflow in stream <=0xFFFFFFFF.\x7f\x7fPlease adjust and retry!\x7f");
    } else {
      windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "ATOL Error",
                   "Non-Compensatory character sent in stream. '%c'\x7f@4EAllowable characters "
                   "'0123456789'\x7f@4E\x7fPlease adjust and retry!\x7f",
                   r.bad);
    }
    windows::free_wins(w);
    return 0;
  }
  windows::free_wins(w);
  return r.value;
}

}  // namespace util
