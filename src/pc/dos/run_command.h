// Outside programs: the text viewer, a viewer the user configured, and the
// command interpreter. A program is always started with an argument vector,
// never through a shell command line, so no file name can change what runs.
// DOS paths are mapped to host files through the drive table: a host
// directory drive hands over its own file, a file on a FAT volume is copied
// to a temporary host file first (removed again afterwards). The terminal
// front end is given back to the user while the program runs and taken again
// after it. Under the headless script runner nothing is started.
//
//   if (pc::dos::program_exists("D:\\READ.EXE"))
//     pc::dos::run_program("D:\\READ.EXE", {"C:\\DRREPORT.TXT"});
//   pc::dos::run_shell("\n\nType 'EXIT' to return ...\n\n");
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

struct RunResult {
  bool started = false;  // the program was started and has ended
  int status = -1;       // its exit status (128 + signal when a signal ended it)
  std::string error;     // why it was not started
};

// Whether `program` names a file: a DOS path of a file (the program drive's
// READ.EXE included), or a host path when it begins with "/". Whether it can
// be run shows only when it is run (a FAT volume's file or a host file
// without execute permission is not started).
bool program_exists(const char* program);

// Runs `program` (as program_exists reads it; a DOS path must lead to an
// executable host file) with one argument per entry of
// `files`, each a DOS path of a file handed over as its host path. The
// working directory is the host directory of the current DOS drive's current
// directory when that drive has one.
RunResult run_program(const char* program, const std::vector<std::string>& files);

// The command interpreter, interactive: $SHELL, else /bin/sh, in the same
// working directory as run_program. `console_text` (CP437) is what the DOS
// console showed just before; it is written to the user's terminal once the
// terminal is given back, so the user sees it above the prompt.
RunResult run_shell(std::string_view console_text);

// The host file a DOS path stands for while an outside program uses it: the
// drive's own host file, or a temporary copy of a FAT volume's file.
struct HostFile {
  std::string path;      // "" when the file could not be had
  std::string temp_dir;  // the private directory of a copy; "" for a drive's own file
  std::string error;
};
HostFile host_file_for(const char* dos_path);
void release_host_file(HostFile& file);  // removes a copy and its directory

}  // namespace pc::dos
