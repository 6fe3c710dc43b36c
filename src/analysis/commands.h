// The command-line forms of the analysis: the slack table (--table, --json)
// and the directory report (--report, --all), run without windows on the
// drives the machine mounted. Each returns the process exit status.
#pragma once

#include "host/options.h"

namespace analysis {

int table_command(const host::Options& options);
int report_command(const host::Options& options);

}  // namespace analysis
