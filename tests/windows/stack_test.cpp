// The windows stack: taking and releasing records, defaults, and the limits.
#include <cstring>

#include "windows/fixture.h"

namespace {

using namespace testwin;
using windows::WINS;

// Exercises the life of a window record: ini_wins takes one and fills in defaults, win draws on
// it, winscan may wait for a choice, and free_wins gives it back with its memory. Records are
// addressed by index in WINS, and the shared counters in W follow the calls. Misuse is covered
// too: releasing twice or drawing on a free record warns and carries on, while asking for one
// record too many ends the program.
class Stack : public WindowTest {};

// The lowest free index is handed out, so after record 0 is released the next call gets 0 although
// 1 is still in use. The reused record must show the new location, not the old one.
TEST_F(Stack, RecordsComeInIndexOrderAndAreReused) {
  int a = windows::ini_wins("TEST::a");
  int b = windows::ini_wins("TEST::b");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  windows::free_wins(a);
  EXPECT_EQ(WINS[a].allocated, 0);
  EXPECT_EQ(windows::ini_wins("TEST::c"), a);
  EXPECT_STREQ(windows::location(WINS[a]), "TEST::c");
  EXPECT_STREQ(windows::text(WINS[a].module), "TEST::c");
}

TEST_F(Stack, DefaultsOfANewRecord) {
  int w = windows::ini_wins("TEST::defaults");
  const auto& r = WINS[w];
  EXPECT_EQ(r.allocated, 1);
  EXPECT_EQ(r.ntones, 3);
  EXPECT_EQ(windows::get16(r.tones, 0), 400);
  EXPECT_EQ(windows::get16(r.tones, 1), 800);
  EXPECT_EQ(windows::get16(r.tones, 2), 1200);
  EXPECT_EQ(windows::get16(r.delays, 2), 100);
  EXPECT_EQ(r.centretitle, 1);
  EXPECT_EQ(r.shadow, 1);
  EXPECT_EQ(r.useflash, 1);
  EXPECT_GE(r.flashmemory, 1);
  EXPECT_NE(r.AWINHANDLE, 0);
  EXPECT_NE(r.BWINHANDLE, 0);
  EXPECT_EQ(r.EWINHANDLE, 0);
  EXPECT_GT(r.bytesalloc, 7000u);
  EXPECT_EQ(r.bytesused, r.bytesalloc);
  EXPECT_EQ(windows::nodesizetest(w, 0, "test", "TEST::defaults"), 0);
}

// One ini_wins raises both Alloc and set, and free_wins raises Freed. Differences are compared, so
// earlier calls do not matter.
TEST_F(Stack, CountersFollowTheCalls) {
  uint16_t alloc = windows::W.Alloc, freed = windows::W.Freed, set = windows::W.set;
  int w = windows::ini_wins("TEST::count");
  windows::resetwin(w);  // not counted
  windows::free_wins(w);
  EXPECT_EQ(windows::W.Alloc, alloc + 1);
  EXPECT_EQ(windows::W.Freed, freed + 1);
  EXPECT_EQ(windows::W.set, set + 1);
}

TEST_F(Stack, EmptyLocationLeavesCommentZero) {
  int w = windows::ini_wins("");
  const uint8_t* p = windows::wm::bytes(WINS[w].COMMENT);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < windows::kLocationBytes; ++i) EXPECT_EQ(p[i], 0) << i;
}

// Without a flash page the record holds -1 and useflash is off, so win has to draw without one and
// free_wins has to release a record that lacks it.
TEST_F(Stack, OptimizeMemoryTakesNoFlashPage) {
  frame::ControlSettings.OPTIMIZEMEMORY = 1;
  int w = windows::ini_wins("TEST::mem");
  EXPECT_EQ(WINS[w].flashmemory, -1);
  EXPECT_EQ(WINS[w].useflash, 0);
  windows::win(w, nullptr, 0x1F, 0, nullptr, "Hello\x7f");  // drawn straight to the screen
  EXPECT_EQ(row_text(37, 12, 5), "Hello");
  windows::free_wins(w);
  EXPECT_EQ(WINS[w].allocated, 0);
}

TEST_F(Stack, ReleasingAFreeRecordOnlyWarns) {
  int w = windows::ini_wins("TEST::twice");
  windows::free_wins(w);
  uint16_t freed = windows::W.Freed;
  // The warning waits for a key, so one must be queued before the second release.
  key(' ', 0x39);
  windows::free_wins(w);
  EXPECT_EQ(windows::W.Freed, freed);
  std::string page = page_text();
  EXPECT_NE(page.find("Internal Warning"), std::string::npos);
  EXPECT_NE(page.find("affect the program preformance."), std::string::npos);
  EXPECT_NE(page.find("Press any key to continue..."), std::string::npos);
}

// Buttons and an inline word code are used so that the memory taken for them counts as well. The
// total is read before ini_wins, and any block left behind would make it smaller at the end.
TEST_F(Stack, ReleasingGivesTheMemoryBack) {
  int32_t before = memory::totalfree();
  int w = windows::ini_wins("TEST::memory");
  // Keeps win from scanning at once, which lets the test queue Alt+N and run the loop itself.
  windows::WINS[w].noscan = 1;
  windows::win(w, " Yes\x7f@01 No \x7f@01", 0x1F, 1, nullptr, "A`4f b\x7f");
  alt('N');
  windows::winscan(w);
  windows::free_wins(w);
  EXPECT_EQ(memory::totalfree(), before);
}

// Record 7 was not taken, so win warns, takes a record of its own and returns that index, here 0.
// Callers must go on with the returned index rather than the one they passed.
TEST_F(Stack, AWindowOnAFreeRecordTakesATemporaryOne) {
  key(' ', 0x39);
  int w = windows::win(7, nullptr, 0x1F, 0, nullptr, "Hello\x7f");
  EXPECT_EQ(w, 0);
  EXPECT_STREQ(windows::location(WINS[w]), "WINDOWS::UAM_ERROR_TEMP");
  EXPECT_EQ(WINS[w].choice, 1);
}

// Ten calls fill indexes 0 to 9. The message names the module of the call that failed, not of
// those holding the records.
TEST_F(Stack, EleventhRecordEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto go = [] {
    windows::set_exit_path(dump_and_exit);
    for (int i = 0; i < 10; ++i) windows::ini_wins("TEST::full");
    key(' ', 0x39);
    windows::ini_wins("TEST::eleventh");
  };
  EXPECT_EXIT(
      go(), ::testing::ExitedWithCode(5),
      "Fatal Error : The windows stack is full\\.\nPre_error ini_wins, Module : TEST::eleventh");
}

}  // namespace
