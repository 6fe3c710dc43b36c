// The critical-error handler and the exit path in process, on a clean
// virtual PC with the window system up: a quiet probe fails the call without
// a window, a disk error with no window open ends on the console with status
// 1, the disk-error window and its counter, the divide window, and the exit
// codes with their statuses.
#include "frame/handlers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/exit_path.h"
#include "frame/startup.h"
#include "pc/machine.h"
#include "windows/fixture.h"
#include "windows/record_access.h"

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

void later_enter() {
  testwin::later_key(0x0D, 0x1C);
}

// The page as the user sees it while a window waits, then a key.
std::string g_page;
void later_capture_and_key(uint8_t ch, uint8_t scan) {
  testwin::later([=] {
    g_page = testwin::page_text();
    pc::keyboard::push(ch, scan);
  });
}

// The location string of the newest record taken, read while its window waits.
std::string g_location;
void later_note_location_and_enter() {
  testwin::later([] {
    for (int i = windows::kWindowStack - 1; i >= 0; --i) {
      if (windows::WINS[i].allocated) {
        g_location = windows::location(windows::WINS[i]);
        break;
      }
    }
    pc::keyboard::push(0x0D, 0x1C);
  });
}

TEST_F(Handlers, DiskErrorWindowOverAnOpenWindow) {
  int outer = windows::ini_wins("TEST::outer");
  windows::screen.boxstate.Left = 11;
  windows::screen.boxstate.Bottom = 17;
  later_capture_and_key(0x0D, 0x1C);
  EXPECT_EQ(pc::dos::CriticalAnswer::kFail, frame::criticalerror(notready(0)));
  std::string page = g_page;
  EXPECT_NE(std::string::npos, page.find("Disk Error Drive A")) << page;
  EXPECT_NE(std::string::npos, page.find("Reason : Not ready.")) << page;
  EXPECT_NE(std::string::npos, page.find("Exit Now")) << page;
  EXPECT_EQ(1, frame::handlers.diskerrorcount);
  EXPECT_EQ(3, memory::VM.forcedserver);         // conventional memory only from now on
  EXPECT_EQ(11, windows::screen.boxstate.Left);  // the interrupted window's frame values
  EXPECT_EQ(17, windows::screen.boxstate.Bottom);
  EXPECT_EQ(1, open_records());
  windows::free_wins(outer);
}

TEST_F(Handlers, TheTenthReportedErrorResetsTheCounter) {
  int outer = windows::ini_wins("TEST::outer");
  for (int i = 1; i <= 11; ++i) {
    later_note_location_and_enter();
    pc::dos::CriticalError e = notready(0);
    e.code = uint8_t(0x10 | 8);  // only the low four bits pick the text
    frame::criticalerror(e);
    EXPECT_EQ(i == 10 ? 0 : i % 10, frame::handlers.diskerrorcount) << i;
    EXPECT_EQ(i == 10 ? "INTRPTS::handler-'TEST REQ:LOW'>10" : "INTRPTS::handler-'TEST REQ:LOW'<10",
              g_location)
        << i;
  }
  later_capture_and_key(0x0D, 0x1C);
  frame::criticalerror(notready(0));
  EXPECT_NE(std::string::npos, g_page.find("Reason : Not ready.")) << g_page;
  windows::free_wins(outer);
}

TEST_F(Handlers, DivideWindowShowsTheRegisters) {
  frame::FaultRegisters r;
  r.bp = 0x1111;
  r.ax = 0x00AB;
  r.ip = 0x1234;
  r.cs = 0x0F00;
  r.flags = 0x0246;
  frame::ControlSettings.debuglevel = 1;
  later_capture_and_key(0, 0x4D);  // Right: "Continue"
  later_enter();
  frame::zero_divide(r);  // debug level 1 may go on
  std::string page = g_page;
  EXPECT_NE(std::string::npos, page.find("Debug-1 Override..>>Fatal Error<<")) << page;
  EXPECT_NE(std::string::npos, page.find("BP : 1111  DI : 0000")) << page;
  EXPECT_NE(std::string::npos, page.find("AX : 00AB  IP : 1234")) << page;
  EXPECT_NE(std::string::npos, page.find("CS : 0F00  FLG: 0246")) << page;
  EXPECT_EQ(1, frame::handlers.silentdiskerror);
  EXPECT_EQ(0, open_records());

  frame::ControlSettings.debuglevel = 0;
  EXPECT_EXIT(
      {
        later_enter();
        frame::zero_divide(r);
        std::exit(99);
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(Handlers, CloseWithResumeReturnsAndOkEnds) {
  later_capture_and_key(0, 0x4D);  // Right: "Resume"
  later_enter();
  frame::cleanexit(frame::kExitUser);
  EXPECT_EQ(3, windows::helptopic);
  EXPECT_EQ(0, open_records());
  EXPECT_NE(std::string::npos, g_page.find("This will close DREXA")) << g_page;
  EXPECT_EXIT(
      {
        later_enter();
        frame::cleanexit(frame::kExitUser);
        std::exit(99);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        later_enter();
        frame::cleanexit(frame::kExitNormal);
        std::exit(99);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Handlers, ConsoleFatalEndsLeaveTheScreenAndOthersPutTheUsersBack) {
  // Code 5 (and 4): the message just printed stays on the screen.
  EXPECT_EXIT(
      {
        windows::plotxy(0, 3, 0x0F, "Fatal Error : something to read");
        pc::add_exit_hook([] { testwin::dump_and_exit(5); });
        frame::cleanexit(frame::kExitConsole);
      },
      ::testing::ExitedWithCode(5), "Fatal Error : something to read");
  // Code 2: the user's screen (grey dots) comes back over the program's window.
  EXPECT_EXIT(
      {
        int w = windows::ini_wins("TEST::drawn");
        windows::WINS[w].noscan = 1;
        windows::win(w, nullptr, 0x9F, 1, "Drawn", "program window\x7f");
        windows::free_wins(w);
        pc::add_exit_hook([] {
          std::string page = testwin::page_text();
          std::fputs(page.find("program window") == std::string::npos ? "user screen back"
                                                                      : "window still there",
                     stderr);
          std::fflush(stderr);
          _exit(2);
        });
        frame::cleanexit(frame::kExitFatal);
      },
      ::testing::ExitedWithCode(2), "user screen back");
}

}  // namespace
