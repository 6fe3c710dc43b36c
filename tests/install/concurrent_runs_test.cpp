// Two runs of the program at once, on two drives, from one program directory
// and one state directory: the first sits in a terminal (tmux) on its slack
// table, its analysis database still open, while the second analyses another
// drive from start to end; each table is exact, each run's work files were
// its own, and the first run's go with it when a signal ends it.
#include <signal.h>

#include <string>

#include "e2e/tmux_session.h"
#include "install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::Entry;
using antest::sh_quote;

// The work databases in the state directory's layers.
std::vector<fs::path> databases(const fs::path& state) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(state / "drexa", ec))
    if (fs::exists(e.path() / "DREXA.$$$")) out.push_back(e.path() / "DREXA.$$$");
  return out;
}

TEST(ConcurrentRuns, TwoRunsAtOnceOnTwoDrivesGiveExactTables) {
  if (!e2e::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  insttest::OpenDir dir;
  const std::vector<Entry> first = {
      {"A.TXT", 100, ""}, {"DOCS", -1, ""}, {"DOCS/B.DOC", 70000, ""}, {"DOCS/C.DOC", 4096, ""}};
  std::vector<Entry> second = {{"OTHER", -1, ""}, {"OTHER/DEEP", -1, ""}};
  for (int i = 0; i < 120; ++i)
    second.push_back({"OTHER/DEEP/F" + std::to_string(i) + ".BIN", int64_t(i * 1031 + 7), ""});
  fs::create_directories(dir.path() / "first");
  fs::create_directories(dir.path() / "second");
  antest::write_host_tree(dir.path() / "first", first);
  antest::write_host_tree(dir.path() / "second", second);
  const fs::path state = dir.path() / "state";
  const std::string env = "XDG_STATE_HOME=" + sh_quote(state) +
                          " XDG_CONFIG_HOME=" + sh_quote(dir.path() / "no-config") + " ";

  // The first run, in a terminal, up to its table.
  // Its own shell script, which leaves the program's process number behind.
  std::ofstream(dir.path() / "first.sh")
      << "echo $$ >pid\nexec env " << env << sh_quote(DREXA_BINARY) << " "
      << sh_quote(dir.path() / "first") << "\n";
  e2e::TmuxSession a("concurrent-" + std::to_string(::getpid()), dir.path().string(),
                     "sh first.sh");
  ASSERT_TRUE(a.wait_for("Version 01.36")) << a.screen();
  ASSERT_TRUE(a.press_until("Enter", ".INI file can not be found")) << a.screen();
  ASSERT_TRUE(a.press_until("Enter", "Analyze")) << a.screen();
  ASSERT_TRUE(a.press_until("M-l", "ready to")) << a.screen();
  ASSERT_TRUE(a.press_until("Enter", "Green hi-lited")) << a.screen();
  const std::string table_a = a.screen();
  std::vector<fs::path> open = databases(state);
  ASSERT_EQ(open.size(), 1u);
  const uintmax_t size_a = fs::file_size(open[0]);

  // The second run, headless, from start to end meanwhile.
  std::ofstream(dir.path() / "script.txt")
      << "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
         "expect Directory Report\nkey alt+l\nexpect ready to\nkey enter\n"
         "expect Green hi-lited\n"
      << "dump " << (dir.path() / "table_b.txt").string() << "\n"
      << "key enter\nexpect Directory Report\nkey esc\nexpect Thank you for using DREXA.\n"
         "key enter\n";
  antest::Command b =
      antest::run(env + "timeout 120 " + sh_quote(DREXA_BINARY) + " --script " +
                      sh_quote(dir.path() / "script.txt") + " " + sh_quote(dir.path() / "second"),
                  dir.path());
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  std::ifstream tb(dir.path() / "table_b.txt");
  std::string table_b((std::istreambuf_iterator<char>(tb)), std::istreambuf_iterator<char>());
  EXPECT_EQ(insttest::table_mismatch(table_b, second), "") << table_b;

  // The first run's database is untouched by the second run.
  EXPECT_EQ(databases(state), open);
  EXPECT_EQ(fs::file_size(open[0]), size_a);
  EXPECT_EQ(insttest::table_mismatch(table_a, first), "") << table_a;

  // The first run ends on SIGTERM through the same clean-up: its layer,
  // with the database still open in it, goes too.
  std::ifstream pid_file(dir.path() / "pid");
  int pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(a.wait_exit(10), 143) << a.screen();
  EXPECT_EQ(antest::work_layers(state), 0);
}

// A run killed outright (SIGKILL: no clean-up at all) leaves its layer with
// the open database behind; the next run is not hindered by it and removes it.
TEST(ConcurrentRuns, AKilledRunsLeftoverNeitherStopsTheNextRunNorStays) {
  if (!e2e::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  insttest::OpenDir dir;
  const std::vector<Entry> tree = {{"A.TXT", 100, ""}, {"SUB", -1, ""}, {"SUB/B.TXT", 5000, ""}};
  fs::create_directories(dir.path() / "drive");
  antest::write_host_tree(dir.path() / "drive", tree);
  const fs::path state = dir.path() / "state";
  const std::string env = "XDG_STATE_HOME=" + sh_quote(state) +
                          " XDG_CONFIG_HOME=" + sh_quote(dir.path() / "no-config") + " ";
  std::ofstream(dir.path() / "run.sh") << "echo $$ >pid\nexec env " << env << sh_quote(DREXA_BINARY)
                                       << " " << sh_quote(dir.path() / "drive") << "\n";
  {
    e2e::TmuxSession a("killed-" + std::to_string(::getpid()), dir.path().string(), "sh run.sh");
    ASSERT_TRUE(a.wait_for("Version 01.36")) << a.screen();
    ASSERT_TRUE(a.press_until("Enter", ".INI file can not be found")) << a.screen();
    ASSERT_TRUE(a.press_until("Enter", "Analyze")) << a.screen();
    ASSERT_TRUE(a.press_until("M-l", "ready to")) << a.screen();
    ASSERT_TRUE(a.press_until("Enter", "Green hi-lited")) << a.screen();
    std::ifstream pid_file(dir.path() / "pid");
    int pid = 0;
    ASSERT_TRUE(pid_file >> pid);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(a.wait_exit(10), 128 + SIGKILL);
  }
  ASSERT_EQ(databases(state).size(), 1u);  // left behind

  antest::Command r = antest::run(
      env + "timeout 120 " + sh_quote(DREXA_BINARY) + " --report " + sh_quote(dir.path() / "drive"),
      dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "drive" / "DRREPORT.TXT"));
  EXPECT_TRUE(databases(state).empty());
  EXPECT_EQ(antest::work_layers(state), 0);
}

}  // namespace
