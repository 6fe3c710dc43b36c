// The DOS console as the frame writes to it before (and around) the windows:
// formatted text at the cursor through the console writer, a wait for one
// key by polling direct console input, and the sink the settings reader and
// the control-argument parser hand their warnings to (warnmsg by default, a
// recorder in tests).
//
//   frame::console_printf("Requires DOS version 5.00 or above!!!\n");
//   frame::warning("Warning : Memory priority must be ... -P%hd ...", value);
#pragma once

#include <cstdarg>

#include "util/console.h"

namespace frame {

using util::console_printf;
using util::console_waitkey;

using WarningSink = void (*)(const char* text);
// Installs a sink (nullptr: warnmsg again); returns the previous one.
WarningSink set_warning_sink(WarningSink sink);
// Formats a warning and hands it to the sink.
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace frame
