// The report's windows and their plain-text twins for the command line.
#include "analysis/report_windows.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/report.h"
#include "pc/clock.h"
#include "pc/term/frontend.h"
#include "util/doserror.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace analysis {

namespace {

// The window markup as one line of plain text: line delimiters become
// blanks, a line's "@hh" attribute and a word's "`hh" colour are dropped.
std::string plain_text(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  bool line_start = true;
  while (*p) {
    if (line_start && p[0] == '@' && p[1] && p[2]) {
      p += 3;
      line_start = false;
      continue;
    }
    line_start = false;
    if (*p == 0x7F) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      line_start = true;
      ++p;
      continue;
    }
    if (*p == '`' && p[1] && p[2]) {
      p += 3;
      continue;
    }
    out += char(*p++);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

constexpr const char* kOkButton = "  Ok  \x7f@02";
constexpr const char* kFileButtons = "      Ok      \x7f@06Extended Info.\x7f@00";

}  // namespace

int report_ini(const char* location) {
  if (report.windowless) return -1;
  return windows::ini_wins(location);
}

void report_free(int w) {
  if (w >= 0) windows::free_wins(w);
}

std::string failure_reason(pc::dos::Error why) {
  if (why == pc::dos::kOk) return "";
  if (why == pc::dos::kHandleDiskFull) return "the disk is full";
  char buf[64];
  std::string t = util::dos_error_text(why, buf);
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

static int report_vwin(int w, const char* buttons, uint8_t attr, int percellnum, const char* title,
                       bool failure, pc::dos::Error why, const char* format, va_list args) {
  bool error = title && (std::strcmp(title, "Error") == 0 || std::strcmp(title, "Warning") == 0);
  if (error) report.errors = true;
  if (report.windowless || w < 0) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    // One line of standard error names what failed: the first failure is
    // the cause, later windows of the same run follow from it.
    if (error && report.message.empty()) report.message = plain_text(text);
    if (failure && report.failure.empty()) {
      report.failure = plain_text(text);
      if (std::string reason = failure_reason(why); !reason.empty())
        report.failure += ": " + reason;
    }
    return 1;
  }
  if (error) windows::WINS[w].typewriter = 1;
  w = windows::vwin(w, buttons, attr, percellnum, title, format, args);
  return windows::WINS[w].choice;
}

int report_win(int w, const char* buttons, uint8_t attr, int percellnum, const char* title,
               const char* format, ...) {
  va_list args;
  va_start(args, format);
  int choice = report_vwin(w, buttons, attr, percellnum, title, false, pc::dos::kOk, format, args);
  va_end(args);
  return choice;
}

static int report_file_vwin(int w, pc::dos::Error why, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int choice = report_vwin(w, kFileButtons, 0x4F, 1, "Error", true, why, format, args);
  va_end(args);
  return choice;
}

void report_file_error(int w, const char* format, const char* path, bool topic10,
                       pc::dos::Error why) {
  uint8_t topic = windows::helptopic;
  if (topic10) windows::helptopic = 10;
  int choice = report_file_vwin(w, why, format, path);
  if (topic10) windows::helptopic = topic;
  if (!report.windowless && choice == 2) util::viewextendeddoserror();
}

void report_error(int w, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_vwin(w, kOkButton, 0x4F, 1, "Error", false, pc::dos::kOk, format, args);
  va_end(args);
}

void report_failure(int w, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_vwin(w, kOkButton, 0x4F, 1, "Error", true, pc::dos::kOk, format, args);
  va_end(args);
}

void report_status(int w, const char* text) {
  if (report.windowless || w < 0) return;
  windows::win(w, nullptr, 0x2F, 1, nullptr, "%s", text);
  pc::clock::delay_ms(1000);
}

void report_percent(int w, int line, int column, uint32_t percent) {
  if (report.windowless || w < 0) return;
  // Body column 0 is the window's left + 2, body line 1 its top + 2.
  const auto& r = windows::WINS[w];
  windows::printxy(r.left + 2 + column, r.top + 1 + line, 0x9E, "%-3lu%%",
                   static_cast<unsigned long>(percent));
  // The terminal sees the page when the program polls; the loops that write
  // percentages do not, so each new figure is shown here.
  static uint32_t shown = 0xFFFFFFFF;
  if (percent != shown) {
    shown = percent;
    pc::term::pump(0);
  }
}

}  // namespace analysis
