// Where the program's own files are on the host: the executable (DREXA.EXE on
// the program drive), the directory of its data files (DREXA.HLP, DREXA.TXT and
// a shipped DREXA.INI), the viewer (READ.EXE) and the user's own settings file.
// Everything is found from the executable's own path, so a build folder (all
// files side by side) and an installed tree (bin/drexa, share/drexa/...,
// libexec/drexa/read) both work wherever they are.
//
//   pc::dos::ProgramFiles f = pc::dos::locate_program_files();
//   pc::dos::mount_drives(requests, f, error);
#pragma once

#include <string>

namespace pc::dos {

struct ProgramFiles {
  std::string exe;       // the host file behind DREXA.EXE
  std::string data_dir;  // the program drive's directory
  std::string viewer;    // the host file behind READ.EXE
  std::string settings;  // the user's DREXA.INI, "" when they have none
};

// The files of the running executable: beside it in a build folder, else at
// the installed places relative to it.
ProgramFiles locate_program_files();

// A program directory holding everything side by side (a build folder, a test
// fixture): DREXA.EXE is its "drexa" when there is one, READ.EXE its "read".
ProgramFiles program_files_in(const std::string& dir);

// The installed documents (machine.md, ARCHITECTURE.md) beside the running
// executable's tree, PREFIX/share/doc/drexa; "" when they are not there (a
// build folder).
std::string installed_doc_dir();

// The user's settings file: $XDG_CONFIG_HOME/drexa/DREXA.INI (default
// ~/.config/drexa/DREXA.INI) when it is a file, else "".
std::string user_settings_file();

}  // namespace pc::dos
