// The functions the main menu's buttons run, as their subsystems declare
// them. Each works on frame::startup.selecteddrive and returns to the loop.
#pragma once

#include "analysis/analysis.h"               // general_analysis
#include "diskinfo/drive_characteristics.h"  // internaldata

namespace analysis {
void directory_report();
}  // namespace analysis

namespace diskinfo {
void ViewPartition();
}  // namespace diskinfo
