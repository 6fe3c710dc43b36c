// TORVANE::main: stage one of the start-up, in its fixed order. Until the
// video start every message goes to the DOS console and a failed check ends
// the process by returning its status; from the first window on, every end
// goes through the exit path.
#include "frame/program.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "frame/about.h"
#include "frame/console.h"
#include "frame/control_args.h"
#include "frame/exit_path.h"
#include "frame/handlers.h"
#include "frame/settings.h"
#include "frame/settings_file.h"
#include "frame/startup.h"
#include "frame/system_probe.h"
#include "memory/blocktable.h"
#include "memory/virtual_memory.h"
#include "pc/dos/dos.h"
#include "pc/video/video.h"
#include "util/crc.h"
#include "windows/input.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {
namespace {

// Takes the program from the DOS prompt to parseargs, with each step building on facts left by
// earlier ones in startup, paths, profile and ControlSettings. The settings file is read before
// the command line, so switches have the last word, and both come before the checks they can
// bypass. The user's video mode is recorded before anything may change it. One window record
// serves all the start-up warnings and is released just before parseargs.
void exit_path(int code) {
  cleanexit(code);
}

// Step 9: fewer than 80 columns. False when the user answers N.
bool ask_for_80_columns(int cols) {
  console_printf(
      "ERROR : The minimum number of          \ndisplayable columns this program\nsupports is "
      "80 columns. Your system\nis currently setup to display %hd\ncolumns. Would you like to "
      "set your\nsystem up to display 80 columns(Y)\nor exit(N) (Y/n): Y\b",
      short(cols));
  // The prompt ends with a backspace, so the echoed key overwrites the suggested Y. Any key other
  // than N or n counts as yes; mode 3 is the 80-column colour text mode.
  int key = console_waitkey();
  console_printf("%c\n", key);
  if (key == 'N' || key == 'n') return false;
  pc::video::set_mode(3);
  return true;
}

// The body goes through "%s", so a percent sign in it is not taken as a format.
void show_warning(int w, const char* body) {
  windows::win(w, "  OK  \x7f@02", 0x4F, 1, "Warning", "%s", body);
}

}  // namespace

int drexa_main(int argc, char** argv) {
  // The run time builds the virtual memory object before main.
  memory::create_virtual_memory();
  // Registered before any window work, so the window layer can already end the program through
  // cleanexit.
  windows::set_exit_path(exit_path);

  windows::mouse.present = 0;                                        // 1
  std::snprintf(paths.name, sizeof paths.name, "%s", kProgramName);  // 2
  memory::reset_blocktable();                                        // 3
  startup.startdrive = uint16_t(pc::dos::get_default_drive());       // 4
  startup.selecteddrive = startup.startdrive;
  probetimermode();                          // 5
  // Must precede steps 11 and 17: the settings file is looked for in programdir, and the hard-disk
  // test takes the drive letter from programpath.
  setprogrampaths(argc > 0 ? argv[0] : "");  // 6
  // 0xA001 is the CRC-16 polynomial 0x8005 with its bits reversed, for a table that works from the
  // low bit.
  util::buildcrc16table(0xA001);             // 7

  if (windows::testsystem() != 0) return kStatusRedirected;  // 8

  // Taken before the 80-column question, which may set mode 3, so this is the mode the user had.
  startup.usertext.mode = pc::video::get_mode();  // 9
  startup.usertext.attribute = pc::video::text_attribute();
  startup.usertext.rows = uint8_t(pc::video::rows());
  windows::readvideostate();
  if (windows::screen.videoinfo.cols < 80) {
    if (!ask_for_80_columns(windows::screen.videoinfo.cols)) return kStatusColumns;
    // The mode has just changed, so the stored column count is stale and must be read again.
    windows::readvideostate();
  }

  for (auto& record : windows::WINS) record.allocated = 0;  // 10

  readsettings();                                                // 11
  if (int status = parsecontrolargs(argc, argv)) return status;  // 12

  identifyprocessor();        // 13
  if (profile.cputype < 2) {  // 14
    console_printf("\n");
    console_printf("Requires a 80286 CPU or above!!! (%s)\n", cpuname(profile.cputype));
    return kStatusProcessor;
  }
  windows::selectwriters();                                                     // 15
  if (pc::dos::get_version().major < 5 && !ControlSettings.BYPASSDOSVERSION) {  // 16
    console_printf("\n");
    console_printf("Requires DOS version 5.00 or above!!!\n");
    return kStatusDosVersion;
  }
  if (!ControlSettings.BYPASSHARDDISK) {  // 17
    // Turns the drive letter into a number from 0: "c" becomes "C" and then 2. Media descriptor
    // 0xF8 stands for a fixed disk.
    int drive = std::toupper(uint8_t(paths.programpath[0])) - 'A';
    if (mediadescriptor(drive) != 0xF8) {
      console_printf("\nError: %s must be run from a hard disk.\n", kProgramName);
      return kStatusNotHardDisk;
    }
  }

  windows::setframestyle(1);  // 18
  windows::screen.windows3enhanced = profile.win386flag && !profile.vmm32flag;
  if (windows::initvideo() != 0) return kStatusVideoStart;

  banner();  // 19

  windows::GETP(windows::screen.USERH);  // 20
  int col = 0, row = 0;
  // Read after the banner, so the stored position is where the banner left the cursor.
  pc::video::get_cursor(col, row);
  startup.usercursor[0] = uint8_t(col);
  startup.usercursor[1] = uint8_t(row);

  // The critical-error handler can report in a window, so it is installed after the video start.
  installhandlers();           // 21
  windows::setscreencentre();  // 22

  int w = windows::ini_wins("TORVANE::main");  // 23
  windows::WINS[w].nohelp = 1;
  windows::windows_state.Stepbox = false;
  windows::ini_mouse();  // 24
  about(0);              // 25

  if (startup.multitaskwarning) {  // 26
    w = windows::win(w, "Proceed\x7f@00Exit Now\x7f@00", 0x4F, 1, "Warning",
                     "Multitasking environments such as windows`4F\x7f@4emaintain open files and "
                     "may access these\x7f@4e"
                     "files unpredictably.`4F This might cause\x7f@4ethis program to run in an "
                     "eratic manner.\x7f@4e");
    if (windows::WINS[w].choice == 2) {
      windows::free_wins(w);
      cleanexit(kExitFatal);
    }
  }
  if (!startup.settingsfilevalid) {  // 27
    show_warning(w,
                 "An .INI file can not be found or the\x7f.INI for this application is "
                 "damaged.\x7f\x7fThe default setting will be used\x7f@4e");
  }
  // Either a loaded program or a device driver is enough for the warning. The device name starts
  // with the byte 05h, and its literal is split because "\x05D" would be read as one longer hex
  // escape.
  if (findprogram("DBLSPACE", 8) || findprogram("DRVSPACE", 8) ||  // 28
      finddevice("\x05"
                 "DBLSPAC",
                 8) ||
      finddevice("\x05"
                 "DRVSPAC",
                 8)) {
    show_warning(w,
                 "Your system has a compression device\x7f@4edriver present.\x7f@4e\x7f"
                 "Be aware that cluster size is of no\x7fimportance when using disk "
                 "compression.\x7f");
  }

  // Off since step 23, so the start-up windows open without it.
  windows::windows_state.Stepbox = true;  // 29
  windows::free_wins(w);
  parseargs(argc, argv);
}

}  // namespace frame
