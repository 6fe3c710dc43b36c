// The critical-error handler and the exit path in process, on a clean
// virtual PC with the window system up: a quiet probe fails the call without
// a window, a disk error with no window open ends on the console with status
// 1, and the exit codes without a goodbye window end with their statuses.
// (The disk-error window itself and "Close" are answered in the headless runs.)
#include "frame/handlers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/exit_path.h"
#include "frame/startup.h"
#include "pc/machine.h"
#include "windows/fixture.h"

namespace {

class Handlers : public testwin::WindowTest {
 protected:
  void SetUp() override {
    testwin::WindowTest::SetUp();
    frame::reset_handlers();
    frame::reset_startup();
  }
  static pc::dos::CriticalError notready(uint8_t drive) {
    pc::dos::CriticalError e;
    e.drive0 = drive;
    e.code = 2;
    return e;
  }
  static int open_records() {
    int n = 0;
    for (auto& r : windows::WINS) n += r.allocated ? 1 : 0;
    return n;
  }
};

TEST_F(Handlers, QuietProbeFailsTheCallWithoutAWindow) {
  frame::handlers.silentdiskerror = 1;
  std::string before = testwin::page_text();
  EXPECT_EQ(pc::dos::CriticalAnswer::kFail, frame::criticalerror(notready(0)));
  EXPECT_EQ(0, frame::handlers.diskerrorcount);
  EXPECT_EQ(0, open_records());
  EXPECT_EQ(before, testwin::page_text());
}

TEST_F(Handlers, NoOtherWindowOpenEndsOnTheConsoleWithStatusOne) {
  EXPECT_EXIT(
      {
        frame::criticalerror(notready(1));
        std::exit(99);
      },
      ::testing::ExitedWithCode(1), "");
  // The same end, with the console text left on the page for the user.
  EXPECT_EXIT(
      {
        pc::add_exit_hook([] { testwin::dump_and_exit(1); });
        frame::criticalerror(notready(1));
      },
      ::testing::ExitedWithCode(1), "Fatal Hardware Error\\..*Drive B:.*Reason : Not ready\\.");
}

TEST_F(Handlers, CriticalErrorTextsAreTwentyOneCharacters) {
  for (const char* text : frame::kCriticalErrorTexts) EXPECT_EQ(21u, std::strlen(text)) << text;
  EXPECT_STREQ("Invalid disk change. ", frame::kCriticalErrorTexts[15]);
}

TEST_F(Handlers, FatalExitCodesEndWithTheirStatuses) {
  EXPECT_EXIT(
      {
        frame::cleanexit(frame::kExitFatal);
        std::exit(99);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(
      {
        frame::cleanexit(frame::kExitVideoMode);
        std::exit(99);
      },
      ::testing::ExitedWithCode(4), "");
  EXPECT_EXIT(
      {
        frame::cleanexit(frame::kExitConsole);
        std::exit(99);
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
