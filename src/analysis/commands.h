// The command-line forms of the analysis: the slack table (--table, --json)
// and the directory report (--report, --all), run without windows on the
// drives the machine mounted. Each returns the process exit status.
#pragma once

#include "host/options.h"

namespace analysis {

int table_command(const host::Options& options);
int report_command(const host::Options& options);
// `drexa --advise [--size SIZE] [--json]`: which FAT type and cluster size
// leave the most room for the drive's tree on a fresh volume (advise_command.cpp).
int advise_command(const host::Options& options);
// `drexa --dirs [--all] [--json]`: the directory report's lines on standard
// output, nothing written to the drive (dirs_command.cpp).
int dirs_command(const host::Options& options);

}  // namespace analysis
