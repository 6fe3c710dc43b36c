// TEMPORARY until the machine file reader lands: accepts no file.
#include "pc/machine.h"

namespace pc {
bool load_machine_file(const std::string& path, MachineConfig&, std::string& error) {
  error = path + ": machine files are not read yet";
  return false;
}
}  // namespace pc
