// The report's windows, or, for the command line (report.windowless), the
// same texts as plain messages: every window of the report goes through here
// so the interactive and the command-line report run the same code.
#pragma once

#include <cstdint>
#include <string>

#include "pc/dos/dos.h"

namespace analysis {

// A window record under `location`, or -1 without windows.
int report_ini(const char* location);
void report_free(int w);
// Shows a window (attribute, title, buttons, body format) and returns the
// chosen button; without windows the first text is kept as report.message
// and 1 is returned. Error windows (title "Error" or "Warning") get the
// typewriter effect and set report.errors.
int report_win(int w, const char* buttons, uint8_t attr, int percellnum, const char* title,
               const char* format, ...);
// "Error" with Ok and Extended Info. for a file that a step failed on; help
// topic 10 while shown when `topic10` is set. Without windows the first such
// failure is kept as report.failure with `why` (the failed call's error,
// kHandleDiskFull for a short write) as its reason.
void report_file_error(int w, const char* format, const char* path, bool topic10 = false,
                       pc::dos::Error why = pc::dos::kOk);
// "Error" with the "  Ok  " button: a notice (no failure).
void report_error(int w, const char* format, ...);
// "Error" with the "  Ok  " button for a step that failed (report.failure).
void report_failure(int w, const char* format, ...);
// The reason of a failed call for a line of standard error: "the disk is
// full" for a short write, else the DOS error's text; "" for none.
std::string failure_reason(pc::dos::Error why);
// A message without title or buttons, followed by a pause of 1,000 ms.
void report_status(int w, const char* text);
// A percentage "%-3lu%%" on a progress window's body: `line` 1-based (line 1 at
// the top + 2), `column` 0-based (column 0 at the left + 2).
void report_percent(int w, int line, int column, uint32_t percent);

}  // namespace analysis
