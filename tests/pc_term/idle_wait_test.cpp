// The idle wait: what ends it (a change of the watched program file, input, a
// signal that came just before it), the timeout it takes from the clock's
// timers, and which empty keyboard polls ask for an unbounded wait. Every
// wait here either returns at once or, if the fault it looks for is back,
// runs into a 10 s limit and fails: nothing depends on how fast the machine is.
#include "pc/term/idle_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/mouse.h"
#include "pc/term/frontend.h"
#include "pc/term/frontend_impl.h"
#include "pc/term/signals.h"
#include "pc/video/video.h"

namespace {

namespace fs = std::filesystem;
using pc::term::IdleWait;

constexpr int kLimitMs = 10000;  // only reached when the wake-up is lost

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/drexa-idle-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// ---- the program file --------------------------------------------------------

TEST(IdleWait, EveryChangeOfTheProgramFileEndsTheWait) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& file)> change;
  };
  const Case cases[] = {
      {"removed", [](const fs::path&, const fs::path& f) { fs::remove(f); }},
      {"renamed away", [](const fs::path& d, const fs::path& f) { fs::rename(f, d / "old"); }},
      {"replaced by a rename",
       [](const fs::path& d, const fs::path& f) {
         spit(d / "new", "new build");
         fs::rename(d / "new", f);
       }},
      {"written", [](const fs::path&, const fs::path& f) { spit(f, "patched"); }},
      {"made unreadable", [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 0); }},
      {"its directory renamed",
       [](const fs::path& d, const fs::path&) { fs::rename(d, d.string() + "-moved"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path dir = t.path() / "bin";
    fs::create_directory(dir);
    fs::path file = dir / "drexa";
    spit(file, "program");
    IdleWait w;
    ASSERT_TRUE(w.watch_file(file.string()));
    c.change(dir, file);
    unsigned why = w.wait(-1, kLimitMs);
    EXPECT_TRUE(why & IdleWait::kFileChanged) << why;
    EXPECT_FALSE(why & IdleWait::kTimeout);
  }
}

TEST(IdleWait, OtherNamesInTheDirectoryDoNotWakeIt) {
  TempDir t;
  fs::path file = t.path() / "drexa";
  spit(file, "program");
  IdleWait w;
  ASSERT_TRUE(w.watch_file(file.string()));
  spit(t.path() / "DREXA.$$$", "work file");
  fs::rename(t.path() / "DREXA.$$$", t.path() / "DREXA.OLD");
  fs::remove(t.path() / "DREXA.OLD");
  // The events are queued already: a wait without time left sees them now.
  EXPECT_EQ(w.wait(-1, 0), IdleWait::kTimeout);
}

// A program file linked in from elsewhere (an install's bin directory): the
// file behind the link is watched, and after it is replaced, the new one.
TEST(IdleWait, TheReplacedFileIsWatchedInTurn) {
  TempDir t;
  fs::create_directory(t.path() / "bin");
  fs::create_directory(t.path() / "lib");
  fs::path target = t.path() / "lib" / "drexa";
  spit(target, "program");
  fs::path file = t.path() / "bin" / "drexa";
  fs::create_symlink(target, file);
  IdleWait w;
  ASSERT_TRUE(w.watch_file(file.string()));
  spit(t.path() / "lib" / "new", "new build");
  fs::rename(t.path() / "lib" / "new", target);
  ASSERT_TRUE(w.wait(-1, kLimitMs) & IdleWait::kFileChanged);
  EXPECT_EQ(w.wait(-1, 0), IdleWait::kTimeout);  // nothing else happened
  ::chmod(target.c_str(), 0);                    // only a watch on the new file sees this
  EXPECT_TRUE(w.wait(-1, kLimitMs) & IdleWait::kFileChanged);
}

TEST(IdleWait, AFileThatComesBackIsSeen) {
  TempDir t;
  fs::path file = t.path() / "drexa";
  spit(file, "program");
  IdleWait w;
  ASSERT_TRUE(w.watch_file(file.string()));
  fs::rename(file, t.path() / "away");
  ASSERT_TRUE(w.wait(-1, kLimitMs) & IdleWait::kFileChanged);
  fs::rename(t.path() / "away", file);
  EXPECT_TRUE(w.wait(-1, kLimitMs) & IdleWait::kFileChanged);
}

// ---- input and signals ---------------------------------------------------------

TEST(IdleWait, InputEndsTheWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  IdleWait w;
  EXPECT_EQ(w.wait(fds[0], 0), IdleWait::kTimeout);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(w.wait(fds[0], kLimitMs) & IdleWait::kInput);
  ::close(fds[1]);
  ::close(fds[0]);
}

// In a child process, so the front end's handlers stay out of the test runner.
// The signal comes before the wait begins, where a plain poll would miss it.
TEST(IdleWait, ASignalJustBeforeTheWaitStillEndsIt) {
  for (int sig : {SIGWINCH, SIGINT}) {
    SCOPED_TRACE(sig);
    pid_t pid = ::fork();
    if (pid == 0) {
      pc::term::install_signals(true);
      ::raise(sig);
      IdleWait w;
      unsigned why = w.wait(-1, kLimitMs);
      bool ok = (why & IdleWait::kSignal) && !(why & IdleWait::kTimeout);
      if (sig == SIGWINCH) ok = ok && pc::term::take_resize();
      // The pipe was drained: the next wait has nothing to wake for.
      ok = ok && w.wait(-1, 0) == IdleWait::kTimeout;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// ---- the timeout: the clock's next timer ----------------------------------------

TEST(IdleTimeout, TheClocksNextTimerBoundsTheWait) {
  pc::clock::reset();
  pc::clock::set_virtual(true);
  EXPECT_EQ(pc::clock::next_timer_ms(), -1);
  EXPECT_EQ(pc::term::idle_timeout_ms(pc::term::kWaitForEvent), -1);  // no timer: no limit
  EXPECT_EQ(pc::term::idle_timeout_ms(10), 10);
  uint64_t now = pc::clock::now_us();
  int later = pc::clock::arm_timer(now + 250000);
  int sooner = pc::clock::arm_timer(now + 40500);
  EXPECT_EQ(pc::term::idle_timeout_ms(pc::term::kWaitForEvent), 41);  // rounded up
  EXPECT_EQ(pc::term::idle_timeout_ms(10), 10);
  pc::clock::cancel_timer(sooner);
  EXPECT_EQ(pc::term::idle_timeout_ms(pc::term::kWaitForEvent), 250);
  EXPECT_EQ(pc::term::idle_timeout_ms(500), 250);
  pc::clock::advance_ms(300);
  EXPECT_EQ(pc::term::idle_timeout_ms(pc::term::kWaitForEvent), 0);  // due already
  pc::clock::cancel_timer(later);
  EXPECT_EQ(pc::term::idle_timeout_ms(pc::term::kWaitForEvent), -1);
  pc::clock::reset();
}

// ---- which empty polls wait how long ---------------------------------------------

// A front end that records how long each empty poll asked to wait, and can
// type a key while it "waits".
class Recorder : public pc::term::FrontEnd {
 public:
  void pump(int) override {}
  void wait_input(int wait_ms) override {
    waits.push_back(wait_ms);
    if (type_key) {
      pc::keyboard::push('k', 0x25);
      type_key = false;
    }
  }
  void stop() override {}
  std::vector<int> waits;
  bool type_key = false;
};

class IdlePolls : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::set_machine(pc::MachineConfig{});
    pc::mem::reset();
    pc::video::reset();
    pc::keyboard::reset();
    pc::clock::reset();  // the real clock: the terminal's case
    pc::mouse::set_hardware(true);
    pc::mouse::reset();
    pc::mouse::call(0, 0, 0, 0);
    pc::term::current_front_end() = &rec_;
  }
  void TearDown() override { pc::term::current_front_end() = nullptr; }
  // One empty poll; returns the wait it asked for (-2: none).
  int empty_poll() {
    rec_.waits.clear();
    EXPECT_FALSE(pc::keyboard::key_waiting());
    EXPECT_LE(rec_.waits.size(), 1u);
    return rec_.waits.empty() ? -2 : rec_.waits.back();
  }
  Recorder rec_;
};

constexpr int kForEvent = pc::term::kWaitForEvent;
constexpr int kShort = pc::keyboard::kPollWaitMs;

TEST_F(IdlePolls, OnlyAPollWithNothingNewSinceTheLastWaitsForAnEvent) {
  struct Step {
    const char* what;
    std::function<void()> before;  // what the program does before polling
    int wait;                      // what the empty poll then asks for
  };
  auto write_cell = [] { pc::video::page_bytes()[0] ^= 0x01; };
  auto move_cursor = [] {
    int col = 0, row = 0;
    pc::video::get_cursor(col, row);
    pc::video::set_cursor(col + 1, row);
  };
  auto read_key = [] {
    pc::keyboard::push('a', 0x1E);
    ASSERT_EQ(pc::keyboard::console_read(), 'a');
  };
  // Each change comes right after a short poll, where nothing new would
  // bring the long wait.
  const Step steps[] = {
      {"first poll", [] {}, kShort},
      {"polls again with nothing new", [] {}, kForEvent},
      // Something ended the long wait: the program may go on from it.
      {"after the long wait", [] {}, kShort},
      {"wrote a cell", write_cell, kShort},
      {"nothing new since", [] {}, kForEvent},
      {"after the long wait", [] {}, kShort},
      {"moved the cursor", move_cursor, kShort},
      {"nothing new since", [] {}, kForEvent},
      {"after the long wait", [] {}, kShort},
      {"showed the mouse pointer", [] { pc::mouse::call(1, 0, 0, 0); }, kShort},
      {"nothing new since", [] {}, kForEvent},
      {"after the long wait", [] {}, kShort},
      {"read a key", read_key, kShort},
      {"nothing new since", [] {}, kForEvent},
      {"after the long wait", [] {}, kShort},
      {"paused", [] { pc::clock::delay_ms(1); }, -2},  // a paced loop runs at its pauses
      {"nothing new since the pause", [] {}, kForEvent},
  };

  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    EXPECT_EQ(empty_poll(), s.wait);
  }
}

TEST_F(IdlePolls, AKeyTypedDuringTheLongWaitIsReadAndTheNextPollIsShortAgain) {
  empty_poll();
  rec_.type_key = true;
  rec_.waits.clear();
  EXPECT_TRUE(pc::keyboard::key_waiting());
  EXPECT_EQ(rec_.waits, std::vector<int>{kForEvent});
  EXPECT_EQ(pc::keyboard::console_read(), 'k');
  EXPECT_EQ(empty_poll(), kShort);
}

// A flush of the type-ahead (poll until nothing comes) after the program sat
// idle and then went on (a key, a drawing, a wake-up of the long wait) never
// waits for a key; only a program that did nothing at all since its last
// short poll is taken to be polling idly.
TEST_F(IdlePolls, AFlushAfterTheProgramWentOnNeverWaitsForAKey) {
  struct Case {
    const char* what;
    std::function<void()> went_on;
    int flush_wait;  // what the flush's last, empty poll asks for
  };
  const Case cases[] = {
      {"nothing happened", [] {}, kForEvent},
      {"one key typed", [] { pc::keyboard::push('x', 0x2D); }, kShort},
      {"three keys typed",
       [] {
         for (int i = 0; i < 3; ++i) pc::keyboard::push('x', 0x2D);
       },
       kShort},
      {"a window drawn", [] { pc::video::page_bytes()[2] ^= 0x20; }, kShort},
      {"the long wait woke", [] { EXPECT_FALSE(pc::keyboard::key_waiting()); }, kShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sits idle: a long wait, then the short poll after it.
    for (int i = 0; i < 3 && empty_poll() != kForEvent; ++i) {
    }
    ASSERT_EQ(empty_poll(), kShort);
    c.went_on();
    rec_.waits.clear();
    while (pc::keyboard::key_waiting()) pc::keyboard::console_read();
    ASSERT_FALSE(rec_.waits.empty());
    EXPECT_EQ(rec_.waits.back(), c.flush_wait);
  }
}

// Headless runs keep their pace: every empty poll is a step of the script
// runner with 10 ms of virtual time.
TEST_F(IdlePolls, OnTheVirtualClockEveryEmptyPollIsShort) {
  pc::clock::set_virtual(true);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(empty_poll(), kShort) << i;
  pc::clock::reset();
}

}  // namespace
