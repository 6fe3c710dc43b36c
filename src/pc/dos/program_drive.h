// The program drive: the program's data directory (a host drive in program
// drive form, with the run's writable layer over its root) plus a few
// read-only files that live elsewhere on the host, shown in its root under
// fixed DOS names: DREXA.EXE (the executable), READ.EXE (the viewer) and the
// user's own DREXA.INI. Those names cannot be written, made, renamed or
// removed, and no directory is made in the root, so nothing reaches the
// program's own directories.
//
//   auto inner = pc::dos::make_host_drive(data_dir, options_with_overlay, why);
//   auto drive = pc::dos::make_program_drive(std::move(inner),
//                                            {{"DREXA.EXE", exe}, {"READ.EXE", viewer}});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pc/dos/drive.h"

namespace pc::dos {

struct ProgramFile {
  std::string dos_name;   // "DREXA.EXE"
  std::string host_path;  // any host file; one that is missing is not shown
};

std::unique_ptr<Drive> make_program_drive(std::unique_ptr<Drive> inner,
                                          std::vector<ProgramFile> files);

}  // namespace pc::dos
