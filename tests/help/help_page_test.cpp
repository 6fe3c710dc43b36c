// help(topic) in the process: the page of each topic, the screen put back and
// every handle and record given back; the image served from virtual memory
// once loaded; the marker, integrity and unusable-page windows; F1 on a page;
// and the check that keeps an unshowable page from ending the program.
#include <sstream>

#include "help/help_fixture.h"

namespace {

using helptest::kEnter;
using helptest::kF1;
using helptest::kRight;

// Calls help(topic) inside the test process against help files built for the purpose, good and
// damaged. A test writes the file, queues the keys with answer() and then uses call(), which also
// checks that screen, heap and window records are as before. The keys must be queued first,
// because help() returns only after its windows are answered. Each queued group stores the screen
// in seen before its first key, and the checks read it there. A loaded image stays in use until
// reset_help(), so a new file has no effect before that unless the last load failed.
class Help : public helptest::HelpMachine {
 protected:
  // The base class comes first, as it sets up the machine and the directories. The pages are built
  // anew for each test, so changes do not carry over.
  void SetUp() override {
    HelpMachine::SetUp();
    pages = helptest::source_pages();
  }
  // Works on a copy, so pages stays good. The image is built after the change, which lets it pass
  // the integrity test and fail only on the page itself.
  std::vector<uint8_t> image_with(int topic, const std::string& text) {
    auto p = pages;
    p[size_t(topic)] = text;
    return mkhelp::build_image(p);
  }
  // Runs one help call and checks that everything is as before it.
  void call(uint8_t topic) {
    std::string before = testwin::page_text();
    int32_t heap = memory::totalfree();
    help::help(topic);
    EXPECT_EQ(testwin::page_text(), before) << "the screen was not put back";
    EXPECT_EQ(memory::totalfree(), heap) << "a far-heap block was kept";
    EXPECT_EQ(windows::helpactive, 0);
    EXPECT_EQ(open_records(), 0);
  }
  // Virtual memory slots in use.
  int vm_slots() {
    // A slot is in use when its XMS handle or disk mark is not 0xFFFF, or its low-memory block is
    // not null. Slots are numbered from 1. The tests compare the count before and after a call and
    // do not rely on its absolute value.
    int n = 0;
    for (int s = 1; s <= memory::kVmLastSlot; ++s) {
      n += memory::VM.xms.xmshandle[s] != 0xFFFF ? 1 : 0;
      n += memory::VM.disk.mark[s] != 0xFFFF ? 1 : 0;
      n += !memory::VM.low.block[s].null() ? 1 : 0;
    }
    return n;
  }
  std::array<std::string, mkhelp::kTopics> pages;
};

TEST_F(Help, EveryTopicShowsItsPage) {
  write_pages();
  // Topics 7, 11 and 62 show the same heading; source_pages() puts the generic page in for a topic
  // that has no file of its own.
  struct Case {
    uint8_t topic;
    const char* text;
  } cases[] = {
      {0, "The Main Screen"},
      {1, "Selecting a Drive"},
      {2, "Analyze"},
      {3, "Resume goes back"},
      {4, "About DREXA"},
      {5, "Disk Information"},
      {6, "Partition Chain"},
      {7, "Using DREXA"},
      {8, "Drive Cannot Be Read"},
      {9, "Directory Report"},
      {10, "File Error"},
      {11, "Using DREXA"},
      {62, "Using DREXA"},
      {63, "Additional Selections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.topic));
    // Without this, index 0 would still be the screen of the first case.
    seen.clear();
    answer({{kEnter}});
    call(c.topic);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(saw(0, c.text)) << seen[0];
    EXPECT_TRUE(saw(0, " Help ")) << seen[0];
    EXPECT_TRUE(saw(0, "Back"));
    EXPECT_FALSE(saw(0, "F1-Help"));
  }
  EXPECT_EQ(help::helpstate.helploaded, 1);
  // The page window: black on bright cyan.
  int rows = 0;
  // Goes over all 80 by 25 cells and counts those in the page's colours, so even one cell left
  // behind fails the test.
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) rows += testwin::cell(x, y).attr == 0xB0 ? 1 : 0;
  EXPECT_EQ(rows, 0) << "the page is gone after Back";
}

TEST_F(Help, TheImageIsServedFromVirtualMemory) {
  write_pages();
  int slots = vm_slots();
  answer({{kEnter}});
  call(0);
  EXPECT_EQ(help::helpstate.helploaded, 1);
  EXPECT_NE(help::helpstate.helphandle, 0);
  EXPECT_EQ(vm_slots(), slots + 1) << "only the image stays in virtual memory";
  // With the file gone, the next call can only succeed from the image already in virtual memory.
  std::remove(hostpath("DREXA.HLP").c_str());
  seen.clear();
  answer({{kEnter}});
  call(9);
  EXPECT_TRUE(saw(0, "Directory Report"));
  EXPECT_EQ(vm_slots(), slots + 1);
  // The handle is made secure when the settings ask for it.
  help::reset_help();
  // Has to be set before the call that loads the image. reset_help() has dropped the earlier
  // image, and the file is written again because it was removed above.
  frame::ControlSettings.SECURITY = 1;
  write_pages();
  answer({{kEnter}});
  call(0);
  EXPECT_EQ(memory::VM.issecure(help::helpstate.helphandle), 1);
}

TEST_F(Help, VersionMarker) {
  // Only the marker is changed. It is stored low byte first, so 43h followed by 21h is reported as
  // 2143.
  auto image = mkhelp::build_image(pages);
  image[0] = 0x43;  // 2143h
  image[1] = 0x21;
  write_image(image);
  answer({{kEnter}});
  call(0);
  EXPECT_TRUE(saw(0, "The help system header failed"));
  EXPECT_TRUE(saw(0, "ID as recorded : 2143"));
  EXPECT_TRUE(saw(0, frame::paths.helppath));
  EXPECT_EQ(help::helpstate.helploaded, 0);

  // The whole window, row by row inside its frame, from the title down to the
  // button: an empty line follows each of the two highlighted lines.
  std::vector<std::string> rows;
  std::istringstream in(seen[0]);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  std::size_t top = 0;
  while (top < rows.size() && rows[top].find(" Error ") == std::string::npos) ++top;
  ASSERT_LT(top, rows.size()) << seen[0];
  // These are the upper corners of the frame in the PC character set. Their columns mark the
  // inside of the window for all the rows below.
  const std::size_t left = rows[top].find('\xDA'), right = rows[top].find('\xBF');
  ASSERT_NE(left, std::string::npos);
  ASSERT_NE(right, std::string::npos);
  const std::string path = frame::paths.helppath;
  const std::vector<std::string> expected = {
      "",
      "The help system header failed",
      "the version marker ID test.",
      "ID as recorded : 2143",
      "",
      "Help system path : " + path,
      "",
      "There may be a problem within the help",
      "system header.",
      "",
      "Ok    \xDC",
      std::string(10, '\xDF'),  // the button's shadow
  };
  std::vector<std::string> body;
  // Starts under the title row and takes no more rows than expected has, so a window that is too
  // short runs into its bottom edge and fails the side checks.
  for (std::size_t y = top + 1; y < rows.size() && body.size() < expected.size(); ++y) {
    ASSERT_GT(rows[y].size(), right) << seen[0];
    EXPECT_EQ(rows[y][left], '\xB3') << "row " << y;
    EXPECT_EQ(rows[y][right], '\xB3') << "row " << y;
    // Spaces at both ends are cut off, so the centring of a line does not matter. A row of spaces
    // only becomes an empty string.
    std::string inner = rows[y].substr(left + 1, right - left - 1);
    std::size_t a = inner.find_first_not_of(' '), b = inner.find_last_not_of(' ');
    body.push_back(a == std::string::npos ? "" : inner.substr(a, b - a + 1));
  }
  EXPECT_EQ(body, expected) << seen[0];
  // With 12 expected rows the bottom edge must be at top + 13; an extra row in the window would
  // put a side character there instead of the corners.
  const std::size_t bottom = top + 1 + expected.size();
  ASSERT_LT(bottom, rows.size());
  EXPECT_EQ(rows[bottom][left], '\xC0') << seen[0];
  EXPECT_EQ(rows[bottom][right], '\xD9') << seen[0];
}

TEST_F(Help, IntegrityOfTheRecords) {
  auto image = mkhelp::build_image(pages);
  // XOR with a value other than zero always changes the byte. The records stay good, which is why
  // Continue can still show the page further down.
  image[help::kHelpChecksumOffset] ^= 0x11;
  write_image(image);
  answer({{kEnter}});  // Cancel
  call(0);
  EXPECT_TRUE(saw(0, "the integrity test. The program"));
  char original[40];
  std::snprintf(original, sizeof original, "Original : %04X",
                unsigned(image[206] | (image[207] << 8)));
  EXPECT_TRUE(saw(0, original));
  EXPECT_EQ(seen.size(), 1u) << "Cancel shows no page";
  EXPECT_EQ(help::helpstate.helploaded, 0);

  seen.clear();
  // Cancel left nothing loaded, so the file is read again and the same question returns. Key right
  // moves from Cancel to Continue, and the second group closes the page.
  answer({{kRight, kEnter}, {kEnter}});  // Continue, then the page
  call(0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(saw(1, "The Main Screen"));
  EXPECT_EQ(help::helpstate.helploaded, 1);

  // A recorded length past the records fails the test instead of reading on.
  help::reset_help();
  // The image is built afresh so that the recorded length, now FFFFh or 65,535, is the only thing
  // wrong with it.
  image = mkhelp::build_image(pages);
  image[help::kHelpLengthOffset] = 0xFF;
  image[help::kHelpLengthOffset + 1] = 0xFF;
  write_image(image);
  seen.clear();
  answer({{kEnter}});
  call(0);
  EXPECT_TRUE(saw(0, "the integrity test. The program"));
}

TEST_F(Help, APageWithoutALineDelimiter) {
  // A line must end in the byte 7Fh, and this text has none.
  write_image(image_with(5, "No delimiter here"));
  answer({{kEnter}});
  call(5);
  EXPECT_TRUE(saw(0, "Unable to interpret help message as built."));
  EXPECT_EQ(help::helpstate.helploaded, 0) << "the next call reads the file again";
  // The file is read again: now it is gone.
  std::remove(hostpath("DREXA.HLP").c_str());
  seen.clear();
  answer({{kEnter}});
  call(0);
  EXPECT_TRUE(saw(0, "Unable to open help system file for reading."));
  // With debug level 5 the raw text is shown.
  frame::ControlSettings.debuglevel = 5;
  // No reset is needed, since the failed open left nothing loaded. The percent sign checks that
  // the raw text is shown as it is and not taken as a format string.
  write_image(image_with(5, "Raw 100% text"));
  seen.clear();
  answer({{kEnter}});
  call(5);
  EXPECT_TRUE(saw(0, "Help (Error In help system,DBG-5)"));
  EXPECT_TRUE(saw(0, "Raw 100% text"));
}

TEST_F(Help, PagesThatNoWindowCanHold) {
  std::string tall;
  // Eighteen lines are one more than a page may have, and the 74 characters of the next text are
  // one more than a line may have.
  for (int i = 0; i < 18; ++i) tall += "line\x7f";
  std::string wide = std::string(74, 'w') + "\x7f";
  std::string empty;
  std::string bad_word = "two  spaces`4e\x7f";
  for (const std::string& text : {tall, wide, empty, bad_word}) {
    help::reset_help();
    write_image(image_with(2, text));
    seen.clear();
    answer({{kEnter}});
    call(2);
    EXPECT_TRUE(saw(0, "Unable to interpret help message as built."));
  }
  // A text that fills its whole record (no NUL) is cut, never read past.
  help::reset_help();
  // Fills the text field to its last byte, leaving no room for the ending NUL.
  std::string full(help::kHelpTextBytes, 'x');
  auto image = mkhelp::build_image(pages);
  // Skips 63 whole records to reach the one for topic 63, then goes on to its text field. The
  // topic called below must match this number.
  uint32_t at = help::kHelpRecordsOffset + help::kHelpRecordBytes * 63 + help::kHelpTextOffset;
  std::copy(full.begin(), full.end(), image.begin() + at);
  // The sum covers everything from the first record to the end of the image. It has to be worked
  // out again after the copy, or the integrity window would come up instead of the one tested
  // here.
  uint16_t sum = mkhelp::crc16(image.data() + help::kHelpRecordsOffset,
                               help::kHelpImageBytes - help::kHelpRecordsOffset);
  image[help::kHelpChecksumOffset] = uint8_t(sum);
  image[help::kHelpChecksumOffset + 1] = uint8_t(sum >> 8);
  write_image(image);
  seen.clear();
  answer({{kEnter}});
  call(63);
  EXPECT_TRUE(saw(0, "Unable to interpret help message as built."));
}

TEST_F(Help, PageUsable) {
  // The pairs mark the limits: 73 characters fit and 74 do not, counted for each line, as the
  // lines of 69 and 68 show. @B1 is accepted, @G1 and a bare @B are not. A backtick needs exactly
  // two characters after it in its word, and a line with such a code may not begin or end with a
  // space.
  struct Case {
    std::string text;
    bool usable;
  } cases[] = {
      {"Hello\x7f", true},
      {"Hello", false},
      {"", false},
      {"Heading\x7f@B1text\x7f", true},
      {"Bad code\x7f@G1", false},
      {"Short code\x7f@B", false},
      {std::string(73, 'w') + "\x7f", true},
      {std::string(74, 'w') + "\x7f", false},
      {"a " + std::string(67, 'w') + "\x7f" + std::string(68, 'v') + "\x7f@B1", true},
      {"word`4e line\x7f", true},
      {"word`4 line\x7f", false},
      {"word`4e5 line\x7f", false},
      {" lead`4e\x7f", false},
      {"trail`4e \x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(help::pageusable(c.text.c_str()), c.usable) << c.text;
  std::string lines;
  for (int i = 0; i < 18; ++i) lines += "l\x7f";
  EXPECT_FALSE(help::pageusable(lines.c_str()));
  // Takes off the last two bytes, which are one whole line, so 17 lines pass where 18 failed.
  lines.resize(lines.size() - 2);
  EXPECT_TRUE(help::pageusable(lines.c_str()));
  // Every committed page fits.
  for (const auto& p : pages) EXPECT_TRUE(help::pageusable(p.c_str())) << p;
}

TEST_F(Help, F1OnAPageBeepsAndLeavesIt) {
  write_pages();
  seen.clear();
  // The first screen is kept before F1 is pressed and the second before Enter, so comparing them
  // shows what F1 did to the page.
  answer({{kF1}, {kEnter}});
  // Tones played earlier are left out by starting the search at this index.
  size_t tones = pc::speaker::history().size();
  call(0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(saw(1, "The Main Screen"));
  EXPECT_EQ(seen[0], seen[1]) << "the page is unchanged";
  auto h = pc::speaker::history();
  ASSERT_GT(h.size(), tones);
  bool beep = false;
  // Looks for a tone of 110 ms at about 400 Hz. The range of 399 to 401 allows for rounding of the
  // frequency.
  for (size_t i = tones; i < h.size(); ++i)
    beep =
        beep || (h[i].frequency_hz >= 399 && h[i].frequency_hz <= 401 && h[i].duration_ms == 110);
  EXPECT_TRUE(beep);
}

TEST_F(Help, TheProgramFileMustExist) {
  write_pages();
  // HelpMachine wrote this file in its SetUp. The help file itself is still there, so the refusal
  // comes from the missing program file alone.
  std::remove(hostpath("drexa").c_str());
  answer({{kEnter}});
  call(0);
  EXPECT_TRUE(saw(0, "Unable to access the help"));
  EXPECT_EQ(help::helpstate.helploaded, 0);
}

}  // namespace
