// The real binary: headless script runs, and the terminal put back on every
// way out (in tmux).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A file that cannot be opened gives an empty string, so a missing output file shows up as a
// failed comparison in the caller.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces the whole file. The stream closes on return, so the text is on disk before a command
// started next reads it.
void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Runs a shell command; returns its exit status and its standard output.
int shell(const std::string& cmd, std::string* out = nullptr) {
  // Standard error is not captured; commands that need it redirect it themselves. The result is -1
  // when the command cannot be started or the shell itself is killed by a signal.
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // The output is read to its end first. Closing the pipe earlier could stop a command that is
  // still writing and change its status.
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/drexa_bin_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { shell("rm -rf '" + dir_ + "'"); }
  // A headless run in the temporary directory (drive C:).
  int script(const std::string& text, std::string* err = nullptr) {
    // Returns the exit status of the run: the tests below expect 0 for success, 2 for an error in
    // the script and 3 for an expectation that was not met.
    spit(dir_ + "/run.scr", text);
    std::string cmd = "cd '" + dir_ + "' && '" DREXA_BINARY "' --script run.scr 2>err.txt";
    // The cd makes run.scr, err.txt and the files a script dumps land in the temporary directory,
    // where the tests read them and TearDown removes them.
    int st = shell(cmd);
    if (err) *err = slurp(dir_ + "/err.txt");
    return st;
  }
  std::string dir_;
};

TEST_F(BinaryTest, ScriptToTheMainScreenAndOut) {
  std::string err;
  int st = script(
      "# start, the About window, the settings warning, the main screen, Esc, Ok\n"
      "expect About\n"
      "key enter\n"
      "expect Warning\n"
      "key enter\n"
      "expect Analyze\n"
      "dump main.txt\n"
      "attrs main.hex\n"
      "key esc\n"
      "expect Close\n"
      "key enter\n",
      &err);
  EXPECT_EQ(st, 0) << err;
  std::string text = slurp(dir_ + "/main.txt");
  EXPECT_NE(text.find("Analyze"), std::string::npos) << text;
  // 25 rows of 80 cells; 80 x 2 hex digits per attribute row.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  std::string hex = slurp(dir_ + "/main.hex");
  // Each row is 160 hex digits and a newline, 161 characters, so 25 rows make 4025.
  EXPECT_EQ(hex.size(), 25u * 161u);
}

TEST_F(BinaryTest, AfterTheProgramEndsTheScriptRunsOnTheFinalScreen) {
  // The steps that take the program from its start to its end; both runs below share them and
  // differ only in what they expect afterwards.
  const std::string to_the_end =
      "expect About\nkey enter\nexpect Warning\nkey enter\nexpect Analyze\n"
      "key esc\nexpect Close\nkey enter\n";
  std::string err;
  // The program ends with its own status; what is left on screen is the user's screen.
  EXPECT_EQ(script(to_the_end + "expect Video card detected\ndump final.txt\n", &err), 0) << err;
  EXPECT_NE(slurp(dir_ + "/final.txt").find("DREXA"), std::string::npos);
  EXPECT_EQ(slurp(dir_ + "/final.txt").find("Analyze"), std::string::npos);
  // The main screen is gone once the program has ended, so waiting for its text must fail with
  // status 3.
  EXPECT_EQ(script(to_the_end + "expect Analyze\n", &err), 3);
}

TEST_F(BinaryTest, ScriptExpectationFailsWithStatus3AndTheScreen) {
  std::string err;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(script("expect This text is never shown\n", &err), 3);
  // Sixty seconds of virtual time cost next to nothing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(err.find("This text is never shown"), std::string::npos);
  EXPECT_NE(err.find("DREXA"), std::string::npos) << err;  // the screen follows
}

TEST_F(BinaryTest, ScriptErrorsAreReportedBeforeTheRun) {
  std::string err;
  EXPECT_EQ(script("key nosuchkey\n", &err), 2);
  EXPECT_NE(err.find("line 1"), std::string::npos) << err;
}

// ---- the terminal, in tmux ------------------------------------------------------

