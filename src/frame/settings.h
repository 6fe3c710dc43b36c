// The settings record: the one global record of the program's options.
// The settings file DREXA.INI fills it first (frame/settings_file.h), the
// control arguments of the command line afterwards (frame/control_args.h);
// the service menu sets DOORSOPEN, EXPANDEXE and NODRIVEEXCLUSION, the return
// from a DOS shell or the viewer sets INTENSITYRESET. Every other module only
// reads it:
//
//   if (frame::ControlSettings.NOMOUSE) return;            // mouse start-up
//   if (frame::ControlSettings.SECURITY) vm_setsecurity(h); // screen saves
//
// A command-line switch only ever sets a field, never clears one; -Pn, -In and
// +Rn replace a value. Out-of-range command-line values fall back to the
// defaults below (PRIORITY 1, SECURITY 1, RESOLUTION 0).
#pragma once

#include <array>
#include <cstdint>

namespace frame {

constexpr int kViewerPathBytes = 80;
// The service code of the service keys (frame/access_code.h): six characters,
// set with /SERVICECODE= in the MISC section of the settings file.
constexpr int kServiceCodeLength = 6;
constexpr char kDefaultServiceCode[kServiceCodeLength + 1] = "KDV1P9";

struct ControlSettingsRecord {
  uint8_t LOWMEMORYBYPASS = 0;   // -L (also -H); MEMORY: skip the 150 KB free-memory test
  uint8_t BYPASSDOSVERSION = 0;  // -V: skip the DOS 5.00 test
  uint8_t BYPASSHARDDISK = 0;    // -H: skip the fixed-disk test
  uint8_t PRIORITY = 0;    // -Pn 1-6; MEMORY 1-2: server order for setpriority, 0 = object's own
  uint8_t SECURITY = 0;    // -In 0-1; MEMORY 0-1: make every new handle secure when not 0
  uint8_t debuglevel = 0;  // -Dn: diagnostics level 0-12
  uint8_t SHOWUSAGE = 0;   // -?: usage screen and end
  uint8_t INTENSITYRESET = 0;   // -A; VIDEO: re-select bright backgrounds before every write
  uint8_t NOMOUSE = 0;          // -NM; MOUSE: never use a mouse
  uint8_t BYPASSSHARE = 0;      // -SH: skip the SHARE refusal
  uint8_t VIDEOCACHE = 0;       // +VC; VIDEO: internal video cache in screen saves
  uint8_t BIT32DISABLE = 0;     // -32; MEMORY key "32BITDISABLE": no 32-bit routines
  uint8_t TYPEMATIC = 0;        // -B; MISC: no typewriter effect in windows
  uint8_t GREENMODE = 0;        // +G; MISC: the main loop leaves the program file alone
  uint8_t OPTIMIZEMEMORY = 0;   // +MEM, +SV1, +SV2; MEMORY (also BIOSVIDEO): no off-screen page
  uint8_t BIOSVIDEO = 0;        // +SV1 -> 1, +SV2 -> 2; VIDEO 0-2: 1 console library, 2 BIOS
  uint8_t VIDEOSETBACK = 0;     // -VSB1; VIDEO: leave text mode and attribute alone at exit
  uint8_t NORAINBOW = 0;        // VIDEO: no colour sweep
  uint8_t NOCROSS = 0;          // GENERAL TESTING: stored only
  uint8_t NOCOMBINE = 0;        // -NDF: far-heap compaction off
  uint8_t SOUNDONERROR = 1;     // SOUND: windows may play their tones
  uint8_t SOUNDONCOMPLETE = 1;  // SOUND: beep when an analysis completes
  uint8_t RESOLUTION = 0;  // +Rn 1-6; VIDEO 0-6: 1 80x25 2 80x28 3 80x50 4 80x60 5 132x25 6 132x43
  uint8_t POPUP = 0;       // +P..., +S not followed by V; VIDEO: Stepbox off
  uint8_t KEYCLICK = 0;    // /B: speaker click on keys and button presses
  uint8_t LOWINTENSITYBACKGROUND = 0;         // +LB; VIDEO (also LOWINTENSITYFOREGROUND)
  uint8_t LOWINTENSITYFOREGROUND = 0;         // +LF; VIDEO
  char DEFAULTVIEWER[kViewerPathBytes] = {};  // MISC: external text viewer path, NUL-ended
  uint8_t DEFAULTVIEWERUSE = 0;               // the external viewer is to be used (F4, F7)
  uint8_t EXPANDEXE = 0;                      // service menu: expand the executable
  uint8_t EXTRACTEHS = 0;                     // shown on the settings screen only
  uint8_t DOORSOPEN = 0;                      // service access code given: SF6-SF8 open
  uint8_t NODRIVEEXCLUSION = 0;               // service menu; shown on the settings screen only
  uint32_t CUSTOMPOLY = 0;                    // custom CRC polynomial; 0 = the default polynomials
  uint8_t ALTERNATECRC = 0;                   // shown on the settings screen only
  // MISC: the service code, NUL-ended; never shown on any screen
  std::array<char, kServiceCodeLength + 1> SERVICECODE = std::to_array(kDefaultServiceCode);
};

// The record itself; every module reads it as frame::ControlSettings.FIELD.
extern ControlSettingsRecord ControlSettings;

// Back to the start-up values: every field 0 except SOUNDONERROR and
// SOUNDONCOMPLETE, which are 1.
void reset_settings();

}  // namespace frame
