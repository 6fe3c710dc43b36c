/*
 * Formats text into a fixed buffer for the console writer, and waits for a key in a busy loop.
 */
#include "util/console.h"

#include <cstdio>

#include "pc/keyboard.h"
#include "pc/video/video.h"

namespace util {

void console_vprintf(const char* format, va_list args) {
  // Longer text is cut to 1023 characters; the added CRs do not count.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') pc::video::tty_putc('\r');
    pc::video::tty_putc(*p);
  }
}

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vprintf(format, args);
  va_end(args);
}

int console_waitkey() {
  int c;
  // Only a negative result means no key; 0 ends the wait.
  while ((c = pc::keyboard::console_read()) < 0) {
  }
  return c;
}

}  // namespace util
