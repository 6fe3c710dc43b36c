/*
 * Answers three interruptions of the program: DOS critical errors, Ctrl-Break and the processor's
 * divide fault. installhandlers registers one function for each, and reset_handlers removes them
 * and clears the state they share. A critical error ends as a failed DOS call, after a window
 * unless disk errors are silenced, or ends the program if no window is open. The other two set
 * that silence themselves, so disk trouble during their closing steps opens no further windows.
 */
#include "frame/handlers.h"

#include <cctype>
#include <cstdio>

#include "frame/console.h"
#include "frame/exit_path.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "memory/virtual_memory.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/video/video.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {

HandlerState handlers;

// Indexed by the low four bits of the error code; each text is padded to 21 characters.
const char* const kCriticalErrorTexts[16] = {
    "Write protected.     ", "Unknown unit.        ", "Not ready.           ",
    "Unknown command.     ", "Data error (CRC).    ", "Bad request.         ",
    "Seek error.          ", "Unknown media type.  ", "Sector not found.    ",
    "Printer out of paper.", "Write fault.         ", "Read fault.          ",
    "General failure.     ", "Reserved.            ", "Reserved.            ",
    "Invalid disk change. ",
};

pc::dos::CriticalAnswer criticalerror(const pc::dos::CriticalError& error) {
  // Opening the error window can change the box state of the window work it interrupts, so a copy
  // is put back once the user has answered.
  windows::BoxState saved = windows::screen.boxstate;
  // Leaves before the count is raised, so silenced errors do not bring the tenth one nearer.
  if (handlers.silentdiskerror) return pc::dos::CriticalAnswer::kFail;

  ++handlers.diskerrorcount;
  char title[80] = {};
  std::snprintf(title, sizeof title, "Disk Error Drive %c", char('A' + error.drive0));
  // The mask keeps the index within the 16 texts: 12h gives entry 2, "Not ready."
  const char* reason = kCriticalErrorTexts[error.code & 0x0F];

  int w;
  // Errors one to nine take the other branch. The tenth sets the count back to 0 and makes the
  // start drive current, and the eleventh counts as one again.
  if (handlers.diskerrorcount >= 10) {
    handlers.diskerrorcount = 0;
    pc::dos::set_default_drive(startup.startdrive);
    memory::VM.forceserver(3);
    w = windows::ini_wins("INTRPTS::handler-'TEST REQ:LOW'>10");
  } else {
    memory::VM.forceserver(3);
    w = windows::ini_wins("INTRPTS::handler-'TEST REQ:LOW'<10");
  }
  if (w == 0) {
    // No other window is open: nothing on screen to come back to.
    console_printf("\n\nFatal Hardware Error.\nDrive %c:\nReason : %s\n", char('A' + error.drive0),
                   reason);
    pc::terminate(kStatusHardware);
  }
  windows::WINS[w].playtones = 1;
  windows::win(w, "   OK   \x7f@03Exit Now\x7f@00", 0x4F, 1, title, "Reason : %s\x7f", reason);
  // Both buttons close the window; the failing call reports its own error.
  windows::screen.boxstate = saved;
  windows::free_wins(w);
  return pc::dos::CriticalAnswer::kFail;
}

void ctrlbreak() {
  handlers.silentdiskerror = 1;
  // Zero lines means clear the area; the corner 131, 49 covers text screens up to 132 by 50.
  pc::video::scroll_up(0, 0x0F, 0, 0, 131, 49);
  console_printf("Control-C-Break pressed.\n");
  console_printf("\nDo you consider this to be a critical\nprogram termination proceedure (Y/N): ");
  int key = console_waitkey();
  console_printf("%c\n", key);
  // Only N leads to the full exit path; every other key, Enter included, takes the minimal one.
  // The mask gives toupper a value it is defined for.
  key = std::toupper(key & 0xFF);
  if (key == 'N') {
    console_printf("Standard cleanup proceedure in process, please wait. . .\n");
    pc::clock::delay_ms(3000);
    // Does not come back for this code, so the minimal steps below belong to the other keys.
    cleanexit(kExitNormal);
  }
  console_printf("Minimal cleanup proceedure in process, please wait. . .\n");
  pc::clock::delay_ms(3000);
  // Virtual memory is all that is given up here; screen, cursor and mouse stay as they are.
  memory::destroy_virtual_memory();
  console_printf("Abnormal program termination\n");
  pc::terminate(kStatusShareOrAbort);
}

void zero_divide(const FaultRegisters& r) {
  int w = windows::ini_wins("INTRPTS::zero_divide");
  handlers.silentdiskerror = 1;
  windows::WINS[w].playtones = 1;
  // Used by both windows below. Its twelve %04X fields run from BP to FLG, and both argument lists
  // must keep that order.
  const char* body =
      "A divide by zero(0) error has been.\x7f@4erecieved. Can't continue...\x7f@4e\x7fRegisters "
      "On Error\x7f@4b--------------------\x7f@4b"
      "BP : %04X  DI : %04X\x7fSI : %04X  DS : %04X\x7f"
      "ES : %04X  DX : %04X\x7f"
      "CX : %04X  BX : %04X\x7f"
      "AX : %04X  IP : %04X\x7f"
      "CS : %04X  FLG: "
      "%04X\x7f";
  // Exactly level 1, not 1 and above, offers "Continue".
  if (ControlSettings.debuglevel == 1) {
    w = windows::win(w, "  Exit  \x7f@02Continue\x7f@00", 0x4F, 1,
                     "Debug-1 Override..>>Fatal Error<<", body, r.bp, r.di, r.si, r.ds, r.es, r.dx,
                     r.cx, r.bx, r.ax, r.ip, r.cs, r.flags);
    if (windows::WINS[w].choice == 1) {
      windows::free_wins(w);
      cleanexit(kExitFatal);
    }
    if (windows::WINS[w].choice == 2) {
      windows::free_wins(w);
      // Returning resumes the program after the fault; the other ways out of this function end in
      // cleanexit.
      return;
    }
  }
  // Reached at other debug levels, or when the window above closed with neither button chosen.
  windows::WINS[w].typewriter = 1;
  w = windows::win(w, "Exit\x7f@00", 0x4F, 1, "Fatal Error", body, r.bp, r.di, r.si, r.ds, r.es,
                   r.dx, r.cx, r.bx, r.ax, r.ip, r.cs, r.flags);
  windows::free_wins(w);
  cleanexit(kExitFatal);
}

void installhandlers() {
  pc::dos::set_break_check(true);
  pc::dos::set_break_handler(ctrlbreak);
  pc::dos::set_critical_handler(criticalerror);
  pc::cpu::set_divide_handler(zero_divide);
  handlers.installed = true;
}

// Handlers are taken out only if installhandlers put them in. Assigning a fresh record also clears
// installed, so a second call leaves the DOS and processor hooks alone.
void reset_handlers() {
  if (handlers.installed) {
    pc::dos::set_break_handler(nullptr);
    pc::dos::set_critical_handler(nullptr);
    pc::cpu::set_divide_handler(nullptr);
  }
  handlers = HandlerState{};
}

}  // namespace frame
