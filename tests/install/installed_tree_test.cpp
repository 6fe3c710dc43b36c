// The installed program as any user runs it: the build installed with
// cmake --install into a prefix the user cannot write, then run by an
// unprivileged user (nobody, when the tests run as root) with a home, without
// HOME and with a home that does not exist: --table, --report and the
// interactive analysis all succeed on the user's own directory, the work
// files go to a private layer that is gone afterwards, and nothing under the
// prefix changes.
#include <pwd.h>

#include <string>

#include "install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::Entry;
using antest::sh_quote;

std::vector<Entry> user_tree() {
  std::vector<Entry> t = {
      {"NOTES.TXT", 1234, ""},       {"EMPTY.DAT", 0, ""},       {"PHOTOS", -1, ""},
      {"PHOTOS/A.JPG", 70000, ""},   {"PHOTOS/B.JPG", 4096, ""}, {"PHOTOS/OLD", -1, ""},
      {"PHOTOS/OLD/C.JPG", 4097, ""}};
  for (int i = 0; i < 30; ++i)
    t.push_back({"PHOTOS/OLD/S" + std::to_string(i) + ".TXT", int64_t(i * 377 + 1), ""});
  return t;
}

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    as_root_ = ::geteuid() == 0;
    if (as_root_ && std::system("command -v setpriv >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "setpriv is needed to run as another user";
    prefix_ = root_.path() / "prefix";
    ASSERT_EQ(insttest::install_into(prefix_, root_.path()), "");
    if (!as_root_) antest::run("chmod -R a-w " + sh_quote(prefix_), root_.path());
    user_ = root_.path() / "user";
    fs::create_directories(user_ / "drive");
    fs::create_directories(user_ / "home");
    fs::create_directories(user_ / "tmp");
    antest::write_host_tree(user_ / "drive", user_tree());
    if (as_root_) {
      ASSERT_EQ(antest::run("chown -R nobody:nogroup " + sh_quote(user_), root_.path()).status, 0);
    }
  }

  // A command run as the user, with only the environment given.
  antest::Command as_user(const std::string& env, const std::string& args) {
    std::string inner =
        "cd " + sh_quote(user_) + " && exec " + sh_quote(prefix_ / "bin/drexa") + " " + args;
    std::string cmd = (as_root_ ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "") +
                      std::string("env -i PATH=/usr/bin:/bin ") + env + " sh -c " + sh_quote(inner);
    return antest::run(cmd, root_.path());
  }

  bool as_root_ = false;
  insttest::OpenDir root_;
  fs::path prefix_, user_;
};

TEST_F(InstalledTree, EveryFileIsInItsPlace) {
  for (const char* f :
       {"bin/drexa", "libexec/drexa/read", "share/drexa/DREXA.HLP", "share/drexa/DREXA.TXT",
        "share/drexa/DREXA.INI.sample", "share/drexa/DREXA.INI", "share/man/man1/drexa.1",
        "share/doc/drexa/machine.md", "share/doc/drexa/ARCHITECTURE.md",
        "share/doc/drexa/README.md", "share/doc/drexa/LICENSE",
        "share/bash-completion/completions/drexa"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / f)) << f;
  // The default settings are the sample's.
  EXPECT_EQ(antest::run("cmp " + sh_quote(prefix_ / "share/drexa/DREXA.INI") + " " +
                            sh_quote(fs::path(DREXA_SOURCE_DIR) / "docs/DREXA.INI.sample"),
                        root_.path())
                .status,
            0);
  // --help names the installed documents where they are.
  antest::Command h = as_user("", "--help");
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_NE(h.out.find("PREFIX/share/doc/drexa"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("Documents (machine.md, ARCHITECTURE.md): " +
                       fs::canonical(prefix_ / "share/doc/drexa").string() + "\n"),
            std::string::npos)
      << h.out;
  // The program drive: the installed files under their DOS names.
  antest::Command r = as_user("HOME=" + sh_quote(user_ / "home"), "--list-drives drive");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" host " + (prefix_ / "share/drexa").string() + "\n"), std::string::npos)
      << r.out;
}

