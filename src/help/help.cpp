// TEMPORARY until the help pages land: F1 shows nothing yet.
#include "help/help.h"

namespace help {

void help(uint8_t) {}

}  // namespace help
