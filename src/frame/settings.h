// The program's one settings record. The settings file fills it first, the
// control arguments of the command line afterwards; a few fields change later
// through the service menu. Every other module only reads it.
//
//   if (frame::ControlSettings.POPUP) windows::windows_state.Stepbox = false;
#pragma once

#include <cstdint>

namespace frame {

struct DefaultViewer {
  char path[80] = {};
  uint8_t use = 0;
};

struct SettingsRecord {
  uint8_t LOWMEMORYBYPASS = 0;         // -L (also -H): skip the free-memory test
  uint8_t BYPASSDOSVERSION = 0;        // -V
  uint8_t BYPASSHARDDISK = 0;          // -H
  uint8_t PRIORITY = 0;                // -Pn: virtual memory server order, 0 = default
  uint8_t SECURITY = 0;                // -In: virtual memory security level
  uint8_t debuglevel = 0;              // -Dn
  uint8_t SHOWUSAGE = 0;               // -?
  uint8_t INTENSITYRESET = 0;          // -A
  uint8_t NOMOUSE = 0;                 // -NM
  uint8_t BYPASSSHARE = 0;             // -SH
  uint8_t VIDEOCACHE = 0;              // +VC
  uint8_t BIT32DISABLE = 0;            // -32 (settings key 32BITDISABLE)
  uint8_t TYPEMATIC = 0;               // -B: typewriter effect off
  uint8_t GREENMODE = 0;               // +G
  uint8_t OPTIMIZEMEMORY = 0;          // +MEM (also +SV1, +SV2)
  uint8_t BIOSVIDEO = 0;               // +SV1 = 1, +SV2 = 2
  uint8_t VIDEOSETBACK = 0;            // -VSB1
  uint8_t NORAINBOW = 0;
  uint8_t NOCROSS = 0;
  uint8_t NOCOMBINE = 0;               // -NDF
  uint8_t SOUNDONERROR = 1;
  uint8_t SOUNDONCOMPLETE = 1;
  uint8_t RESOLUTION = 0;              // +Rn
  uint8_t POPUP = 0;                   // +P
  uint8_t KEYCLICK = 0;                // /B
  uint8_t LOWINTENSITYBACKGROUND = 0;  // +LB
  uint8_t LOWINTENSITYFOREGROUND = 0;  // +LF
  DefaultViewer DEFAULTVIEWER;
  uint8_t EXPANDEXE = 0;
  uint8_t EXTRACTEHS = 0;
  uint8_t DOORSOPEN = 0;
  uint8_t NODRIVEEXCLUSION = 0;
  uint32_t CUSTOMPOLY = 0;
  uint8_t ALTERNATECRC = 0;
};

extern SettingsRecord ControlSettings;

// Every field back to its start value (tests).
void reset_settings();

}  // namespace frame
