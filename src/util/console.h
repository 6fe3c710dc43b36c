// The DOS console as the run-time library writes it: formatted text at the
// cursor through the console writer, in text mode (every LF goes out as
// CR LF), and a wait for one key by polling direct console input.
//
//   util::console_printf("Requires DOS version 5.00 or above!!!\n");
//   int c = util::console_waitkey();
#pragma once

#include <cstdarg>

namespace util {

void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_vprintf(const char* format, va_list args);
// Polls DOS direct console input (INT 21h 06h, DL=FFh) until a key arrives;
// returns its byte (an extended key returns 0 and leaves its scan code).
int console_waitkey();

}  // namespace util
