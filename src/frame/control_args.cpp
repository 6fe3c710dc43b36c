// The control-argument parser. Switches are read by their first characters;
// a character past the argument's end reads as NUL, so it matches nothing.
#include "frame/control_args.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "frame/console.h"
#include "frame/exit_path.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "frame/system_probe.h"
#include "memory/blocktable.h"
#include "memory/virtual_memory.h"
#include "windows/windows.h"

namespace frame {
namespace {

// Only the size asked for; joinarguments is given the real length of the block.
constexpr int kJoinBytes = 80;

// Walks up to i instead of indexing at once, so at("-V", 4) returns 0 on meeting the NUL at index
// 2 and reads nothing behind it.
char at(const char* arg, size_t i) {
  for (size_t k = 0; k < i; ++k) {
    if (arg[k] == 0) return 0;
  }
  return arg[i];
}

// Works in place, so the parser error later shows the argument in capitals. The cast keeps
// characters above 7Fh from reaching toupper as negative numbers, for which it is undefined.
void upcase(char* arg) {
  for (; *arg; ++arg) *arg = char(std::toupper(uint8_t(*arg)));
}

// One "+" switch; false when it is not recognised.
bool plus_switch(const char* a, SwitchScan& scan) {
  ControlSettingsRecord& s = ControlSettings;
  switch (at(a, 1)) {
    case 'G':
      s.GREENMODE = 1;
      return true;
    case 'L':
      // An unknown letter here is still a recognised switch: +LX changes nothing and the scan goes
      // on.
      if (at(a, 2) == 'B') s.LOWINTENSITYBACKGROUND = 1;
      if (at(a, 2) == 'F') s.LOWINTENSITYFOREGROUND = 1;
      return true;
    case 'M':
      if (at(a, 2) == 'E' && at(a, 3) == 'M') s.OPTIMIZEMEMORY = 1;
      return true;
    case 'P':
      s.POPUP = 1;
      return true;
    case 'R':
      // Keeps a pointer into argv, not a copy; applyswitchvalues reads the digit from it later.
      scan.resolution = a;
      return true;
    case 'S':
      // Without the V this is another spelling of +P. With it, a digit of 1 or 2 is needed, and
      // +SV or +SV3 is accepted without effect.
      if (at(a, 2) != 'V') {
        s.POPUP = 1;
      } else if (at(a, 3) == '1') {
        s.BIOSVIDEO = 1;
        s.OPTIMIZEMEMORY = 1;
      } else if (at(a, 3) == '2') {
        s.BIOSVIDEO = 2;
        s.OPTIMIZEMEMORY = 1;
      }
      return true;
    case 'V':
      if (at(a, 2) == 'C') s.VIDEOCACHE = 1;
      return true;
    default:
      return false;
  }
}

// One "-" switch; false when it is not recognised.
bool minus_switch(const char* a, SwitchScan& scan) {
  ControlSettingsRecord& s = ControlSettings;
  switch (at(a, 1)) {
    case '3':
      // Stricter than most letters: -3 or -31 ends the scan as unrecognised.
      if (at(a, 2) != '2') return false;
      s.BIT32DISABLE = 1;
      return true;
    case '?':
      s.SHOWUSAGE = 1;
      return true;
    case 'A':
      s.INTENSITYRESET = 1;
      return true;
    case 'B':
      s.TYPEMATIC = 1;
      return true;
    case 'D':
      scan.debug = a;
      return true;
    case 'H':
      s.BYPASSHARDDISK = 1;
      return true;
    case 'I':
      scan.security = a;
      return true;
    case 'L':
      s.LOWMEMORYBYPASS = 1;
      return true;
    case 'N':
      // -N has no meaning of its own, so -N, -NX and -ND are unrecognised.
      if (at(a, 2) == 'M') {
        s.NOMOUSE = 1;
        return true;
      }
      if (at(a, 2) == 'D' && at(a, 3) == 'F') {
        s.NOCOMBINE = 1;
        return true;
      }
      return false;
    case 'P':
      scan.priority = a;
      return true;
    case 'S':
      // -SH bypasses the SHARE refusal; another -S letter changes nothing.
      if (at(a, 2) == 'H') s.BYPASSSHARE = 1;
      return true;
    case 'V':
      // Plain -V reads NUL at 2 and 3 and takes the second branch, -VSB1 takes the first, and
      // -VSB2 takes neither.
      if (at(a, 2) == 'S' && at(a, 3) == 'B' && at(a, 4) == '1') {
        s.VIDEOSETBACK = 1;
      } else if (at(a, 2) != 'S' && at(a, 3) != 'B') {
        s.BYPASSDOSVERSION = 1;
      }
      return true;
    default:
      return false;
  }
}

// The digit after a two-character switch as the 8-bit value the checks see.
uint8_t digit_value(const char* a) {
  // One character counts, so -P12 gives 1. A missing digit gives 0 - 48, which wraps to 208, and a
  // letter such as A gives 17; both then fail the range checks in applyswitchvalues.
  return uint8_t(uint8_t(at(a, 2)) - '0');
}

}  // namespace

// Switches act on ControlSettings at once, except those with a value: their arguments are kept in
// the result, where a later one replaces an earlier one.
SwitchScan scanswitches(int argc, char** argv) {
  SwitchScan scan;
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    // "/" arguments are left untouched for scanslashargs; an empty argument is skipped too, its
    // first character being NUL.
    if (a[0] != '+' && a[0] != '-') continue;
    upcase(a);
    bool known = a[0] == '+' ? plus_switch(a, scan) : minus_switch(a, scan);
    // Switches before this one have already changed the settings; those after it are neither read
    // nor upper-cased.
    if (!known) {
      scan.unrecognised = true;
      scan.stopped_at = i;
      break;
    }
  }
  // Done after the loop, so -H implies -L wherever it stands on the line.
  if (ControlSettings.BYPASSHARDDISK) ControlSettings.LOWMEMORYBYPASS = 1;
  // +2 steps over "-D". A bare -D gives level 0, and the 8-bit cast turns -D257 into 1.
  if (scan.debug) ControlSettings.debuglevel = uint8_t(std::strtol(scan.debug + 2, nullptr, 10));
  return scan;
}

