// The About window: the program's name, version, build date and notice.
// Mode 0 at start-up (no F1 help inside), 1 from F3.
#pragma once

namespace frame {

void about(int mode);

}  // namespace frame
