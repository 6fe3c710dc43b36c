// TEMPORARY until the start-up sequence lands.
#include "frame/program.h"

namespace frame {
int drexa_main(int, char**) { return 0; }
}  // namespace frame
