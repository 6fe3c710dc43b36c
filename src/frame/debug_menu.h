// INFOS::<** KDV **>: the service menu behind Shift+F6. It sets the debug
// level, the frame style of every later window, NODRIVEEXCLUSION and
// EXPANDEXE, and starts the expansion of the executable. Runs until "Enter"
// is chosen.
//
//   if (frame::accesscheck() == 0 && frame::ControlSettings.DOORSOPEN) frame::debugmenu();
#pragma once

#include <cstdint>

namespace frame {

void debugmenu();

// The "Lines" choice: 0 no visible frame (spaces), 1-3 that frame style, 4
// solid blocks (style 3 with every frame character DBh); other values change
// nothing.
void setborderlines(uint8_t value);

}  // namespace frame