class TmuxTest : public BinaryTest {
 protected:
  void SetUp() override {
    BinaryTest::SetUp();
    if (shell("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "drexa-term-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
  }
  void TearDown() override {
    if (!socket_.empty()) shell(tmux("kill-server") + " 2>/dev/null");
    BinaryTest::TearDown();
  }
  std::string tmux(const std::string& args) { return "tmux -L " + socket_ + " " + args; }
  std::string pane(const std::string& session = "t") {
    std::string out;
    shell(tmux("capture-pane -p -t " + session), &out);
    return out;
  }
  bool wait_for(const std::string& text, int tenths = 100, const std::string& session = "t") {
    for (int i = 0; i < tenths; ++i) {
      if (pane(session).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // A pane's format variable, such as alternate_on or cursor_flag.
  std::string flag(const std::string& name, const std::string& session = "t") {
    std::string out;
    shell(tmux("display -p -t " + session + " '#{" + name + "}'"), &out);
    return out.substr(0, out.find('\n'));
  }
  std::string alternate_on() { return flag("alternate_on"); }
  // Waits until a pane's format variable has the value; false after timeout.
  bool wait_for_flag(const std::string& name, const std::string& value, int tenths = 50) {
    for (int i = 0; i < tenths; ++i) {
      if (flag(name) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Starts drexa in an 80 x 25 pane running in `dir` (with `env`, such as
  // "NAME=value "); the shell records the terminal settings before and
  // after and drexa's status.
  void start_in(const std::string& session, const std::string& dir, const std::string& env = "") {
    spit(dir + "/run.sh", "cd '" + dir + "'; stty -g > before; " + env +
                              "'" DREXA_BINARY
                              "'; echo $? > status; stty -g > after; echo DONE; sleep 600\n");
    ASSERT_EQ(shell(tmux("new-session -d -s " + session + " -x 80 -y 25 'sh " + dir + "/run.sh'")),
              0);
  }
  void start() {
    start_in("t", dir_);
    ASSERT_TRUE(wait_for("DREXA")) << pane();
  }
  void signal_drexa(int sig, const std::string& session = "t") {
    std::string pid;
    shell(tmux("display -p -t " + session + " '#{pane_pid}'"), &pid);
    std::string child;
    shell("pgrep -P " + std::to_string(std::stoi(pid)), &child);
    ASSERT_FALSE(child.empty());
    kill(std::stoi(child), sig);
  }
  void expect_restored(int status) {
    ASSERT_TRUE(wait_for("DONE")) << pane();
    EXPECT_EQ(std::stoi(slurp(dir_ + "/status")), status);
    EXPECT_EQ(slurp(dir_ + "/before"), slurp(dir_ + "/after"));
    EXPECT_EQ(alternate_on(), "0");
  }
  std::string socket_;
  static inline int counter_ = 0;
};

TEST_F(TmuxTest, SigtermRestoresTheTerminal) {
  start();
  // Confirms that the program had switched to the alternate screen; without this, finding it off
  // at the end would prove nothing.
  EXPECT_EQ(alternate_on(), "1");
  signal_drexa(SIGTERM);
  expect_restored(128 + SIGTERM);
}

TEST_F(TmuxTest, SighupRestoresTheTerminal) {
  start();
  signal_drexa(SIGHUP);
  expect_restored(128 + SIGHUP);
}

TEST_F(TmuxTest, CrashRestoresTheTerminalAndDiesOfItsSignal) {
  start();
  signal_drexa(SIGSEGV);
  expect_restored(128 + SIGSEGV);
}

// A real stack overflow (forced by the test builds' switch at the first key):
// the fault's handler runs on a stack of its own and gives the terminal back
// as every other ending does.
TEST_F(TmuxTest, StackOverflowGivesTheTerminalBack) {
  start_in("t", dir_, "DREXA_TEST_STACK_OVERFLOW=1 ");
  ASSERT_TRUE(wait_for("DREXA")) << pane();
  EXPECT_EQ(alternate_on(), "1");
  EXPECT_EQ(flag("mouse_any_flag"), "1");
  shell(tmux("send-keys -t t x"));
  expect_restored(128 + SIGSEGV);
  EXPECT_EQ(flag("cursor_flag"), "1");
  EXPECT_EQ(flag("mouse_any_flag"), "0");
  EXPECT_EQ(flag("keypad_cursor_flag"), "0");
}

// Every signal that ends the program gives the terminal back as it was: the
// normal screen, the cursor shown, mouse reporting off, the saved modes, and
// the status 128 + the signal. The runs share one tmux server and go at once.
TEST_F(TmuxTest, EveryEndingSignalGivesTheTerminalBackClean) {
  struct Case {
    int sig;
    const char* name;
  };
  const Case cases[] = {{SIGTERM, "term"}, {SIGHUP, "hup"},       {SIGQUIT, "quit"},
                        {SIGUSR1, "usr1"}, {SIGUSR2, "usr2"},     {SIGALRM, "alrm"},
                        {SIGXCPU, "xcpu"}, {SIGVTALRM, "vtalrm"}, {SIGPROF, "prof"}};
  const char* mouse_flags[] = {"mouse_any_flag", "mouse_button_flag", "mouse_all_flag",
                               "mouse_standard_flag", "mouse_sgr_flag"};
  // All sessions are started, then all signalled, then all checked, so the waiting overlaps. Each
  // case has its own directory because the status, before and after files have fixed names.
  for (const Case& c : cases) {
    std::string dir = dir_ + "/" + c.name;
    ASSERT_EQ(shell("mkdir -p '" + dir + "'"), 0);
    start_in(c.name, dir);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twenty seconds instead of ten, because nine programs start at the same time.
    ASSERT_TRUE(wait_for("Version 01.36", 200, c.name)) << pane(c.name);
    // The program has the terminal: what the signal must undo is in force.
    EXPECT_EQ(flag("alternate_on", c.name), "1");
    EXPECT_EQ(flag("mouse_any_flag", c.name), "1");
    EXPECT_EQ(flag("cursor_flag", c.name), "0");
    signal_drexa(c.sig, c.name);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = dir_ + "/" + c.name;
    ASSERT_TRUE(wait_for("DONE", 100, c.name)) << pane(c.name);
    EXPECT_EQ(std::stoi(slurp(dir + "/status")), 128 + c.sig);
    EXPECT_EQ(slurp(dir + "/before"), slurp(dir + "/after"));
    EXPECT_EQ(flag("alternate_on", c.name), "0");
    EXPECT_EQ(flag("cursor_flag", c.name), "1");
    for (const char* m : mouse_flags) EXPECT_EQ(flag(m, c.name), "0") << m;
    EXPECT_EQ(flag("keypad_cursor_flag", c.name), "0");
  }
}

TEST_F(TmuxTest, StoppedItGivesTheTerminalBackAndTakesItAgain) {
  ASSERT_EQ(shell(tmux("new-session -d -s t -x 80 -y 25 'bash --norc --noprofile'")), 0);
  shell(tmux("send-keys -t t \"cd '" + dir_ + "' && '" DREXA_BINARY "'\" Enter"));
  ASSERT_TRUE(wait_for("DREXA")) << pane();
  ASSERT_TRUE(wait_for_flag("cursor_flag", "0"));  // the page shows no cursor
  signal_drexa(SIGTSTP);
  ASSERT_TRUE(wait_for("Stopped")) << pane();
  EXPECT_EQ(alternate_on(), "0");
  EXPECT_EQ(flag("cursor_flag"), "1");  // the shell's cursor, shown
  shell(tmux("send-keys -t t fg Enter"));
  ASSERT_TRUE(wait_for("Video card detected")) << pane();
  EXPECT_EQ(alternate_on(), "1");
  // Hidden again, as before the stop.
  EXPECT_TRUE(wait_for_flag("cursor_flag", "0")) << flag("cursor_flag");
  signal_drexa(SIGTERM);
}

TEST_F(TmuxTest, ScreenTooSmallSaysSoAndRedrawsWhenLarger) {
  spit(dir_ + "/run.sh", "cd '" + dir_ + "'; '" DREXA_BINARY "'; sleep 600\n");
  ASSERT_EQ(shell(tmux("new-session -d -s t -x 60 -y 20 'sh " + dir_ + "/run.sh'")), 0);
  // A pane of 60 x 20 is too small in both directions. The message must name the needed size, and
  // none of the normal screen may show beside it.
  ASSERT_TRUE(wait_for("80 x 25")) << pane();
  EXPECT_EQ(pane().find("DREXA"), std::string::npos);
  // Enlarging the pane to exactly the needed size is enough; the running program must notice the
  // change without a key press.
  shell(tmux("resize-window -t t -x 80 -y 25"));
  EXPECT_TRUE(wait_for("DREXA")) << pane();
}

}  // namespace
