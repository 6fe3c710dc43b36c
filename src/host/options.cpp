#include "host/options.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "analysis/advise.h"

namespace host {
namespace {

// A PATH is an argument that names something on the host; one that begins
// with + or - never is (those are the program's control arguments). A word that
// looks like a host path (it has a slash or a dot) but names nothing is still
// taken as a PATH, so that mounting it fails with a clear message instead of
// the word silently reaching the program. "/B"-style switches stay the program's.
bool names_host_object(const char* arg) {
  if (arg[0] == '+' || arg[0] == '-') return false;
  struct stat st {};
  if (::stat(arg, &st) == 0) return true;
  if (arg[0] == '/') return std::strchr(arg + 1, '/') != nullptr;
  return std::strchr(arg, '/') != nullptr || std::strchr(arg, '.') != nullptr;
}

bool parse_mount(const std::string& arg_text, Mount& m, std::string& error) {
  // L:=PATH[,ro]
  if (arg_text.size() < 4 || !std::isalpha(static_cast<unsigned char>(arg_text[0])) ||
      arg_text[1] != ':' || arg_text[2] != '=') {
    error = "--mount needs L:=PATH[,ro], got '" + arg_text + "'";
    return false;
  }
  m.letter = char(std::toupper(static_cast<unsigned char>(arg_text[0])));
  m.path = arg_text.substr(3);
  if (m.path.size() > 3 && m.path.compare(m.path.size() - 3, 3, ",ro") == 0) {
    m.read_only = true;
    m.path.resize(m.path.size() - 3);
  }
  if (m.path.empty()) {
    error = "--mount " + arg_text + ": no path given";
    return false;
  }
  return true;
}

// The options that make a run one of the command-line modes.
constexpr const char* kCommandModes[] = {"--table", "--report", "--advise", "--dirs", "--list-drives"};

// --drive L: or L, either case.
bool parse_drive(const std::string& text, int& drive0, std::string& error) {
  char l = text.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(text[0])));
  if (l < 'A' || l > 'Z' || text.size() > 2 || (text.size() == 2 && text[1] != ':')) {
    error = "--drive wants a drive letter such as C:, not \"" + text + "\"";
    return false;
  }
  drive0 = l - 'A';
  return true;
}

}  // namespace

// The option that makes a run a command-line mode, or null for the
// interactive program.
static const char* mode_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") break;
    for (const char* mode : kCommandModes)
      if (a == mode) return mode;
    // A value is never a mode: "--machine --table" names a file.
    if (a == "--machine" || a == "--script" || a == "--drive" || a == "--mount" || a == "--size")
      ++i;
  }
  return nullptr;
}

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  // In a command-line mode every word that is not a host option is a PATH:
  // a mistyped name must end the run, never be dropped or analysed as the
  // current directory. The program's own arguments have no effect there.
  const char* mode = mode_option(argc, argv);
  bool after_dashes = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (after_dashes) {
      if (mode)
        o.mounts.push_back(Mount{0, a, false});
      else
        o.program_args.push_back(a);
      continue;
    }
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (a == "--") {
      after_dashes = true;
    } else if (a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--list-drives") {
      o.list_drives = true;
    } else if (a == "--table") {
      o.table = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--report") {
      o.report = true;
    } else if (a == "--all") {
      o.report_all = true;
    } else if (a == "--read-only") {
      o.read_only = true;
    } else if (a == "--one-file-system") {
      o.one_file_system = true;
    } else if (a == "--advise") {
      o.advise = true;
    } else if (a == "--dirs") {
      o.dirs = true;
    } else if (a == "--size") {
      std::string text;
      if (!value(text)) return false;
      if (!analysis::parse_size(text, o.size_bytes)) {
        error = "--size wants bytes or a number with K, M, G or T, such as 64M, not \"" + text +
                "\"";
        return false;
      }
    } else if (a == "--machine") {
      if (!value(o.machine_file)) return false;
    } else if (a == "--script") {
      if (!value(o.script_file)) return false;
    } else if (a == "--drive") {
      std::string text;
      if (!value(text) || !parse_drive(text, o.drive0, error)) return false;
    } else if (a == "--mount") {
      std::string arg_text;
      if (!value(arg_text)) return false;
      Mount m;
      if (!parse_mount(arg_text, m, error)) return false;
      o.mounts.push_back(m);
    } else if (a.rfind("--", 0) == 0 && a.size() > 2) {
      error = "unknown option " + a + " (see --help)";
      return false;
    } else if (mode && a.size() > 1 && a[0] == '-') {
      // The short forms of the command line: -r, -x, or both in one word.
      for (std::size_t k = 1; k < a.size(); ++k) {
        if (a[k] == 'r') {
          o.read_only = true;
        } else if (a[k] == 'x') {
          o.one_file_system = true;
        } else {
          error = "unknown option " + a + " (see --help)";
          return false;
        }
      }
    } else if (mode && a[0] == '+') {
      error = std::string("program arguments have no effect with ") + mode;
      return false;
    } else if (mode || names_host_object(argv[i])) {
      o.mounts.push_back(Mount{0, a, false});
    } else {
      o.program_args.push_back(a);
    }
  }
  // Options that only qualify a mode must come with it, so nothing is silently ignored.
  const int modes =
      int(o.table) + int(o.report) + int(o.advise) + int(o.dirs) + int(o.list_drives);
  if (modes > 1) {
    error = "--table, --report, --advise, --dirs and --list-drives cannot be combined";
    return false;
  }
  if (modes == 1 && !o.script_file.empty()) {
    error = std::string("--script runs the interactive program; it has no effect with ") + mode;
    return false;
  }
  if (o.json && !o.table && !o.advise && !o.dirs) {
    error = "--json goes with --table, --advise or --dirs";
    return false;
  }
  if (o.report_all && !o.report && !o.dirs) {
    error = "--all goes with --report or --dirs";
    return false;
  }
  if (o.size_bytes && !o.advise) {
    error = "--size goes with --advise";
    return false;
  }
  if (o.drive0 >= 0 && !o.table && !o.report && !o.advise && !o.dirs) {
    error = "--drive goes with --table, --report, --advise or --dirs";
    return false;
  }
  // The report is written to the drive: a write-protected drive can hold none.
  if (o.report && o.read_only) {
    error = "--report writes DRREPORT.TXT to the drive; it cannot be combined with --read-only";
    return false;
  }
  return true;
}

}  // namespace host
