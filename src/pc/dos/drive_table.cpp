// TEMPORARY until the drive table lands.
#include "pc/dos/drive_table.h"

namespace pc::dos {
bool mount_drives(const std::vector<MountRequest>&, const std::string&, std::string&) {
  return true;
}
std::string drive_list_text() { return {}; }
std::string program_dos_path() { return "D:\\DREXA.EXE"; }
void unmount_all() {}
}  // namespace pc::dos
