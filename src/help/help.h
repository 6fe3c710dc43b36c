// Context help: one page per help topic, opened by F1 in every window and on
// the main screen. The current topic is windows::helptopic.
#pragma once

#include <cstdint>

namespace help {

void help(uint8_t topic);

}  // namespace help
