// The control arguments of the command line: "+" and "-" switches read by
// `parsecontrolargs` right after the settings file, the "/" arguments read in
// the second stage of start-up, and the usage screen of -?.
//
//   if (int status = frame::parsecontrolargs(argc, argv)) return status;  // parser error, SHARE
//   ...
//   int unrecognised = frame::scanslashargs(argc, argv);                  // stage two
#pragma once

#include <cstdint>

namespace frame {

// What the switch scan found, before the probes run.
struct SwitchScan {
  bool unrecognised = false;         // the scan stopped at this argument
  int stopped_at = 0;                // argv index of the unrecognised argument
  const char* priority = nullptr;    // the last -P argument
  const char* security = nullptr;    // the last -I argument
  const char* resolution = nullptr;  // the last +R argument
  const char* debug = nullptr;       // the last -D argument
};

// Steps 1-4 of the parser: upper-cases every "+" and "-" argument in place,
// sets the switches' fields, stops at the first unrecognised one, and sets
// debuglevel from -Dn. Pure logic over ControlSettings.
SwitchScan scanswitches(int argc, char** argv);

// Steps 8-10: the values of -Pn, -In and +Rn with their warnings.
void applyswitchvalues(const SwitchScan& scan);

// The whole parser: the scan, the parser error, the Windows probes, the
// SHARE refusal, the values and setpriority. Returns 0 to go on, or the
// process status of the end it printed (parser error, SHARE).
int parsecontrolargs(int argc, char** argv);

// The "/" arguments (stage two): upper-cases them, /B sets KEYCLICK; returns
// the number of unrecognised ones.
int scanslashargs(int argc, char** argv);

// The arguments argv[1..] each followed by one blank, cut to fit the
// 80-byte block the messages show it in (79 characters and the NUL).
void joinarguments(int argc, char** argv, char* out, int size);

// The usage screen; ends the program (status 0 when -? asked for it, 2 after
// the "Input Error" window).
[[noreturn]] void controlusageexit();

}  // namespace frame
