// Pieces of the install tests: a temporary directory that other users may
// enter, the state of a tree (to see that nothing in it changed), the build
// installed with cmake --install, and the slack rows read back from a screen.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"

namespace insttest {

namespace fs = std::filesystem;

// A directory under /tmp that every user may enter (mode 0755).
class OpenDir {
 public:
  OpenDir() {
    char tmpl[] = "/tmp/drexa-install-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "/tmp/drexa-install-failed";
    ::chmod(path_.c_str(), 0755);
  }
  ~OpenDir() {
    std::error_code ec;
    antest::run(
        "chmod -R u+rwX " + antest::sh_quote(path_) + " && rm -rf " + antest::sh_quote(path_),
        "/tmp");
    (void)ec;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every entry below a directory with its type, size, mode, owner and time,
// and every file's checksum (the command's output is kept in `log_dir`).
inline std::string tree_state(const fs::path& dir, const fs::path& log_dir) {
  return antest::run("(cd " + antest::sh_quote(dir) +
                         " && find . -printf '%p %y %s %m %U %T@ %C@\\n' | LC_ALL=C sort && "
                         "find . -type f -exec md5sum {} + | LC_ALL=C sort)",
                     log_dir)
      .out;
}

// cmake --install of this build into `prefix`; "" or the failure.
inline std::string install_into(const fs::path& prefix, const fs::path& log_dir) {
  antest::Command r =
      antest::run(antest::sh_quote(DREXA_CMAKE) + " --install " +
                      antest::sh_quote(DREXA_BUILD_DIR) + " --prefix " + antest::sh_quote(prefix),
                  log_dir);
  return r.status == 0 ? "" : "cmake --install: " + r.out + r.err;
}

// The numbers of a line, commas removed, in order.
inline std::vector<std::string> numbers(const std::string& line) {
  std::vector<std::string> out;
  std::regex re("[0-9][0-9,]*(\\.[0-9]+)?");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), re); it != std::sregex_iterator();
       ++it) {
    std::string n = it->str();
    n.erase(std::remove(n.begin(), n.end(), ','), n.end());
    out.push_back(n);
  }
  return out;
}

// The slack table on a screen (UTF-8 text) against the rows computed from
// the tree's sizes alone: "" when every figure agrees, else the first that
// does not.
inline std::string table_mismatch(const std::string& screen,
                                  const std::vector<antest::Entry>& tree) {
  // The rows by the ASCII part of their labels (a terminal may show the
  // others as it can).
  static const char* labels[] = {"FLOPPY/OS2 ",  "128MB.... 2K", "256MB.... 4K", "512MB.... 8K",
                                 "1GB......16K", "2GB......32K", "4GB......64K"};
  antest::Expected x = antest::expected_rows(tree);
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < screen.size()) {
    std::size_t nl = screen.find('\n', at);
    if (nl == std::string::npos) nl = screen.size();
    rows.push_back(screen.substr(at, nl - at));
    at = nl + 1;
  }
  if (screen.find("General Analysis") == std::string::npos) return "no table on the screen";
  for (int i = 0; i < 7; ++i) {
    const std::string* line = nullptr;
    for (const auto& r : rows)
      if (r.find(labels[i]) != std::string::npos) line = &r;
    if (!line) return std::string("no row ") + labels[i];
    std::string rest = line->substr(line->find(labels[i]) + std::strlen(labels[i]));
    if (i == 0) rest = rest.substr(rest.find('K') + 1);  // past the half sign
    auto n = numbers(rest);
    const antest::ExpectedRow& e = x.rows[std::size_t(i)];
    if (n.size() != 5 || n[0] != std::to_string(e.clusters) ||
        n[1] != std::to_string(e.allocated) || n[2] != std::to_string(e.slack) ||
        std::fabs(std::stod(n[3]) - e.percent) > 0.051 || n[4] != std::to_string(e.small))
      return "row " + std::string(labels[i]) + ": " + *line;
  }
  for (const auto& r : rows) {
    if (r.find("Processing") == std::string::npos) continue;
    auto n = numbers(r);
    if (n.size() < 2 || n[0] != std::to_string(x.files) || n[1] != std::to_string(x.directories))
      return "counts: " + r;
    return "";
  }
  return "no Processing line";
}

}  // namespace insttest
