// Screen access: the range check of the writers, the attribute filters, page
// saves, frames and the colour helpers.
#include "windows/fixture.h"

namespace {

using namespace testwin;

// Checks the text-mode drawing routines by writing to the video page and reading cells back as
// character and attribute. Plain writes pass a range check and then the attribute filters taken
// from the control settings and the adapter class. Whole-page saves go through a memory handle,
// while frames and recolouring change cells in place. Several tests switch global settings first,
// and a change of BIOSVIDEO is followed by selectwriters. The failing writes run in a child
// process, because a refused plot ends the program.
class Screen : public WindowTest {};

// The limit is on x plus length, not on x alone: 75 + 5 = 80 equals cols and passes, and so does
// 80 + 0.
TEST_F(Screen, PlotEndingAtTheLastColumnIsAccepted) {
  windows::plotxy(75, 24, 0x1E, "abcde");  // x + length = cols
  EXPECT_EQ(row_text(75, 24, 5), "abcde");
  EXPECT_EQ(cell(79, 24).attr, 0x1E);
  windows::plotxy(80, 3, 0x1E, "");  // x = cols with nothing to write
}

// Each case breaks one bound: 76 + 5 = 81 is past 80, x = 81 fails even with an empty string, row
// 25 is past the last row 24, and x = -1 is left of the screen.
TEST_F(Screen, PlotOutsideTheScreenEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int x, y;
    const char* text;
  } cases[] = {{76, 0, "abcde"}, {81, 0, ""}, {0, 25, "a"}, {-1, 0, "a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    auto go = [&] {
      windows::set_exit_path(dump_and_exit);
      windows::clearscreen(0x07);
      // Queued before the plot because the error path asks a Y/N question and needs a key to
      // answer it.
      key('n', 0x31);
      windows::plotxy(c.x, c.y, 0x1F, c.text);
    };
    EXPECT_EXIT(go(), ::testing::ExitedWithCode(5),
                "Fatal Error : Video plotting out of range\\.\nRequested X : +[0-9]+  Y : +[0-9]+\n"
                "Requested XEND : [0-9]+\nAddress : [^\n]*\n\n"
                "Would you like the string plotted before exiting \\(Y/N\\): n");
  }
}

// Cells are written in sequence from column 78, so the third character falls on cell 80, which is
// column 0 of row 1.
TEST_F(Screen, DebugLevelNineWritesWithoutTheCheck) {
  frame::ControlSettings.debuglevel = 9;
  windows::plotxy(78, 0, 0x1F, "abc");  // wraps onto the next row, as on a PC
  EXPECT_EQ(row_text(78, 0, 2), "ab");
  EXPECT_EQ(cell(0, 1).ch, 'c');
}

// Starting from 9Fh, LB clears bit 7 (1Fh), LF clears bit 3 (97h) and both give 17h. Adapter class
// 2 clears bit 7 even with both settings off.
TEST_F(Screen, AttributeFilters) {
  struct Case {
    const char* name;
    uint8_t lb, lf, adapter;
    uint8_t expect;
  } cases[] = {
      {"none", 0, 0, 4, 0x9F}, {"+LB", 1, 0, 4, 0x1F},  {"+LF", 0, 1, 4, 0x97},
      {"CGA", 0, 0, 2, 0x1F},  {"both", 1, 1, 4, 0x17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame::ControlSettings.LOWINTENSITYBACKGROUND = c.lb;
    frame::ControlSettings.LOWINTENSITYFOREGROUND = c.lf;
    windows::screen.adapterclass = c.adapter;
    windows::plotxy(0, 0, 0x9F, "x");
    EXPECT_EQ(cell(0, 0).attr, c.expect);
  }
}

TEST_F(Screen, ConsoleWritersAlsoMeanOptimizeMemory) {
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    frame::ControlSettings.BIOSVIDEO = mode;
    // Cleared on each pass, so the 1 expected below can only come from selectwriters in this mode.
    frame::ControlSettings.OPTIMIZEMEMORY = 0;
    windows::selectwriters();
    EXPECT_EQ(frame::ControlSettings.OPTIMIZEMEMORY, 1);
    windows::plotxy(5, 7, 0x2E, "tty");
    EXPECT_EQ(row_text(5, 7, 3), "tty");
    EXPECT_EQ(cell(5, 7).attr, 0x2E);
    EXPECT_EQ(cell(7, 7).attr, 0x2E);
  }
  frame::ControlSettings.BIOSVIDEO = 0;
  windows::selectwriters();
}