TEST_F(InstalledTree, AnUnprivilegedUserRunsEveryModeAndThePrefixStaysUnchanged) {
  const std::vector<Entry> tree = user_tree();
  const antest::Expected x = antest::expected_rows(tree);
  const std::string before = insttest::tree_state(prefix_, root_.path());
  const fs::path home = user_ / "home", tmp = user_ / "tmp";
  struct Case {
    const char* what;
    std::string env;
    fs::path layers;  // where the layers go ("" for /tmp)
  } cases[] = {
      {"HOME set", "HOME=" + sh_quote(home), home / ".local/state/drexa"},
      {"HOME unset", "TMPDIR=" + sh_quote(tmp), tmp},
      {"HOME=/nonexistent", "HOME=/nonexistent TMPDIR=" + sh_quote(tmp), tmp},
      {"neither HOME nor TMPDIR", "", ""},
  };
  // The installed default DREXA.INI: no settings warning between the About
  // window and the main screen.
  const std::string script =
      "expect Version 01.36\nkey enter\n"
      "expect Directory Report\nkey alt+l\nexpect ready to\nkey enter\nexpect Green hi-lited\n"
      "dump " +
      (user_ / "table.txt").string() +
      "\nkey enter\nexpect Directory Report\nkey esc\nexpect Thank you for using DREXA.\n"
      "key enter\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(root_.path() / "script.txt") << script;
    // The interactive analysis under --script.
    antest::Command s =
        as_user(c.env, "--script " + sh_quote(root_.path() / "script.txt") + " drive");
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    std::ifstream t(user_ / "table.txt");
    std::string screen((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    EXPECT_EQ(insttest::table_mismatch(screen, tree), "") << screen;

    // The table.
    antest::Command j = as_user(c.env, "--table --json drive");
    ASSERT_EQ(j.status, 0) << j.err;
    antest::Json json;
    ASSERT_TRUE(antest::JsonParser(j.out).parse(json)) << j.out;
    EXPECT_EQ(json["files"].u64(), x.files);
    EXPECT_EQ(json["directories"].u64(), x.directories);
    EXPECT_EQ(json["bytes"].u64(), x.bytes);

    // The report, into the user's own directory.
    antest::Command r = as_user(c.env, "--report drive");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(user_ / "drive" / "DRREPORT.TXT"));
    fs::remove(user_ / "drive" / "DRREPORT.TXT");
    fs::remove(user_ / "table.txt");

    // No work file is left: the layers went with their runs.
    if (!c.layers.empty()) {
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(c.layers))
        if (e.path().filename() != "lock") left.push_back(e.path().filename());
      EXPECT_TRUE(left.empty()) << left.front();
    }
    EXPECT_EQ(insttest::tree_state(prefix_, root_.path()), before);
  }
  // The user's state directory is private, and the user's own.
  struct stat st {};
  ASSERT_EQ(::stat((home / ".local/state/drexa").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(st.st_uid, as_root_ ? nobody->pw_uid : ::geteuid());
  EXPECT_FALSE(fs::exists("/nonexistent"));
}

// The user's settings file in ~/.config/drexa is the one the program reads.
TEST_F(InstalledTree, TheUsersSettingsFileIsRead) {
  fs::create_directories(user_ / "home/.config/drexa");
  std::ofstream(user_ / "home/.config/drexa/DREXA.INI") << "[MEMORY]\n/PRIORITY=7;\n";
  if (as_root_) antest::run("chown -R nobody:nogroup " + sh_quote(user_ / "home"), user_);
  std::ofstream(root_.path() / "script.txt")
      << "expect You have set /PRIORITY=7, in DREXA.INI file.\nkey enter\n"
         "expect Version 01.36\nkey enter\nexpect Directory Report\n";
  antest::Command s = as_user("HOME=" + sh_quote(user_ / "home"),
                              "--script " + sh_quote(root_.path() / "script.txt") + " drive");
  EXPECT_EQ(s.status, 0) << s.out << s.err;
}

// READ.EXE is the installed viewer: a program of the same name in bin (as
// some systems have) never stands in for it.
TEST_F(InstalledTree, TheViewerIsTheInstalledOneNeverAProgramOfTheSameNameInBin) {
  antest::run("chmod -R u+w " + sh_quote(prefix_), root_.path());
  std::ofstream(prefix_ / "bin/read") << "#!/bin/sh\n";
  fs::permissions(prefix_ / "bin/read", fs::perms::owner_all | fs::perms::group_exec |
                                            fs::perms::group_read | fs::perms::others_exec |
                                            fs::perms::others_read);
  if (!as_root_) antest::run("chmod -R a-w " + sh_quote(prefix_), root_.path());
  const std::string start = "expect Version 01.36\nkey enter\nexpect Directory Report\nkey f4\n";
  const std::string dump = "dump " + (user_ / "f4.txt").string() + "\n";
  struct Case {
    const char* what;
    bool installed_viewer;
  } cases[] = {{"installed", true}, {"removed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.installed_viewer) {
      antest::run("chmod -R u+w " + sh_quote(prefix_) + " && rm " +
                      sh_quote(prefix_ / "libexec/drexa/read"),
                  root_.path());
    }
    // The viewer runs (not in a scripted run: the main screen comes back), or
    // its window says it is missing.
    std::ofstream(root_.path() / "script.txt")
        << start
        << (c.installed_viewer ? "key f2\nexpect Additional Selections\n"
                               : "expect cannot be found.\n")
        << dump;
    antest::Command s = as_user("HOME=" + sh_quote(user_ / "home"),
                                "--script " + sh_quote(root_.path() / "script.txt") + " drive");
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    std::ifstream t(user_ / "f4.txt");
    std::string screen((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    EXPECT_EQ(
        screen.find("The file viewer module 'READ.EXE' cannot be found.") == std::string::npos,
        c.installed_viewer)
        << screen;
    fs::remove(user_ / "f4.txt");
  }
}

}  // namespace
