#include "pc/dos/program_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

// The installed places relative to the executable's directory, set by the
// build from its install directories.
#ifndef DREXA_DATA_FROM_BIN
#define DREXA_DATA_FROM_BIN "../share/drexa"
#endif
#ifndef DREXA_VIEWER_FROM_BIN
#define DREXA_VIEWER_FROM_BIN "../libexec/drexa/read"
#endif
#ifndef DREXA_DOC_FROM_BIN
#define DREXA_DOC_FROM_BIN "../share/doc/drexa"
#endif

namespace pc::dos {
namespace {

bool is_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string self_path() {
  char buf[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path without "..", "." or links, for the drive table and the viewer.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX] = {};
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

ProgramFiles program_files_in(const std::string& dir) {
  ProgramFiles f;
  f.data_dir = dir;
  if (is_file(dir + "/drexa")) {
    f.exe = dir + "/drexa";
  } else {
    // A program built under another name (a test program) is its own DREXA.EXE.
    std::string self = self_path();
    f.exe = dir + "/" + (self.empty() ? std::string("drexa") : self.substr(self.rfind('/') + 1));
  }
  f.viewer = dir + "/read";
  for (const char* n : {"read", "drexa-read", "drexa_read"}) {
    if (is_file(dir + "/" + n)) {
      f.viewer = dir + "/" + n;
      break;
    }
  }
  f.settings = user_settings_file();
  return f;
}

ProgramFiles locate_program_files() {
  std::string self = self_path();
  std::string bin = self.empty() ? std::string(".") : directory_of(self);
  ProgramFiles f = program_files_in(bin);
  if (!self.empty()) f.exe = self;
  // A build folder (or any program directory) holds the help file beside the
  // program; an installed program has its data and its viewer at the
  // installed places, and takes them from there only: a system's bin
  // directory may hold other programs named like the viewer.
  std::string data = bin + "/" DREXA_DATA_FROM_BIN;
  std::string viewer = bin + "/" DREXA_VIEWER_FROM_BIN;
  if (is_file(bin + "/DREXA.HLP") || !(is_dir(data) || is_file(viewer))) return f;
  if (is_dir(data)) f.data_dir = resolved(data);
  f.viewer = is_file(viewer) ? resolved(viewer) : viewer;
  return f;
}

std::string installed_doc_dir() {
  std::string self = self_path();
  if (self.empty()) return {};
  std::string doc = directory_of(self) + "/" DREXA_DOC_FROM_BIN;
  return is_file(doc + "/machine.md") ? resolved(doc) : std::string();
}

std::string user_settings_file() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
    base = std::string(h) + "/.config";
  } else {
    return {};
  }
  std::string path = base + "/drexa/DREXA.INI";
  return is_file(path) ? path : std::string();
}

}  // namespace pc::dos