TEST_F(Screen, PrintxyFormatsAndReadcellReadsBack) {
  windows::printxy(10, 5, 0x2F, "%u files, %s", 12u, "ok");
  EXPECT_EQ(row_text(10, 5, 12), "12 files, ok");
  windows::Cell c = windows::readcell(10, 5);
  EXPECT_EQ(c.ch, '1');
  EXPECT_EQ(c.attr, 0x2F);
}

// GETP copies the page into the handle and PUTP copies it back. The second PUTP also shows that
// restoring leaves the saved copy intact.
TEST_F(Screen, PageSaveAndRestore) {
  windows::plotxy(0, 0, 0x4E, "saved");
  memory::VmHandle h = memory::VM.allocate(windows::screen.videoinfo.pagesize);
  ASSERT_NE(h, 0);
  windows::GETP(h);
  windows::clearscreen(0x1F);
  EXPECT_EQ(cell(0, 0).ch, ' ');
  EXPECT_EQ(cell(79, 24).attr, 0x1F);
  windows::PUTP(h);
  EXPECT_EQ(row_text(0, 0, 5), "saved");
  EXPECT_EQ(cell(0, 0).attr, 0x4E);
  frame::ControlSettings.VIDEOCACHE = 1;  // through a far-heap page
  windows::clearscreen(0x07);
  windows::PUTP(h);
  EXPECT_EQ(row_text(0, 0, 5), "saved");
  memory::VM.release(h);
}

TEST_F(Screen, FrameStylesAndTheBoxState) {
  windows::setframestyle(2);
  windows::TextBoxP(10, 5, 20, 8, 0x1F);
  EXPECT_EQ(cell(10, 5).ch, 0xC9);
  EXPECT_EQ(cell(15, 5).ch, 0xCD);
  EXPECT_EQ(cell(20, 8).ch, 0xBC);
  EXPECT_EQ(cell(10, 6).ch, 0xBA);
  EXPECT_EQ(cell(15, 6).ch, ' ');
  const auto& b = windows::screen.boxstate;
  EXPECT_EQ(b.Left, 10);
  EXPECT_EQ(b.Bottom, 8);
  // Width is right minus left, 20 - 10 = 10, one less than the columns covered, and the centre is
  // 10 + 10 / 2 = 15.
  EXPECT_EQ(b.width, 10);
  EXPECT_EQ(b.centrex, 15);
  windows::setframestyle(3);
  windows::TextBoxP(0, 0, 4, 2, 0x1F);
  EXPECT_EQ(cell(0, 0).ch, 0xDE);
  EXPECT_EQ(cell(2, 2).ch, 0xDC);
}

TEST_F(Screen, RecolourKeepsCharactersAndForegrounds) {
  windows::plotxy(0, 3, 0x1E, "abc");
  // Both column bounds are included, so columns 0 and 1 change from 1Eh to 4Eh and column 2 keeps
  // 1Eh.
  windows::recolourrow(0, 1, 3, 0x4);
  EXPECT_EQ(cell(0, 3).attr, 0x4E);
  EXPECT_EQ(cell(1, 3).attr, 0x4E);
  EXPECT_EQ(cell(2, 3).attr, 0x1E);
  EXPECT_EQ(row_text(0, 3, 3), "abc");
}

TEST_F(Screen, RainbowLeavesTheScreenAsItWas) {
  windows::plotxy(10, 0, 0x1F, "DREXA");
  windows::rainbow(0, 79, 0, 2, 2);
  EXPECT_EQ(row_text(10, 0, 5), "DREXA");
  EXPECT_EQ(cell(10, 0).attr, 0x1F);
}

TEST_F(Screen, CentreOfTheScreen) {
  EXPECT_EQ(windows::screen.screencentrex, 39);
  EXPECT_EQ(windows::screen.screencentrey, 12);
  // Rows holds the index of the last row, 24 on a 25-line screen, whereas cols is a true count.
  EXPECT_EQ(windows::screen.videoinfo.rows, 24);
  EXPECT_EQ(windows::screen.videoinfo.cols, 80);
}

}  // namespace
