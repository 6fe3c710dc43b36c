// TEMPORARY until the command-line analysis lands.
#include "analysis/commands.h"

#include <cstdio>

namespace analysis {
int table_command(const host::Options&) {
  std::fputs("drexa: --table is not available yet\n", stderr);
  return 2;
}
int report_command(const host::Options&) {
  std::fputs("drexa: --report is not available yet\n", stderr);
  return 2;
}
}  // namespace analysis
