// Until the subsystems behind the buttons are linked in, a press plays its
// animation and comes back to the main screen. These weak definitions give
// way to the real ones.
#include "frame/menu_actions.h"

namespace analysis {
__attribute__((weak)) void general_analysis() {}
__attribute__((weak)) void directory_report() {}
}  // namespace analysis

namespace diskinfo {
__attribute__((weak)) void internaldata() {}
__attribute__((weak)) void ViewPartition() {}
}  // namespace diskinfo
