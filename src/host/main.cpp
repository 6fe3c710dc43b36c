// drexa: the host process. Reads the host command line, describes and boots
// the virtual PC (drives, front end), then starts the program as DOS would.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/commands.h"
#include "frame/program.h"
#include "host/options.h"
#include "host/usage.h"
#include "pc/codepage.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/dos/program_files.h"
#include "pc/machine.h"
#include "pc/term/frontend.h"

namespace {

// One line on standard error: what it quotes of a path or a drive cannot
// steer the terminal, and a NUL in it cuts nothing.
void say(const std::string& line) {
  std::string text = "drexa: " + pc::codepage::printable_host(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Writes `text` to standard output and flushes it; false when the host took
// it not whole (a full disk, a closed pipe), and then says so.
bool write_stdout(const std::string& text, const char* what) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  say(std::string("cannot write ") + what + " to standard output: " + std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  host::Options options;
  std::string error;
  if (!host::parse_options(argc, argv, options, error)) {
    say(error);
    return 2;
  }
  if (options.help) {
    std::string text = host::usage_text();
    if (std::string doc = pc::dos::installed_doc_dir(); !doc.empty())
      text += "\nDocuments (machine.md, ARCHITECTURE.md): " + doc + "\n";
    return write_stdout(text, "the usage text") ? 0 : 2;
  }
  if (options.version) return write_stdout(host::version_text(), "the version") ? 0 : 2;

  pc::MachineConfig config;
  if (!options.machine_file.empty() &&
      !pc::load_machine_file(options.machine_file, config, error)) {
    say(error);
    return 2;
  }
  pc::set_machine(config);

  // A session may analyse a drive, which writes its probe file, and a
  // report writes its file: the check before that write runs from the mount
  // on, while the screen comes up or the drive is measured.
  pc::dos::set_check_ahead(!options.list_drives && !options.table && !options.advise &&
                           !options.dirs);
  std::vector<pc::dos::MountRequest> requests;
  // --read-only write-protects every drive of the user's, as ",ro" does one;
  // the program drive keeps its work files.
  for (const auto& m : options.mounts)
    requests.push_back({m.letter, m.path, m.read_only || options.read_only,
                        options.one_file_system});
  if (!pc::dos::mount_drives(requests, pc::dos::locate_program_files(), error)) {
    say(error);
    return 2;
  }
  for (const auto& w : pc::dos::mount_warnings()) say(w);

  if (options.list_drives) {
    return write_stdout(pc::dos::drive_list_text(), "the drive list") ? 0 : 2;
  }
  // A PATH the host will not list ends the run at once, with the host's
  // reason, before any mode measures or writes anything.
  if (options.table || options.report || options.advise || options.dirs) {
    const int drive0 = options.drive0 >= 0 ? options.drive0 : pc::dos::get_default_drive();
    if (!pc::dos::host_root_listable(drive0, error)) {
      say(error);
      return 2;
    }
  }
  if (options.table) return analysis::table_command(options);
  if (options.report) return analysis::report_command(options);
  if (options.advise) return analysis::advise_command(options);
  if (options.dirs) return analysis::dirs_command(options);

  if (!options.script_file.empty()) {
    if (!pc::term::start_script(options.script_file, error)) {
      say(error);
      return 2;
    }
  } else if (!pc::term::start_terminal(error)) {
    say(error);
    return 2;
  }

  // The program sees its DOS path and its own arguments, as DOS passes them.
  std::string self = pc::dos::program_dos_path();
  std::vector<char*> args;
  args.push_back(self.data());
  for (auto& a : options.program_args) args.push_back(a.data());
  args.push_back(nullptr);
  int status = frame::drexa_main(int(args.size() - 1), args.data());
  pc::terminate(status);
}
