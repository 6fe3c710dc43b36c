// The command-line modes take what the user typed as PATHs and nothing else:
// a mistyped name ends the run with the host's reason and writes nothing
// anywhere; a PATH after "--" is the drive analysed; the program's own
// arguments are refused. Run on the real binary.
#include <algorithm>

#include "analysis_fixture.h"

namespace {

using antest::Entry;
using antest::Json;
namespace fs = std::filesystem;

// Every file below `dir`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CommandPaths, AMissingPathEndsTheRunAndWritesNothing) {
  antest::TempDir dir;
  fs::path cwd = dir.path() / "cwd", state = dir.path() / "state";
  fs::create_directories(cwd / "photos");
  fs::create_directories(state);
  std::ofstream(cwd / "photos" / "A.JPG") << "picture";
  // An old report in the current directory must stay as it is.
  std::ofstream(cwd / "DRREPORT.TXT") << "old report";
  const std::vector<std::string> before = files_below(cwd);

  struct Case {
    std::string args;
    std::string line;  // the whole of standard error
  } cases[] = {
      {"--table photso", "drexa: photso: No such file or directory\n"},
      {"--table --json /nonexistent", "drexa: /nonexistent: No such file or directory\n"},
      {"--report photso", "drexa: photso: No such file or directory\n"},
      {"--report --all -- photso", "drexa: photso: No such file or directory\n"},
      {"--list-drives photso", "drexa: photso: No such file or directory\n"},
      {"--advise photso", "drexa: photso: No such file or directory\n"},
      {"--dirs --all photso", "drexa: photso: No such file or directory\n"},
      {"--table photos photso", "drexa: photso: No such file or directory\n"},
      {"--table /B", "drexa: /B: No such file or directory\n"},
      {"--table +R2 photos", "drexa: program arguments have no effect with --table\n"},
      {"--report photos +R2", "drexa: program arguments have no effect with --report\n"},
      {"--advise +R2 photos", "drexa: program arguments have no effect with --advise\n"},
      {"--dirs photos +R2", "drexa: program arguments have no effect with --dirs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    antest::Command r = antest::run("cd " + antest::sh_quote(cwd) +
                                        " && XDG_STATE_HOME=" + antest::sh_quote(state) + " " +
                                        antest::sh_quote(DREXA_BINARY) + " " + c.args,
                                    dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(files_below(cwd), before);
    std::ifstream old(cwd / "DRREPORT.TXT");
    std::string text((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old report");
    EXPECT_LE(antest::work_layers(state), 0);  // no work layer left behind
  }
}

TEST(CommandPaths, APathAfterDashesIsTheDriveAnalysed) {
  antest::TempDir dir;
  auto tree = antest::standard_tree(4096);
  fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  antest::write_host_tree(root, tree);
  fs::path cwd = dir.path() / "elsewhere";
  fs::create_directories(cwd);
  std::ofstream(cwd / "OTHER.TXT") << std::string(5000, 'x');

  antest::Expected x = antest::expected_rows(tree);
  for (const std::string& args : {std::string("--table --json -- ") + antest::sh_quote(root),
                                  std::string("--table -x -r --json ") + antest::sh_quote(root)}) {
    SCOPED_TRACE(args);
    antest::Command r = antest::run(
        "cd " + antest::sh_quote(cwd) + " && " + antest::sh_quote(DREXA_BINARY) + " " + args,
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Json j;
    ASSERT_TRUE(antest::JsonParser(r.out).parse(j)) << r.out;
    EXPECT_EQ(j["files"].u64(), x.files);
    EXPECT_EQ(j["bytes"].u64(), x.bytes);
  }
}

// The kernel's file systems: a proc mount inside a tree is listed as an empty
// directory, never entered; tmpfs is walked, and with -x (--one-file-system)
// a tmpfs mount is listed as empty too, named on standard error, and the
// result stays complete. A PATH on proc is refused. The mounts are made in
// a private mount namespace of the command, so none outlives it.
TEST(CommandPaths, KernelFileSystemsAreNotEnteredAndOneFileSystemStaysOnTheTree) {
  antest::TempDir dir;
  std::vector<Entry> tree = {{"A.TXT", 100, ""},
                             {"SUB", -1, ""},
                             {"SUB/B.TXT", 3000, ""},
                             {"PROCFS", -1, ""},
                             {"RAM", -1, ""}};
  fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  antest::write_host_tree(root, tree);
  const std::string procfs = antest::sh_quote(root / "PROCFS"),
                    ram = antest::sh_quote(root / "RAM");
  const std::string mounts = "mount -t proc proc " + procfs +
                             " && mount -t tmpfs -o size=1m tmpfs " + ram +
                             " && head -c 5000 /dev/zero > " + ram + "/IN_RAM.BIN && ";
  auto in_namespace = [&](const std::string& cmd) {
    return antest::run("unshare -m sh -c " + antest::sh_quote(mounts + cmd), dir.path());
  };
  antest::Command probe = in_namespace("true");
  if (probe.status != 0)
    GTEST_SKIP() << "cannot mount in a private mount namespace here: " << probe.err;

  const std::string drexa = antest::sh_quote(DREXA_BINARY);
  antest::Expected x = antest::expected_rows(tree);
  struct Case {
    const char* options;
    uint64_t files, bytes;  // beyond the tree's own
    bool names_mounts;
  } cases[] = {{"", 1, 5000, false}, {"-x", 0, 0, true}, {"--one-file-system", 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    antest::Command r =
        in_namespace(drexa + " --table --json " + c.options + " " + antest::sh_quote(root));
    ASSERT_EQ(r.status, 0) << r.err;
    Json j;
    ASSERT_TRUE(antest::JsonParser(r.out).parse(j)) << r.out;
    EXPECT_EQ(j["files"].u64(), x.files + c.files);
    EXPECT_EQ(j["bytes"].u64(), x.bytes + c.bytes);
    EXPECT_EQ(j["directories"].u64(), x.directories);  // both mount points, empty or not
    EXPECT_TRUE(j["complete"].b);
    EXPECT_TRUE(j["unreadable"].items.empty());
    const std::string named = (fs::canonical(root) / "RAM").string();
    EXPECT_EQ(r.err.find(named + ": another file system") != std::string::npos, c.names_mounts)
        << r.err;
    EXPECT_EQ(r.err.find("PROCFS: another file system") != std::string::npos, c.names_mounts)
        << r.err;
  }

  // Every command-line mode names the mount points it did not cross.
  for (const char* mode : {"--dirs", "--advise"}) {
    SCOPED_TRACE(mode);
    antest::Command r =
        in_namespace(drexa + " " + mode + " -x " + antest::sh_quote(root) + " >/dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("RAM: another file system"), std::string::npos) << r.err;
  }

  // A PATH on proc: one line, status 2, nothing analysed.
  for (const std::string& path : {std::string("/proc"), (root / "PROCFS").string()}) {
    SCOPED_TRACE(path);
    antest::Command r = in_namespace(drexa + " --table " + antest::sh_quote(path));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "drexa: " + path + ": on the kernel's proc file system; it is not analysed\n");
  }
}

// More places that cannot be read than standard error names one by one:
// the first ten with their reasons, then how many more; the JSON lists all.
TEST(CommandPaths, ManyUnreadableDirectoriesNameTheFirstTenThenACount) {
  antest::TempDir dir;
  bool skip = false;
  std::string as = antest::unprivileged(skip);
  if (skip) GTEST_SKIP() << "privileges cannot be dropped here";
  std::vector<Entry> tree = {{"SEEN.TXT", 10, ""}};
  for (int i = 0; i < 12; ++i) {
    tree.push_back({"LOCK" + std::to_string(i), -1, ""});
    tree.push_back({"LOCK" + std::to_string(i) + "/HIDDEN.TXT", 100, ""});
  }
  fs::path host = dir.path() / "host";
  fs::create_directories(host);
  antest::write_host_tree(host, tree);
  fs::create_directories(dir.path() / "state");
  std::string locks;
  for (int i = 0; i < 12; ++i) locks += " " + antest::sh_quote(host / ("LOCK" + std::to_string(i)));
  ASSERT_EQ(antest::run("chmod -R a+rX " + antest::sh_quote(dir.path()) + " && chmod a+rwx " +
                            antest::sh_quote(dir.path() / "state") + " && chmod 000" + locks,
                        dir.path())
                .status,
            0);
  const std::string drexa = "env XDG_STATE_HOME=" + antest::sh_quote(dir.path() / "state") + " " +
                            as + antest::sh_quote(DREXA_BINARY);
  antest::Command r = antest::run(drexa + " --table --json " + antest::sh_quote(host), dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  std::size_t named = 0;
  for (std::size_t at = r.err.find("drexa: cannot read "); at != std::string::npos;
       at = r.err.find("drexa: cannot read ", at + 1))
    ++named;
  EXPECT_EQ(named, 10u) << r.err;
  EXPECT_NE(r.err.find("drexa: and 2 more places that could not be read\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("/LOCK0: Permission denied\n"), std::string::npos) << r.err;
  Json j;
  ASSERT_TRUE(antest::JsonParser(r.out).parse(j)) << r.out;
  EXPECT_FALSE(j["complete"].b);
  EXPECT_EQ(j["unreadable"].items.size(), 12u);
  EXPECT_EQ(j["files"].u64(), 1u);
}

// A PATH the user may not list (a directory that may be read but not
// searched, or searched but not read) ends every mode at once with one line
// that names the PATH and the host's reason, and nothing is written to it.
TEST(CommandPaths, APathThatCannotBeListedIsOneLineWithTheHostsReason) {
  antest::TempDir dir;
  bool skip = false;
  std::string as = antest::unprivileged(skip);
  if (skip) GTEST_SKIP() << "privileges cannot be dropped here";
  fs::create_directories(dir.path() / "state");
  const std::string drexa = "env XDG_STATE_HOME=" + antest::sh_quote(dir.path() / "state") + " " +
                            as + antest::sh_quote(DREXA_BINARY);
  for (const char* mode : {"0644", "0311"}) {
    fs::path host = dir.path() / (std::string("locked") + mode);
    fs::create_directories(host / "SUB");
    std::ofstream(host / "FILE.TXT") << "a file";
    std::ofstream(host / "SUB" / "MORE.TXT") << "another";
    ASSERT_EQ(antest::run("chmod -R a+rwX " + antest::sh_quote(dir.path()) + " && chmod " + mode +
                              " " + antest::sh_quote(host),
                          dir.path())
                  .status,
              0);
    for (const char* what : {"--table", "--table --json", "--report", "--dirs", "--advise"}) {
      SCOPED_TRACE(std::string(what) + " on a directory of mode " + mode);
      antest::Command r =
          antest::run(drexa + " " + what + " " + antest::sh_quote(host), dir.path());
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "drexa: " + host.string() + ": Permission denied\n");
    }
    ASSERT_EQ(antest::run("chmod 0755 " + antest::sh_quote(host), dir.path()).status, 0);
    EXPECT_FALSE(fs::exists(host / "DRREPORT.TXT"));
    EXPECT_FALSE(fs::exists(host / "DREXA.TMP"));
  }
}

// Below the PATH, a directory that cannot be listed (another user's, mode
// 700) and one that cannot be searched (mode 644) are named alike: by their
// host paths with the host's reason. A refused report names the file it
// leaves by its host path too.
TEST(CommandPaths, UnreadableDirectoriesBelowThePathCarryTheHostsReason) {
  antest::TempDir dir;
  bool skip = false;
  std::string as = antest::unprivileged(skip);
  if (skip) GTEST_SKIP() << "privileges cannot be dropped here";
  if (as == " ") GTEST_SKIP() << "the test needs another user's directory (run as root)";
  fs::path host = dir.path() / "host";
  fs::create_directories(host / "OPEN");
  fs::create_directories(host / "NOSEARCH");
  fs::create_directories(host / "PRIVATE");
  fs::create_directories(dir.path() / "state");
  std::ofstream(host / "OPEN" / "A.TXT") << "seen";
  std::ofstream(host / "NOSEARCH" / "B.TXT") << "not seen";
  std::ofstream(host / "PRIVATE" / "C.TXT") << "not seen";
  ASSERT_EQ(antest::run("chmod -R a+rwX " + antest::sh_quote(dir.path()) + " && chmod 0644 " +
                            antest::sh_quote(host / "NOSEARCH") + " && chmod 0700 " +
                            antest::sh_quote(host / "PRIVATE"),
                        dir.path())
                .status,
            0);
  const std::string drexa = "env XDG_STATE_HOME=" + antest::sh_quote(dir.path() / "state") + " " +
                            as + antest::sh_quote(DREXA_BINARY);
  const std::string nosearch = "drexa: cannot read " + (host / "NOSEARCH").string() +
                               ": Permission denied\n";
  const std::string priv = "drexa: cannot read " + (host / "PRIVATE").string() +
                           ": Permission denied\n";
  antest::Command t = antest::run(drexa + " --table " + antest::sh_quote(host), dir.path());
  EXPECT_EQ(t.status, 1) << t.err;
  EXPECT_NE(t.err.find(nosearch), std::string::npos) << t.err;
  EXPECT_NE(t.err.find(priv), std::string::npos) << t.err;
  EXPECT_EQ(t.err.find("Access denied"), std::string::npos) << t.err;

  antest::Command r = antest::run(drexa + " --report " + antest::sh_quote(host), dir.path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(nosearch), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(priv), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("drexa: report refused: it would leave out 2 unreadable places; an empty " +
                       (host / "DRREPORT.TXT").string() + " is left on the drive\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("C:\\"), std::string::npos) << r.err;
}

// --help tells what each command-line mode does with its words and how it
// ends: every mode that takes its words as PATHs is named where --help says
// so, every mode that ends with status 1 is named in its exit statuses, and
// the text fits an 80-column terminal.
TEST(CommandPaths, HelpNamesEveryModeAsItBehaves) {
  antest::TempDir dir;
  fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  std::ofstream(empty / "ROOT.TXT") << "a file in the root, no directories";
  const std::string drexa = antest::sh_quote(DREXA_BINARY);
  antest::Command help = antest::run(drexa + " --help", dir.path());
  ASSERT_EQ(help.status, 0) << help.err;
  // The paragraphs of --help, each on one line.
  auto paragraph = [&](const std::string& start) {
    std::size_t at = help.out.find("\n" + start);
    if (at == std::string::npos) return std::string();
    std::size_t end = help.out.find("\n\n", at + 1);
    std::string p = help.out.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    std::replace(p.begin(), p.end(), '\n', ' ');
    return p;
  };
  const std::string modes = paragraph("In the command-line modes");
  const std::string statuses = paragraph("Exit status:");
  ASSERT_FALSE(modes.empty()) << help.out;
  ASSERT_FALSE(statuses.empty()) << help.out;
  const std::string list = modes.substr(0, modes.find(')') + 1);

  struct Case {
    const char* mode;
    int status_on_root_files;  // a drive with files in its root only
  } cases[] = {
      {"--table", 0}, {"--report", 1}, {"--advise", 0}, {"--dirs", 1}, {"--list-drives", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    antest::Command missing = antest::run(drexa + " " + c.mode + " photso", dir.path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "drexa: photso: No such file or directory\n");
    EXPECT_TRUE(list.find(std::string(c.mode) + ",") != std::string::npos ||
                list.find(std::string(c.mode) + ")") != std::string::npos)
        << list;
    antest::Command r = antest::run(
        drexa + " " + c.mode + " " + antest::sh_quote(empty) + " >/dev/null", dir.path());
    EXPECT_EQ(r.status, c.status_on_root_files) << r.err;
    if (r.status == 1) {
      EXPECT_NE(statuses.find(c.mode), std::string::npos) << statuses;
    }
  }
  std::size_t at = 0;
  while (at < help.out.size()) {
    std::size_t nl = help.out.find('\n', at);
    if (nl == std::string::npos) nl = help.out.size();
    EXPECT_LE(nl - at, 80u) << help.out.substr(at, nl - at);
    at = nl + 1;
  }
}

}  // namespace
