// A host program for the tests of outside program runs: it writes how many
// arguments it was given, each argument in brackets, its working directory,
// and a copy of the file its first argument names, so a test can see exactly
// what was started and with what.
#pragma once

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "pc_dos/fixture.h"

namespace fkeystest {

struct Record {
  bool ran = false;
  std::vector<std::string> args;
  std::string cwd;
  std::string content;  // of the file named by the first argument, while the program ran
};

class Recorder {
 public:
  // Writes the program as `path` (made executable); it records into `path`.log.
  explicit Recorder(std::string path) : path_(std::move(path)) {
    std::string log = dostest::quote(path_ + ".log");
    dostest::write_file(path_,
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$#\" > " +
                            log +
                            "\n"
                            "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> " +
                            log +
                            "; done\n"
                            "pwd >> " +
                            log +
                            "\n"
                            "if [ -n \"$1\" ]; then cat \"$1\" > " +
                            dostest::quote(path_ + ".content") + "; fi\nexit 0\n");
    ::chmod(path_.c_str(), 0755);
  }
  const std::string& path() const { return path_; }

  Record read() const {
    Record r;
    std::string log = dostest::read_host(path_ + ".log");
    if (log.empty()) return r;
    r.ran = true;
    std::istringstream in(log);
    std::string line;
    std::getline(in, line);
    int n = std::stoi(line);
    for (int i = 0; i < n && std::getline(in, line); ++i) {
      if (line.size() >= 2) r.args.push_back(line.substr(1, line.size() - 2));
    }
    std::getline(in, r.cwd);
    r.content = dostest::read_host(path_ + ".content");
    return r;
  }

 private:
  std::string path_;
};

}  // namespace fkeystest
