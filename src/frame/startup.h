// Start-up: the program's identity, its paths, the state the start-up records
// for the rest of the run, and the two stages of the start-up sequence.
// `drexa_main` (frame/program.h) is stage one; it ends in `parseargs`, which
// builds the drive map, draws the main screen and enters the main loop.
//
//   frame::startup.selecteddrive          // the drive every disk function works on
//   frame::paths.programdir               // "D:\\", where DREXA.INI and DREXA.HLP sit
#pragma once

#include <cstdint>

namespace frame {

constexpr char kProgramName[] = "DREXA";  // used in file names, titles and messages
constexpr uint8_t kVersionMajor = 0x01;   // always shown as "%02X.%02X"
constexpr uint8_t kVersionMinor = 0x36;
constexpr char kBannerDate[] = "Feb 27 1996";
constexpr char kBuildDate[] = "Feb 26 1996";
constexpr char kBuildTime[] = "21:57:27";
// The maker's notice of the banner and the usage title.
constexpr char kMakersNotice[] = "FAT cluster slack analyser";

constexpr int kPathBytes = 80;

struct ProgramPaths {
  char name[6] = {};                  // the program name buffer
  char programpath[kPathBytes] = {};  // argv[0]: "D:\\DREXA.EXE"
  char programdir[kPathBytes] = {};   // up to and including the last backslash
  char helppath[kPathBytes] = {};     // programdir + name + ".HLP"
};
extern ProgramPaths paths;

struct UserText {  // the console's text state at start
  uint16_t mode = 3;
  uint8_t attribute = 0x07;
  uint8_t rows = 25;  // screen height in rows
};

struct StartupState {
  uint16_t startdrive = 0;     // DOS default drive at start (0 = A:)
  uint16_t selecteddrive = 0;  // the drive the menu works on
  UserText usertext;
  uint8_t usercursor[2] = {};            // column, row of the user's cursor
  double timerperiod = 1.0 / 1193180.0;  // seconds per count of timer channel 0
  uint8_t timerfactor = 1;               // 1 counts by one, 2 square-wave mode
  uint8_t multitaskwarning = 0;
  uint8_t settingsfilevalid = 1;
};
extern StartupState startup;

// Fills the program paths from argv[0] (step 6 of the start-up).
void setprogrampaths(const char* argv0);

// The second stage: "/" arguments, CRC tables, memory test, drive map, main
// screen and main loop. Does not return.
[[noreturn]] void parseargs(int argc, char** argv);

// The media descriptor of a drive's boot sector (F8h for a fixed disk); 1
// for A:, B: and any drive whose boot sector cannot be read.
uint8_t mediadescriptor(int drive0);

// Probes the counting mode of timer channel 0 and sets timerperiod.
void probetimermode();

// The banner on the DOS console (sets multitaskwarning under Windows).
void banner();

// Every start-up value back to its initial state (tests).
void reset_startup();

}  // namespace frame
