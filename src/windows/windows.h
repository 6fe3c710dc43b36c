// Window display and interaction: `win` parses a title, a button list and a
// body in the window markup (DEL = 7Fh ends each line and label; "@hh" after a
// line's DEL is its attribute; "word`hh" draws one word in attribute hh; "@dd"
// after a label's DEL is the index of its hotkey character), draws the window
// over the user's screen and, unless noscan is set, runs `winscan` until a
// button is chosen. The chosen button (1-based) is left in WINS[w].choice.
//
//   int w = windows::ini_wins("MISC::prompt_question");
//   windows::win(w, "Yes\x7f@00 No\x7f@01", 0x9E, 1, "Query", "%s\x7f", text);
//   bool yes = windows::WINS[w].choice == 1;
//   windows::free_wins(w);
//
// Information screens: set noscan, call win, write values with printxy, save
// the screen with GETP(WINS[w].BWINHANDLE), then call winscan.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "windows/window_record.h"

namespace windows {

// Window records (the windows stack).
int ini_wins(const char* location);
void free_wins(int index);
void setwindefaults(int index);
void resetwin(int index);
int nodesizetest(int index, int report, const char* origin, const char* source);

// Display and the event loop. Returns the window index (which differs from the
// one passed only when that record was not allocated).
int win(int index, const char* buttons, uint8_t attr, int percellnum, const char* title,
        const char* format, ...);
int vwin(int index, const char* buttons, uint8_t attr, int percellnum, const char* title,
         const char* format, va_list args);
int winscan(int index);

// Word splitting of one body line; returns 1 for a word line, 0 for a plain one.
int SFIC(int index, const char* line, uint8_t lineattr);

// Buttons: state 0 highlighted, 1 normal.
void putbutton(int state, int x, int y, uint8_t back, uint8_t face, const char* label, uint8_t hot,
               int index);
int inbutton(int x, int y);

// Console messages over the whole screen. fatalmsg ends the program (exit code
// 5) after a key; warnmsg returns the key.
[[noreturn]] void fatalmsg(const char* format, ...);
uint16_t warnmsg(const char* format, ...);
// Raw dump of a faulty window text (title and raw text), then a key.
void rawdump(const char* title, const char* raw);

// Diagnostics: the windows stack display and the open-records check of the
// main loop.
void windowsstack();
void scan_for_open_windows();

// The program's single exit path (the frame installs cleanexit here); every
// fatal end of the window system goes through it. Defaults to ending the
// process directly.
using ExitPath = void (*)(int code);
void set_exit_path(ExitPath path);
[[noreturn]] void exit_program(int code);

}  // namespace windows
