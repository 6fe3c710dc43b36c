// The functions the main menu's buttons run, as their subsystems declare
// them. Each works on frame::startup.selecteddrive and returns to the loop.
#pragma once

#include "analysis/analysis.h"               // general_analysis
#include "analysis/report.h"                 // directory_report
#include "diskinfo/drive_characteristics.h"  // internaldata
#include "diskinfo/partition_chain.h"        // ViewPartition