// A switch that was not given leaves its field as it was. The warnings print the converted number,
// so a bare -P is reported as 208.
void applyswitchvalues(const SwitchScan& scan) {
  ControlSettingsRecord& s = ControlSettings;
  if (scan.priority) {
    s.PRIORITY = digit_value(scan.priority);
    if (s.PRIORITY < 1 || s.PRIORITY > 6) {
      warning(
          "Warning : Memory priority must be in the range 1-6\nYou have entered -P%hd, the "
          "priority will be set to\nit's default value. Please enter -? for a full list\nof "
          "control arguments.\n",
          short(s.PRIORITY));
      s.PRIORITY = 1;
    }
  }
  if (scan.security) {
    s.SECURITY = digit_value(scan.security);
    // No lower bound is needed, as the value is unsigned: 0 and 1 pass, anything else becomes 1.
    if (s.SECURITY > 1) {
      warning(
          "Warning : Memory security must be in the range 0-1\nYou have entered -I%hd, the "
          "security level will be\nset to it's default value. Please enter -? for a\nfull list "
          "of control arguments.\n",
          short(s.SECURITY));
      s.SECURITY = 1;
    }
  }
  if (scan.resolution) {
    s.RESOLUTION = digit_value(scan.resolution);
    if (s.RESOLUTION < 1 || s.RESOLUTION > 6) {
      warning(
          "Warning : Video resolution must be in the range 1-6\nYou have entered +R%hd, the "
          "video resolution will be\nset to it's default value. Please enter -? for a full\n"
          "list of control arguments.\n",
          short(s.RESOLUTION));
      // The fallback is 0, a value that +R itself does not accept.
      s.RESOLUTION = 0;
    }
  }
}

// n never passes size - 1, which keeps a place for the NUL; size must be at least 1. With size 8,
// "-P3" and "+G4" fill seven characters, the second blank is dropped and the NUL goes to index 7.
void joinarguments(int argc, char** argv, char* out, int size) {
  int n = 0;
  out[0] = 0;
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i]; *p && n < size - 1; ++p) out[n++] = *p;
    if (n < size - 1) out[n++] = ' ';
  }
  out[n] = 0;
}

int parsecontrolargs(int argc, char** argv) {
  SwitchScan scan = scanswitches(argc, argv);
  if (scan.unrecognised) {
    memory::BlockHandle block = memory::allocblockzeroed(kJoinBytes, 1);
    // A negative handle means the allocation failed.
    if (block < 0) windows::fatalmsg("Allocating temporary memory 'entexit::(parsecontrolargs)'");
    auto bytes = memory::blockbytes(block);
    char* text = reinterpret_cast<char*>(bytes.data());
    joinarguments(argc, argv, text, int(bytes.size()));
    console_printf(
        "Control Parser Error : Command line control arguments are unrecognizable.\nCommand "
        "line arguments : %s\n",
        text);
    // Freed only after printing, because text points into the block.
    memory::freeblock(block);
    return kStatusParserError;
  }
  probewindows();
  // The test runs left to right, so sharepresent is called only without -SH and outside Windows.
  // The probe above has to come first for windowspresent to be current.
  if (!ControlSettings.BYPASSSHARE && !profile.windowspresent && sharepresent()) {
    console_printf("Fatal Error : SHARE.EXE has been installed on this system.\n");
    console_printf("You must temporarily REM it out in your CONFIG.SYS file, and\n");
    console_printf("REBOOT the system to run this program properly.\n");
    console_printf("\nPress any key to exit...\n");
    console_waitkey();
    return kStatusShareOrAbort;
  }
  // Left until after the SHARE refusal, so a refused start shows no range warnings.
  applyswitchvalues(scan);
  // A bad -P has become 1 by now and is passed on as 1; 0 means there is no priority to set.
  if (ControlSettings.PRIORITY != 0) memory::VM.setpriority(ControlSettings.PRIORITY);
  return 0;
}

// Unlike the switch scan, this one goes on past an unknown argument and counts it.
int scanslashargs(int argc, char** argv) {
  int unrecognised = 0;
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    if (a[0] != '/') continue;
    upcase(a);
    // Nothing after the B is looked at, so /BX works like /B, while a lone "/" counts as
    // unrecognised.
    if (a[1] == 'B') {
      ControlSettings.KEYCLICK = 1;
    } else {
      ++unrecognised;
    }
  }
  return unrecognised;
}

}  // namespace frame
