// The console messages of the window system (fatalmsg, warnmsg, rawdump) and
// the program's exit path as the window system reaches it.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pc/machine.h"
#include "pc/port.h"
#include "pc/video/video.h"
#include "windows/input.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace windows {

namespace {

// Prints full-screen text messages without using the window system, and ends the program. fatalmsg
// and warnmsg share show_message, which clears the screen, prints and waits for a key; warnmsg
// returns that key, while fatalmsg goes on to exit_program with code 5. The exit path is null
// until set_exit_path is called, and exit_program then terminates directly.
ExitPath exit_path = nullptr;

void console(const char* text) {
  console_print(text);
}

uint16_t show_message(const char* format, va_list args) {
  char buffer[1000];
  // Text beyond 999 characters is cut off, not written past the buffer.
  vsnprintf(buffer, sizeof buffer, format, args);
  cursorvisible(false);
  clearscreen(0x0F);
  pc::video::set_text_attribute(0x0F);
  console("\n\n");
  console(buffer);
  console("\n\nPress any key to continue...");
  return waitkey();
}

}  // namespace

void console_print(const char* text) {
  for (const char* p = text; *p; ++p) {
    // The line feed alone would keep the column, so a carriage return goes first.
    if (*p == '\n') pc::video::tty_putc('\r');
    pc::video::tty_putc(*p);
  }
}

void set_exit_path(ExitPath path) {
  exit_path = path;
}

void exit_program(int code) {
  // The registered path runs before termination, and termination follows even if it returns.
  if (exit_path) exit_path(code);
  pc::terminate(code);
}

void fatalmsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  show_message(format, args);
  va_end(args);
  exit_program(5);
}

uint16_t warnmsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint16_t key = show_message(format, args);
  va_end(args);
  return key;
}

void rawdump(const char* title, const char* raw) {
  clearscreen(0x0F);
  pc::video::set_text_attribute(0x04);
  console("*** Windowing Error *** \n");
  pc::video::set_text_attribute(0x07);
  char line[200];
  snprintf(line, sizeof line, "Title : %s\n", title ? title : "");
  console(line);
  console("Body  : ");
  if (raw) {
    for (const char* p = raw; *p; ++p) {
      if (uint8_t(*p) == kDel) {
        console("\n");
      } else if (*p == '`') {
        // The code and its two characters are not shown.
        if (p[1]) ++p;
        // Testing before each step keeps p off the terminator when the text ends inside a code, so
        // the loop still stops there.
        if (p[1]) ++p;
      } else {
        pc::video::tty_putc(*p);
      }
    }
  }
  pc::video::set_text_attribute(0x0E);
  console("\nPress any key to exit...");
  waitkey();
}

// Starts a tone that sounds until speaker_silent; a larger divisor gives a lower pitch.
void speaker_tone_on(uint16_t divisor) {
  pc::port::out8(0x43, 0xB6);
  pc::port::out8(0x42, uint8_t(divisor & 0xFF));
  pc::port::out8(0x42, uint8_t(divisor >> 8));
  pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) | 0x03));
}

void speaker_silent() {
  pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) & 0xFC));
}

}  // namespace windows
