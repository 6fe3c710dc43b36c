// The general analysis of the selected drive: the question, the drive
// figures, the compressed-drive warning, the walk into the path-list database
// and the cluster-size slack table. Called by the main menu's Analyze button.
//
//   frame::startup.selecteddrive = 2;   // C:
//   analysis::general_analysis();       // returns with no window held and no DREXA.$$$
#pragma once

namespace analysis {

void general_analysis();

}  // namespace analysis
