// The Debian package as a user gets it: `cpack -G DEB` on this build, its
// control fields read with dpkg-deb -I (the dependencies dpkg-shlibdeps
// computed name the shared libraries the program links), the package
// unpacked with dpkg-deb -x into a temporary directory, and the unpacked
// program run from there: --version, a --table equal to the figures computed
// from the file list, and a first start without the settings warning. And the
// bash completion it installs, run in bash.
#include <string>

#include "install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::sh_quote;

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(DebPackage, BuildsWithComputedDependenciesAndTheUnpackedProgramRuns) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/test.sh installs it)";
  const fs::path cpack = fs::path(DREXA_CMAKE).parent_path() / "cpack";
  ASSERT_TRUE(fs::exists(cpack)) << cpack;
  insttest::OpenDir root;
  const fs::path out = root.path() / "out";
  antest::Command pack = antest::run(sh_quote(cpack.string()) + " -G DEB --config " +
                                         sh_quote(fs::path(DREXA_BUILD_DIR) / "CPackConfig.cmake") +
                                         " -B " + sh_quote(out.string()),
                                     root.path());
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << pack.out;

  // The control fields.
  antest::Command info = antest::run("dpkg-deb -I " + sh_quote(deb), root.path());
  ASSERT_EQ(info.status, 0) << info.err;
  std::string depends;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" Depends: ") == 0) depends = line;
  EXPECT_NE(info.out.find(" Package: drexa\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" Version: 1.36\n"), std::string::npos) << info.out;
  for (const char* lib : {"libncursesw", "libblkid", "libfdisk", "libc6"})
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << info.out;

  // Unpacked as files, the program finds its data beside itself.
  const fs::path tree = root.path() / "tree";
  ASSERT_EQ(antest::run("dpkg-deb -x " + sh_quote(deb) + " " + sh_quote(tree), root.path()).status,
            0);
  const fs::path drexa = tree / "usr/bin/drexa";
  for (const char* f :
       {"usr/bin/drexa", "usr/libexec/drexa/read", "usr/share/drexa/DREXA.HLP",
        "usr/share/drexa/DREXA.INI", "usr/share/doc/drexa/machine.md",
        "usr/share/doc/drexa/LICENSE", "usr/share/bash-completion/completions/drexa",
        "usr/share/man/man1/drexa.1"})
    EXPECT_TRUE(fs::is_regular_file(tree / f)) << f;
  antest::Command kind = antest::run("file -b " + sh_quote(drexa), root.path());
  EXPECT_NE(kind.out.find(", stripped"), std::string::npos) << kind.out;

  antest::Command v = antest::run(sh_quote(drexa) + " --version", root.path());
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "drexa 01.36\n");

  const std::vector<antest::Entry> list = {
      {"A.TXT", 1000, ""}, {"SUB", -1, ""}, {"SUB/B.BIN", 9000, ""}, {"SUB/C.BIN", 0, ""}};
  const fs::path img = root.path() / "drive.img";
  ASSERT_EQ(antest::make_image(root.path(), img, "-F 16 -s 4", 20000, list), "");
  antest::Command t = antest::run(
      "XDG_CONFIG_HOME=" + sh_quote(root.path() / "no-config") + " " + sh_quote(drexa) +
          " --table --json " + sh_quote(img),
      root.path());
  ASSERT_EQ(t.status, 0) << t.err;
  antest::Json j;
  ASSERT_TRUE(antest::JsonParser(t.out).parse(j)) << t.out;
  const antest::Expected x = antest::expected_rows(list);
  EXPECT_EQ(j["files"].u64(), x.files);
  ASSERT_EQ(j["rows"].items.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(j["rows"].items[i]["clusters"].u64(), x.rows[i].clusters) << i;

  // The first start: the About window, then at once the main screen (the
  // package's DREXA.INI is read, so no settings warning stands between).
  std::ofstream(root.path() / "script.txt")
      << "expect Version 01.36\nkey enter\nexpect Directory Report\nkey esc\n"
         "expect Thank you for using DREXA.\nkey enter\n";
  antest::Command s = antest::run(
      "XDG_CONFIG_HOME=" + sh_quote(root.path() / "no-config") + " timeout 60 " +
          sh_quote(drexa) + " --script " + sh_quote(root.path() / "script.txt") + " " +
          sh_quote(img),
      root.path());
  EXPECT_EQ(s.status, 0) << s.out << s.err;
}

// The completion, run in bash as bash runs it: the words so far in
// COMP_WORDS, the replies in COMPREPLY.
class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("bash")) GTEST_SKIP() << "bash is not installed";
    std::ofstream(dir_.path() / "disk.img") << "x";
    std::ofstream(dir_.path() / "pc.machine") << "x";
    fs::create_directories(dir_.path() / "photos");
  }
  // The replies for the words (the last one is being completed), sorted, one a line.
  std::string replies(const std::vector<std::string>& words) {
    std::string array;
    for (const auto& w : words) array += sh_quote(w) + " ";
    std::string script = "source " +
                         sh_quote(fs::path(DREXA_SOURCE_DIR) / "data/drexa.bash-completion") +
                         " && COMP_WORDS=(" + array + ") && COMP_CWORD=" +
                         std::to_string(words.size() - 1) +
                         " && _drexa && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
    antest::Command r =
        antest::run("cd " + sh_quote(dir_.path()) + " && bash -c " + sh_quote(script), dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  antest::TempDir dir_;
};

TEST_F(Completion, HostOptionsComeFromTheProgramsHelpAndPathsFromTheDirectory) {
  const std::string self = DREXA_BINARY;
  struct Case {
    std::vector<std::string> words;
    std::string expect;
  } cases[] = {
      {{self, "--ta"}, "--table\n"},
      {{self, "--table", "--j"}, "--json\n"},
      {{self, "--li"}, "--list-drives\n"},
      {{self, "di"}, "disk.img\n"},
      {{self, "--table", "ph"}, "photos\n"},
      {{self, "--machine", "pc"}, "pc.machine\n"},
      {{self, "--drive", "d"}, "D:\n"},
      {{self, "--", "--ta"}, "\n"},  // after "--" no option: the PATH that is not there
      {{self, "--", "di"}, "disk.img\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(replies(c.words), c.expect);
  }
  // Every long option that --help names is offered.
  antest::Command help = antest::run(antest::sh_quote(self) + " --help", dir_.path());
  std::string all = replies({self, "--"});
  for (const char* o : {"--mount", "--machine", "--list-drives", "--table", "--json", "--report",
                        "--all", "--drive", "--script", "--help", "--version"}) {
    EXPECT_NE(help.out.find(o), std::string::npos) << o;
    EXPECT_NE(all.find(std::string(o) + "\n"), std::string::npos) << o << " in " << all;
  }
}

}  // namespace
