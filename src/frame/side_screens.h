// The side screens of the main menu's function keys: the Additional
// Selections window (F2) and the control-argument settings screen (Shift+F8,
// a plain full screen that waits for a key).
//
//   frame::showaddsel();         // F2
//   frame::showcontrolsettings(); // Shift+F8, once the service keys are open
#pragma once

namespace frame {

void showaddsel();
void showcontrolsettings();

}  // namespace frame
