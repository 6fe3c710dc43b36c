// The single exit path once the windows exist, and the process statuses of
// every way the program ends.
//
//   frame::cleanexit(1);   // the user's Exit: asks "Close"; returns on "Resume"
//   frame::cleanexit(2);   // a fatal condition already reported in a window
#pragma once

#include <cstdint>

namespace frame {

// Exit codes, the argument of cleanexit: which closing steps run.
constexpr int kExitNormal = 0;     // "Conditional Exit" window
constexpr int kExitUser = 1;       // "Close" question with "Resume"
constexpr int kExitFatal = 2;      // reported in a window by its owner
constexpr int kExitVideoMode = 4;  // the video mode changed behind the program's back
constexpr int kExitConsole = 5;    // console fatal errors (fatalmsg, screen saves)

// Process statuses (what a shell sees).
enum ExitStatus : int {
  kStatusOk = 0,            // normal end, the user's Exit, the usage screen of -?
  kStatusHardware = 1,      // critical error with no window open
  kStatusFatal = 2,         // fatal end reported in a window (cleanexit(2))
  kStatusShareOrAbort = 3,  // SHARE refusal; Ctrl-Break with minimal clean-up
  kStatusVideoMode = 4,     // video mode changed by an external program
  kStatusConsole = 5,       // fatalmsg and screen-save failures
  kStatusParserError = 6,   // unrecognised "+" or "-" control argument
  kStatusRedirected = 7,    // console output does not reach the screen
  kStatusColumns = 8,       // fewer than 80 columns and the user answered N
  kStatusProcessor = 9,     // processor below 80286
  kStatusDosVersion = 10,   // DOS below 5.00 without -V
  kStatusNotHardDisk = 11,  // not started from a fixed disk, without -H
  kStatusVideoStart = 12,   // the video start-up refused
};

// The process status that exit code `code` ends with.
int exitstatus(int code);

// The exit path. Returns only for code 1 when the user chooses "Resume".
void cleanexit(int code);

// The usage screen was asked for with -? (cleanexit(2) then ends with 0).
void setusagerequested(bool requested);

}  // namespace frame
