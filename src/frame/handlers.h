// The three handlers of asynchronous events: the critical-error handler (DOS
// device faults), the Ctrl-Break handler and the divide-by-zero handler. They
// share the silent-disk-error flag, which makes a failing DOS call fail
// quietly instead of opening the "Disk Error Drive" window.
//
//   frame::installhandlers();                 // start-up, after the banner
//   frame::handlers.silentdiskerror = 1;      // around a probing read
//   ... read ...
//   frame::handlers.silentdiskerror = 0;
#pragma once

#include <cstdint>

#include "pc/cpu.h"
#include "pc/dos/dos.h"

namespace frame {

struct HandlerState {
  uint8_t silentdiskerror = 0;
  uint8_t diskerrorcount = 0;  // critical errors reported in a window
  bool installed = false;
};
extern HandlerState handlers;

// The critical-error texts by error code AND 0Fh, 21 characters each.
extern const char* const kCriticalErrorTexts[16];

void installhandlers();

// INT 24h: reports the fault (or not, when silent) and fails the call.
pc::dos::CriticalAnswer criticalerror(const pc::dos::CriticalError& error);
// INT 23h: asks for the kind of clean-up and ends the program.
void ctrlbreak();

// The registers of the fault, in the order the divide handler shows them.
using FaultRegisters = pc::cpu::FaultRegs;
// The divide error: a window with the registers; ends the program (debug
// level 1 offers "Continue", which returns).
void zero_divide(const FaultRegisters& registers);

void reset_handlers();

}  // namespace frame
