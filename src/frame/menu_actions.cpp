// Until the partition view and the directory report are linked in, their
// buttons play the press animation and come back to the main screen. These
// weak definitions give way to the real ones.
#include "frame/menu_actions.h"

namespace analysis {
__attribute__((weak)) void directory_report() {}
}  // namespace analysis

namespace diskinfo {
__attribute__((weak)) void ViewPartition() {}
}  // namespace diskinfo
