// The guard of the service keys (Shift+F6, Shift+F7, Shift+F8): the day's
// access code, built from the program file's date stamp and the current date,
// the service code that opens the keys and leads to the date tool, and the
// date tool itself (SCANS::getaccesscode), which shows the code of any day.
// Once a code has been accepted the keys stay open for the run (DOORSOPEN).
//
//   if (frame::accesscheck() == 0 && frame::ControlSettings.DOORSOPEN) open_screen();
//   frame::AccessCode c = frame::buildaccesscode(stampdate, today);  // c.text: "K-Q1A2B3C4D"
#pragma once

#include <cstdint>

#include "frame/settings.h"

namespace frame {

// The service code that opens the service keys on any day is a setting:
// ControlSettings.SERVICECODE (frame/settings.h), six characters in upper
// case (the entry is upper-cased), by default kDefaultServiceCode.

// The day's code: a letter, a hyphen, a letter and eight hexadecimal digits
// (the 32-bit value, high word first).
struct AccessCode {
  char first = 'A';
  char second = 'A';
  uint32_t value = 0;
  char text[12] = {};  // "%c-%c%04X%04X"
};

// The code of a pair of DOS date words ((year - 1980) << 9 | month << 5 | day).
// The same pair always gives the same code; it does not depend on the CRC
// polynomials the settings may choose.
AccessCode buildaccesscode(uint16_t stampdate, uint16_t currentdate);

// The DOS date word of a year, month and day (16 bits, wrapping).
uint16_t packdosdate(unsigned year, unsigned month, unsigned day);

// The program file's date and time stamp as this run sees it: the stamp
// accepted last in this run, else the file's own (INT 21h AX=5700h on
// programpath); FFFFh each when the file cannot be opened or the stamp had.
struct ProgramStamp {
  uint16_t time = 0xFFFF;
  uint16_t date = 0xFFFF;
};
ProgramStamp programstamp();

// 0 when the guarded screen may open now, 1 when not. Asks for the code
// unless the keys are open; a correct day's code opens them (and returns 0),
// the service code opens them and runs the date tool (and returns 1).
int accesscheck();

// The date tool: asks for a date ("01-09-1995") and shows it packed beside
// the current date and the access code of that date on the current day.
void getaccesscode();

// The run's state of the guard. The program file is presented read-only, so
// the stamp an accepted code moves to the current date is kept here for the
// rest of the run instead of being written into the file.
struct AccessState {
  bool stampmoved = false;
  uint16_t stamptime = 0;
  uint16_t stampdate = 0;
};
extern AccessState access_state;

void reset_access_code();  // tests

}  // namespace frame
