// SCANS::ScanForFunctions: the function keys of the main menu. F1 help (also
// the right mouse button), F2 Additional Selections, F3 About, F4 the
// program's text file in the viewer, F6 a DOS shell, F7 the selected drive's
// slack report in the viewer; Shift+F6, Shift+F7 and Shift+F8 open the service
// screens once the access check lets them (Shift+F7 the windows stack,
// Shift+F8 the control-argument settings). Every key runs its screen modally
// and then calls `redraw`, so the caller's screen comes back.
//
//   frame::ScanForFunctions(0x100 | 0x3E, frame::makescreen1);   // F4
#pragma once

#include <cstdint>

namespace frame {

// key: the upper-cased key code, 100h set for an extended key.
void ScanForFunctions(uint16_t key, void (*redraw)());

// 0 when the guarded service screens may open now, 1 when not. They open
// once the service keys are open (DOORSOPEN); the entry of the access code
// that opens them belongs to the service menu and is not part of this module.
int accesscheck();

// The viewer F4 and F7 run: DEFAULTVIEWER when its use flag is set, else
// programdir + "READ.EXE". out holds at least 80 bytes.
void viewerpath(char* out, int size);

}  // namespace frame
