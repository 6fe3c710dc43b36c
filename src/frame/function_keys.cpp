// SCANS::ScanForFunctions and the runs of outside programs behind F4, F6 and
// F7.
#include "frame/function_keys.h"

#include <cstdio>
#include <string>
#include <vector>

#include "frame/about.h"
#include "frame/access_code.h"
#include "frame/console.h"
#include "frame/debug_menu.h"
#include "frame/exit_path.h"
#include "frame/settings.h"
#include "frame/side_screens.h"
#include "frame/startup.h"
#include "help/help.h"
#include "pc/dos/dos.h"
#include "pc/dos/run_command.h"
#include "windows/input.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {

namespace {

constexpr uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF6 = 0x40, kF7 = 0x41;
constexpr uint8_t kShiftF6 = 0x59, kShiftF7 = 0x5A, kShiftF8 = 0x5B;
constexpr uint8_t kSideTopic = 63;
constexpr const char* kLocation = "SCANS::ScanForFunctions";
constexpr const char* kOkButton = "  Ok  \x7f@02";

constexpr char kShellNotice[] = "\n\nType 'EXIT' to return from the shell...\n\n";

// An error window of this module (typewriter effect, one Ok button).
void errorwindow(const char* body, const char* a, const char* b) {
  int w = windows::ini_wins(kLocation);
  windows::WINS[w].typewriter = 1;
  w = windows::win(w, kOkButton, 0x4F, 1, "Error", body, a, b);
  windows::free_wins(w);
}

// The viewer check of F4 and F7: false (after the error window) when the
// viewer is missing.
bool viewerfound(const char* viewer) {
  if (pc::dos::program_exists(viewer)) return true;
  errorwindow(
      "The file viewer module 'READ.EXE' cannot be found.\x7f"
      "Make sure the viewer has been copied to directory:\x7f\x7f"
      "%s\x7f@4e\x7f"
      "and try this process again...\x7f",
      paths.programdir, nullptr);
  return false;
}

// Runs an outside program, or the command interpreter when shell is set:
// the user's screen and cursor back, the mouse driver reset, the start
// drive current while it runs, then the video check and the mouse again.
void runexternal(const char* program, const std::vector<std::string>& files, bool shell,
                 void (*redraw)()) {
  uint16_t pagesize = windows::screen.videoinfo.pagesize;
  windows::PUTP(windows::screen.USERH);
  windows::setcursor(startup.usercursor[0], startup.usercursor[1], 0);
  windows::cursorvisible(true);
  if (shell) console_printf("%s", kShellNotice);
  if (windows::mouse.present) windows::mousecall(0, 0, 0, 0);

  int remembered = pc::dos::get_default_drive();
  pc::dos::set_default_drive(startup.startdrive);
  // The result is not examined: a program that could not be started leaves
  // the screen to be rebuilt as after any run.
  if (shell) {
    pc::dos::run_shell(kShellNotice);
  } else {
    pc::dos::run_program(program, files);
  }
  pc::dos::set_default_drive(remembered);

  ControlSettings.INTENSITYRESET = 1;
  windows::readvideostate();
  if (windows::screen.videoinfo.pagesize != pagesize) {
    console_printf("Error : Video mode has changed, can't continue.\n");
    cleanexit(kExitVideoMode);
  }
  if (windows::mouse.present) windows::ini_mouse();
  windows::cursorvisible(false);
  redraw();
}

void viewtextfile(void (*redraw)()) {
  char viewer[kPathBytes + 16];
  viewerpath(viewer, int(sizeof viewer));
  if (!viewerfound(viewer)) {
    redraw();
    return;
  }
  char text[kPathBytes + 16];
  std::snprintf(text, sizeof text, "%s%s.TXT", paths.programdir, kProgramName);
  if (!pc::dos::program_exists(text)) {
    errorwindow(
        "The file '%s.TXT' cannot be found.\x7f"
        "Make sure it was copied to directory:\x7f\x7f"
        "%s\x7f@4e\x7f"
        "and try this process again...\x7f",
        kProgramName, paths.programdir);
    redraw();
    return;
  }
  runexternal(viewer, {text}, false, redraw);
}

void viewreport(void (*redraw)()) {
  char viewer[kPathBytes + 16];
  viewerpath(viewer, int(sizeof viewer));
  if (!viewerfound(viewer)) {
    redraw();
    return;
  }
  char report[32];
  std::snprintf(report, sizeof report, "%c:\\%c%cREPORT.TXT", char('A' + startup.selecteddrive),
                kProgramName[0], kProgramName[1]);
  if (!pc::dos::program_exists(report)) {
    errorwindow("The file '%s' cannot be found.\x7f", report, nullptr);
    redraw();
    return;
  }
  runexternal(viewer, {report}, false, redraw);
}

// Shift+F6, Shift+F7 and Shift+F8: the screen opens only when the access
// check lets it and the service keys are open.
void guarded(void (*screen)(), void (*redraw)()) {
  if (accesscheck() != 0 || !ControlSettings.DOORSOPEN) return;
  windows::helptopic = kSideTopic;
  if (screen) screen();
  redraw();
}

}  // namespace

void viewerpath(char* out, int size) {
  if (ControlSettings.DEFAULTVIEWERUSE) {
    std::snprintf(out, size_t(size), "%s", ControlSettings.DEFAULTVIEWER);
  } else {
    std::snprintf(out, size_t(size), "%sREAD.EXE", paths.programdir);
  }
}

void ScanForFunctions(uint16_t key, void (*redraw)()) {
  bool ext = (key & 0x100) != 0;
  uint8_t code = uint8_t(key & 0xFF);
  if ((ext && code == kF1) || windows::mouse.rightpress) {
    windows::mouse.rightpress = 0;
    help::help(windows::helptopic);
    windows::helptopic = 0;
    redraw();
    return;
  }
  if (!ext) return;
  switch (code) {
    case kF2:
      windows::helptopic = kSideTopic;
      showaddsel();
      redraw();
      break;
    case kF3:
      windows::helptopic = kSideTopic;
      about(1);
      redraw();
      break;
    case kF4:
      windows::helptopic = kSideTopic;
      viewtextfile(redraw);
      break;
    case kF6:
      windows::helptopic = kSideTopic;
      runexternal(nullptr, {}, true, redraw);
      break;
    case kF7:
      windows::helptopic = kSideTopic;
      viewreport(redraw);
      break;
    case kShiftF6:
      guarded(debugmenu, redraw);
      break;
    case kShiftF7:
      guarded(windows::windowsstack, redraw);
      break;
    case kShiftF8:
      guarded(showcontrolsettings, redraw);
      break;
    default:
      break;  // F5, F8-F10 and the other shifted keys have no function
  }
}

}  // namespace frame
