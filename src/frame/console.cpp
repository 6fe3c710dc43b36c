/*
 * Formats printf-style warnings and passes the text to a replaceable sink, by default
 * windows::warnmsg; setting a null sink restores that default.
 */
#include "frame/console.h"

#include <cstdio>

#include "pc/keyboard.h"
#include "pc/video/video.h"
#include "windows/windows.h"

namespace frame {
namespace {

void warnmsg_sink(const char* text) {
  // The "%s" keeps percent signs in the finished text from being read as conversions.
  windows::warnmsg("%s", text);
}

WarningSink g_sink = warnmsg_sink;

}  // namespace

WarningSink set_warning_sink(WarningSink sink) {
  WarningSink old = g_sink;
  g_sink = sink ? sink : warnmsg_sink;
  return old;
}

void warning(const char* format, ...) {
  char text[1000];  // warnmsg formats into a buffer of this size
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_sink(text);
}

}  // namespace frame
