// A run from a build folder inside a clone, with C: = the clone (as the
// README starts it): the analysis leaves `git status --ignored` exactly as it
// was (no work file in the build folder or anywhere else), and the report the
// user asks for is the one new file, ignored by the repository's own
// .gitignore. Enter in the report's question takes All Dirs.
#include <algorithm>
#include <string>

#include "install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::sh_quote;

class BuildTreeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v git >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    repo_ = dir_.path() / "repo";
    fs::create_directories(repo_ / "src" / "pc");
    fs::create_directories(repo_ / "docs");
    fs::copy_file(fs::path(DREXA_SOURCE_DIR) / ".gitignore", repo_ / ".gitignore");
    std::ofstream(repo_ / "README.md") << "readme\n";
    std::ofstream(repo_ / "src" / "pc" / "machine.cpp") << std::string(5000, 'x');
    std::ofstream(repo_ / "docs" / "notes.md") << std::string(700, 'y');
    antest::Command init =
        antest::run("cd " + sh_quote(repo_) +
                        " && git init -q && git add -A && "
                        "git -c user.name=t -c user.email=t@example.com commit -qm start",
                    dir_.path());
    ASSERT_EQ(init.status, 0) << init.err;
    // The build folder: the program and its files side by side.
    fs::create_directories(repo_ / "build");
    for (const char* f : {"drexa", "read", "DREXA.HLP", "DREXA.TXT"})
      fs::copy_file(fs::path(DREXA_BUILD_DIR) / f, repo_ / "build" / f);
  }

  // The lines of git status, sorted.
  std::vector<std::string> status(bool ignored) {
    antest::Command s = antest::run("git -C " + sh_quote(repo_) + " status --porcelain " +
                                        (ignored ? "--ignored --untracked-files=all" : ""),
                                    dir_.path());
    EXPECT_EQ(s.status, 0) << s.err;
    std::vector<std::string> lines;
    std::istringstream in(s.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  antest::Command run_script(const std::string& steps) {
    std::ofstream(dir_.path() / "script.txt")
        << "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
           "expect Directory Report\n"
        << steps << "key esc\nexpect Thank you for using DREXA.\nkey enter\n";
    return antest::run(
        "cd " + sh_quote(repo_) + " && XDG_STATE_HOME=" + sh_quote(dir_.path() / "state") +
            " timeout 120 build/drexa --script " + sh_quote(dir_.path() / "script.txt"),
        dir_.path());
  }

  antest::TempDir dir_;
  fs::path repo_;
};

TEST_F(BuildTreeRun, AnalysisLeavesGitStatusUnchangedAndTheReportIsIgnored) {
  const std::vector<std::string> before = status(true), before_plain = status(false);
  ASSERT_TRUE(std::count(before.begin(), before.end(), "!! build/drexa"));

  antest::Command a = run_script(
      "key alt+l\nexpect ready to\nkey enter\nexpect Green hi-lited\nkey enter\n"
      "expect Directory Report\n");
  EXPECT_EQ(a.status, 0) << a.out << a.err;
  EXPECT_EQ(status(true), before);

  antest::Command r = run_script(
      "key alt+r\nexpect Which directory\nkey enter\nexpect ready to\nkey enter\n"
      "expect Complete\nexpect F7 key from the main menu\nkey enter\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(status(false), before_plain);
  std::vector<std::string> with_report = before;
  with_report.push_back("!! DRREPORT.TXT");
  std::sort(with_report.begin(), with_report.end());
  EXPECT_EQ(status(true), with_report);
  // All Dirs.: a line for the directory below the first level.
  std::ifstream f(repo_ / "DRREPORT.TXT", std::ios::binary);
  std::string report((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("SRC\\PC\\"), std::string::npos) << report;
  EXPECT_EQ(antest::work_layers(dir_.path() / "state"), 0);
}

}  // namespace
