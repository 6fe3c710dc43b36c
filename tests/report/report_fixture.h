// The directory report computed independently from a listed tree: the lines
// of both forms at a cluster size, sorted as the report sorts them, and the
// totals line; plus running `drexa --report` and reading the report back.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"

namespace rptest {

namespace fs = std::filesystem;
using antest::Entry;

struct DirFigures {
  std::string name;
  uint64_t slack = 0, clusters = 0, small = 0;
  int first = 0;  // order of first occurrence
};

inline std::string commas(uint64_t v) {
  std::string d = std::to_string(v), o;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) o += ',';
    o += d[i];
  }
  return o;
}

inline std::string pct(uint64_t slack, uint64_t alloc) {
  float r = alloc ? float(double(slack) / double(alloc)) : 0.0f;
  char b[32];
  std::snprintf(b, sizeof b, "%5.1f", double(r * 100.0f));
  return b;
}

inline std::string pad_left(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}
inline std::string pad_right(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

// "DOS/UTIL/X.BIN" -> "DOS\UTIL\" (exact) or "DOS" (subtree); "" for the root.
inline std::string dir_name(const std::string& path, bool all) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  std::string d = path.substr(0, slash + 1);
  for (char& c : d)
    if (c == '/') c = '\\';
  if (all) return d;
  return d.substr(0, d.find('\\'));
}

struct Expected {
  std::vector<DirFigures> dirs;  // in order of first occurrence
  uint64_t slack = 0, clusters = 0, small = 0;
};

inline Expected compute(const std::vector<Entry>& tree, uint64_t z, bool all) {
  Expected x;
  std::map<std::string, std::size_t> index;
  for (const Entry& e : tree) {
    if (e.size < 0) continue;
    std::string n = dir_name(e.path, all);
    if (n.empty()) continue;
    auto it = index.find(n);
    if (it == index.end()) {
      it = index.emplace(n, x.dirs.size()).first;
      x.dirs.push_back({n, 0, 0, 0, int(x.dirs.size())});
    }
    DirFigures& d = x.dirs[it->second];
    uint64_t f = uint64_t(e.size);
    uint64_t c = (f + z - 1) / z;
    d.clusters += c;
    d.slack += c * z - f;
    if (f < z) ++d.small;
  }
  for (const auto& d : x.dirs) {
    x.slack += d.slack;
    x.clusters += d.clusters;
    x.small += d.small;
  }
  return x;
}

inline const char* kHeader =
    "        Slack   Slack       Allocated       Allocated    #Files                \r\n"
    "        Bytes   %           Clusters        Bytes        <1 Clus.   Directory  \r\n"
    "-------------------------------------------------------------------------------\r\n";

// A name as the 80-character directory column shows it: whole when it fits,
// else "..." and its last 77 characters.
inline std::string column_name(const std::string& name) {
  return name.size() <= 80 ? name : "..." + name.substr(name.size() - 77);
}

// Header, sorted lines (ties in order of first occurrence, no zero slack) and
// the totals line with its blank line; the drive figures are not included.
inline std::string expected_body(const Expected& x, uint64_t z) {
  std::vector<DirFigures> s = x.dirs;
  std::stable_sort(s.begin(), s.end(),
                   [](const DirFigures& a, const DirFigures& b) { return a.slack > b.slack; });
  std::string out = kHeader;
  for (const auto& d : s) {
    if (d.slack == 0) continue;
    out += pad_left(commas(d.slack), 13) + "   " + pct(d.slack, d.clusters * z) + "   " +
           pad_left(commas(d.clusters), 13) + "   " + pad_left(commas(d.clusters * z), 13) + "   " +
           pad_left(commas(d.small), 9) + "   " + pad_right(column_name(d.name), 80) + " \r\n";
  }
  out += std::string(79, '-') + "\r\n";
  out += pad_left(commas(x.slack), 13) + "   " + pct(x.slack, x.clusters * z) + "   " +
         pad_left(commas(x.clusters), 13) + "   " + pad_left(commas(x.clusters * z), 13) + "   " +
         pad_left(commas(x.small), 9) + "\r\n\r\n";
  return out;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The report's lines (CR LF ended), or a failure when a line lacks its CR LF.
inline std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t e = text.find("\r\n", at);
    EXPECT_NE(e, std::string::npos) << "a line without CR LF at byte " << at;
    if (e == std::string::npos) break;
    EXPECT_EQ(text.find('\n', at), e + 1) << "a bare LF at byte " << at;
    out.push_back(text.substr(at, e + 2 - at));
    at = e + 2;
  }
  return out;
}

// A run of the real binary from a private copy (prog/drexa) in a temporary
// directory: its command line, and a headless session from start-up to the
// main screen, `steps`, then Exit.
class BinaryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prog());
    fs::copy_file(DREXA_BINARY, prog() / "drexa");
  }
  fs::path dir() const { return tmp_.path(); }
  fs::path prog() const { return tmp_.path() / "prog"; }
  std::string drexa() const { return antest::sh_quote(prog() / "drexa"); }

  // `env`: assignments put before the command ("NAME=value").
  antest::Command command(const std::string& args, const std::string& env = "") {
    return antest::run("cd " + antest::sh_quote(dir()) +
                           " && XDG_STATE_HOME=" + antest::sh_quote(dir() / "state") + " " + env +
                           " timeout 120 " + drexa() + " " + args,
                       dir());
  }
  antest::Command interactive(const std::string& steps, const std::string& mounts) {
    std::ofstream(dir() / "script.txt")
        << "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
           "expect Directory Report\n"
        << steps << "key esc\nexpect Thank you for using DREXA.\nkey enter\n";
    return command("--script " + antest::sh_quote(dir() / "script.txt") + " " + mounts);
  }
  antest::TempDir tmp_;
};

}  // namespace rptest
