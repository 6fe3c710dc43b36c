// The exit path. The closing steps run in a fixed order; the process status
// tells a shell whether the end was an ordinary one.
#include "frame/exit_path.h"

#include <cstdio>

#include "frame/console.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "help/help.h"
#include "memory/virtual_memory.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/video/video.h"
#include "windows/input.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {
namespace {

// Matters for kExitFatal alone: the usage screen ends with that code too, but is no failure when
// it was asked for.
bool g_usagerequested = false;

}  // namespace

void setusagerequested(bool requested) {
  g_usagerequested = requested;
}

// Code 2 gives status 0 after -? and 2 otherwise. A code not listed becomes the status unchanged.
int exitstatus(int code) {
  switch (code) {
    case kExitNormal:
    case kExitUser:
      return kStatusOk;
    case kExitFatal:
      return g_usagerequested ? kStatusOk : kStatusFatal;
    case kExitVideoMode:
      return kStatusVideoMode;
    case kExitConsole:
      return kStatusConsole;
    default:
      return code;
  }
}

void cleanexit(int code) {
  // Kept for "Resume", which has to hand back the drive that was current before the question.
  int remembered = pc::dos::get_default_drive();
  pc::dos::set_default_drive(startup.startdrive);

  // Asked before anything is restored or released, so that "Resume" can return to a program that
  // is still whole.
  if (code == kExitUser) {
    windows::helptopic = 3;
    int w = windows::ini_wins("ENTEXIT::cleanexit");
    w = windows::win(w, "  Ok  \x7f@02Resume\x7f@00", 0x9F, 1, "Close",
                     "Thank you for using %s.\x7f@9E\x7fThis will close %s\x7f", kProgramName,
                     kProgramName);
    if (windows::WINS[w].choice == 2) {
      windows::free_wins(w);
      pc::dos::set_default_drive(remembered);
      return;
    }
    windows::free_wins(w);
  }
  if (code == kExitNormal) {
    int w = windows::ini_wins("ENTEXIT::cleanexit");
    // The user's screen is put back first, so the closing window appears on top of it.
    windows::PUTP(windows::screen.USERH);
    w = windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "Conditional Exit", "Thank you for using %s.\x7f",
                     kProgramName);
    windows::free_wins(w);
  }

  ControlSettings.RESOLUTION = 0;
  if (!ControlSettings.VIDEOSETBACK) {
    // Setting a mode clears the screen: only when the user's mode is not the
    // current one, so that a console message of codes 4 and 5 stays readable.
    if (pc::video::get_mode() != startup.usertext.mode ||
        pc::video::rows() != startup.usertext.rows) {
      pc::video::set_mode(startup.usertext.mode);
    }
    pc::video::set_text_attribute(startup.usertext.attribute);
  }

  // The calls silence the driver's handler before the pointer is hidden; present is cleared last,
  // so later code leaves the mouse alone.
  if (windows::mouse.present) {
    windows::mousecall(0x0C, 0, 0, 0);  // no events for the handler any more
    windows::mousecall(0x0A, 0, 0, 0);
    windows::mousecall(0x02, 0, 0, 0);
    windows::mouse.present = 0;
  }

  // Codes 4 and 5 skip this, since the saved screen would cover their message on the console.
  if (code != kExitVideoMode && code != kExitConsole) {
    windows::PUTP(windows::screen.USERH);
    pc::video::set_cursor(startup.usercursor[0], startup.usercursor[1]);
    windows::cursorvisible(true);
  }

  // Has to follow the last PUTP of USERH and precede the end of virtual memory. A handle of 0
  // means no screen is held; a failed release is reported and the exit goes on.
  if (windows::screen.USERH != 0) {
    int r = memory::VM.release(windows::screen.USERH);
    if (r != 1)
      console_printf("Error : Releasing virtual memory. USERH: 0x%04X\n",
                     unsigned(windows::screen.USERH));
    windows::screen.USERH = 0;
  }

  if (help::helpstate.helploaded) {
    if (memory::VM.release(help::helpstate.helphandle) != 1)
      console_printf("Error : Releasing virtual memory. (Embedded Help) Handle: 0x%04X\n",
                     unsigned(help::helpstate.helphandle));
    // Flag and handle are cleared together, so the help text is not taken for loaded after its
    // release.
    help::helpstate.helploaded = 0;
    help::helpstate.helphandle = 0;
  }

  // Comes after both releases, which still need VM.
  memory::destroy_virtual_memory();
  pc::terminate(exitstatus(code));
}

}  // namespace frame
