// The question window, the key-wait line, the progress bar and the tone.
#include <vector>

#include "windows/fixture.h"

namespace {

using namespace testwin;

class Prompts : public WindowTest {};

TEST_F(Prompts, QuestionAnswers) {
  struct Case {
    const char* name;
    std::vector<void (*)()> keys;  // typed one after the other while the window waits
    bool yes;
  } cases[] = {
      {"Enter on the default Yes", {[] { enter(); }}, true},
      {"Alt+Y", {[] { alt('Y'); }}, true},
      {"Alt+N", {[] { alt('N'); }}, false},
      {"Right then Enter", {[] { right(); }, [] { enter(); }}, false},
      {"Right then Esc", {[] { right(); }, [] { esc(); }}, false},
      // Leaving the question with Esc is No, even with Yes highlighted.
      {"Esc on the default Yes", {[] { esc(); }}, false},
      {"Right, Left back to Yes, then Esc",
       {[] { right(); }, [] { left(); }, [] { esc(); }},
       false},
      {"plain n does nothing, then Alt+N", {[] { key('n', 0x31); }, [] { alt('N'); }}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto k : c.keys) later(k);
    EXPECT_EQ(util::prompt_question("Ready?"), c.yes);
    EXPECT_TRUE(typeahead().events.empty());
    for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
  }
}

TEST_F(Prompts, QuestionWindowLooksAsSpecified) {
  // Drawn by prompt_question itself; the answer comes from a mouse click on No.
  start_mouse();
  // The buttons of "Query" / "Ready?": labels "Yes" and " No", tblen 14.
  // longestlen 14 -> halfx 9 -> Sizex 18, widened to 26; bpad 4.
  // left = 39 - 13 = 26, so No is at 26 + 8 + 7 = 41 on row by.
  int top = 12 - 6 / 2;
  int by = top + 6 - 2;
  click(43, by);
  EXPECT_FALSE(util::prompt_question("Ready?"));
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
}

TEST_F(Prompts, PresskeyWithoutAMouseWaitsForAKey) {
  key('x', 0x2D);
  util::presskey(0, 24, 0x0E, "return to previous window");
  std::string row = row_text(0, 24, 79);
  EXPECT_NE(row.find("Press any key to return to previous window . . ."), std::string::npos);
  EXPECT_EQ(row.find("mouse"), std::string::npos);
  EXPECT_EQ(windows::getkey(), 0);  // the key was consumed
  size_t at = row.find("Press");
  EXPECT_EQ(cell(int(at), 24).attr & 0x0F, 0x0E);
}

TEST_F(Prompts, PresskeyNamesTheMouseWhenThereIsOne) {
  start_mouse();
  frame::ControlSettings.GREENMODE = 1;
  key('x', 0x2D);
  util::presskey(0, 24, 0x0E, "continue");
  EXPECT_NE(row_text(0, 24, 79).find("Press any key or mouse button to continue . . ."),
            std::string::npos);
}

class Progress : public WindowTest {
 protected:
  void open() {
    util::percentageupdate(0, 1000, 1, "Rebuilding");
    for (const auto& r : windows::WINS)
      if (r.allocated) rec = &r;
    ASSERT_NE(rec, nullptr);
    left = rec->left;
    top = rec->top;
  }
  const windows::WindowRecord* rec = nullptr;
  int left = 0, top = 0;
};

TEST_F(Progress, OpenDrawsTrackTicksAndScale) {
  open();
  EXPECT_EQ(cell(left + 2, top + 2).ch, 0x19);  // the marker over the track's start
  EXPECT_EQ(cell(left + 2, top + 2).attr, 0x9E);
  EXPECT_EQ(cell(left + 3, top + 2).ch, 0xC4);
  EXPECT_EQ(cell(left + 3, top + 2).attr, 0x97);
  EXPECT_EQ(cell(left + 2, top + 3).ch, 0xC2);
  EXPECT_EQ(cell(left + 3, top + 3).ch, 0xF9);
  EXPECT_EQ(row_text(left + 2, top + 4, 50), "0%         25%         50%         75%        100%");
  EXPECT_EQ(cell(left + 2, top + 4).attr, 0x97);
}

TEST_F(Progress, HalfWayAndComplete) {
  open();
  double f = util::percentageupdate(500, 1000, 0, nullptr);
  EXPECT_DOUBLE_EQ(f, 0.5);
  EXPECT_EQ(row_text(left + 53, top + 2, 4), " 50%");
  EXPECT_EQ(cell(left + 2, top + 2).attr, 0x9F);       // filled part
  EXPECT_EQ(cell(left + 2 + 23, top + 2).attr, 0x9F);  // trunc(0.5 x 49) = 24 cells
  EXPECT_EQ(cell(left + 2 + 24, top + 2).ch, 0x19);    // the marker after them
  EXPECT_EQ(cell(left + 2 + 30, top + 2).attr, 0x97);
  EXPECT_EQ(cell(left + 13, top + 4).attr, 0x9E);  // 25% reached
  EXPECT_EQ(cell(left + 25, top + 4).attr, 0x9E);  // 50% reached
  EXPECT_EQ(cell(left + 37, top + 4).attr, 0x97);  // 75% not yet

  util::percentageupdate(1000, 1000, 0, nullptr);
  EXPECT_EQ(row_text(left + 53, top + 2, 4), "100%");
  for (int x = 0; x < 49; ++x) EXPECT_EQ(cell(left + 2 + x, top + 2).attr, 0x9F) << x;
  for (int c : {2, 13, 25, 37, 48}) EXPECT_EQ(cell(left + c, top + 4).attr, 0x9E) << c;

  // The same values again draw nothing.
  windows::plotxy(left + 53, top + 2, 0x9F, "zzzz");
  util::percentageupdate(1000, 1000, 0, nullptr);
  EXPECT_EQ(row_text(left + 53, top + 2, 4), "zzzz");
}

TEST_F(Progress, BeyondTheTotalChangesNothing) {
  open();
  std::string before = page_text();
  EXPECT_EQ(util::percentageupdate(1040, 1000, 0, nullptr), 0.0);
  EXPECT_EQ(page_text(), before);
}

TEST_F(Progress, CloseFillsTheTrackAndReleasesTheRecord) {
  open();
  util::percentageupdate(1000, 1000, 2, nullptr);
  EXPECT_EQ(cell(left + 50, top + 2).ch, 0x19);
  EXPECT_EQ(cell(left + 2, top + 2).attr, 0x9F);
  for (const auto& r : windows::WINS) EXPECT_EQ(r.allocated, 0);
  EXPECT_EQ(cell(left, top).ch, 0xDA);  // the window stays on the screen
}

TEST_F(Progress, OpensSixRowsBelowTheLastFrame) {
  windows::TextBoxP(10, 2, 30, 5, 0x1F);
  open();
  EXPECT_EQ(rec->midy, 11);  // centre row 5 + 6
}

TEST_F(Prompts, ToneSoundsForTheTimeGiven) {
  util::tone(1000, 500);
  auto h = pc::speaker::history();
  ASSERT_FALSE(h.empty());
  EXPECT_NEAR(double(h.back().frequency_hz), 1000.0, 2.0);
  EXPECT_EQ(h.back().duration_ms, 500u);
  EXPECT_FALSE(pc::speaker::sounding());
}

}  // namespace
