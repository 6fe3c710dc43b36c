// The text page, the BIOS data area and the console writer.
#include "pc/video/video.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/speaker.h"
#include "pc/video/page_watch.h"

namespace {

using pc::FarPtr;

// Checks the emulated text screen through two views that must agree: the answers of the video
// calls and the BIOS data area at segment 40h, read by bda8 and bda16. The page is a run of cells,
// row after row, each a character byte followed by an attribute byte. Tests change it directly or
// through mode sets, scrolls and the console writer, then read it back with row_text and attr_at.
// Each test starts from a fresh boot of the default machine, and boots again when it needs another
// adapter or a clean page.
uint8_t bda8(uint16_t off) {
  return pc::mem::peek8(FarPtr{0x40, off});
}
uint16_t bda16(uint16_t off) {
  return pc::mem::peek16(FarPtr{0x40, off});
}

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override { boot(pc::MachineConfig{}); }
  // The order matters: memory is reset before the video, which has to leave the data area filled
  // in, as some tests read it straight after a boot. Detaching the sink makes sure that console
  // text reaches the page.
  void boot(const pc::MachineConfig& m) {
    pc::set_machine(m);
    pc::mem::reset();
    pc::speaker::reset();
    pc::video::set_console_sink(nullptr);
    pc::video::reset();
  }
  // The characters of one row as a string.
  std::string row_text(int row) {
    // The page is asked for on each call instead of being kept, since a mode set can change its
    // size and the number of columns.
    auto page = pc::video::page_bytes();
    std::string s;
    for (int x = 0; x < pc::video::cols(); ++x) s += char(page[(row * pc::video::cols() + x) * 2]);
    return s;
  }
  uint8_t attr_at(int col, int row) {
    // Column 15 of row 5 is cell 415, so its attribute is byte 831.
    return pc::video::page_bytes()[(row * pc::video::cols() + col) * 2 + 1];
  }
};

TEST_F(VideoTest, ModeSizesAndDataArea) {
  struct Case {
    uint16_t mode;
    uint8_t adapter;
    std::vector<uint16_t> vesa;
    // When a mode is refused, the values after this one describe the mode left from the boot: 03h
    // on a colour adapter, 07h on an MDA.
    bool ok;
    int cols, rows;
    // The bytes of the cells rounded up to a multiple of 256: 80 x 25 x 2 is 4000 and gives 4096,
    // 132 x 43 x 2 is 11352 and gives 11520.
    uint16_t page_size;
    uint8_t mode_byte;
    uint16_t crtc;
    uint16_t segment;
    uint8_t char_height;
  };
  const Case cases[] = {
      {0x03, 4, {}, true, 80, 25, 4096, 0x03, 0x3D4, 0xB800, 16},
      {0x07, 4, {}, true, 80, 25, 4096, 0x07, 0x3B4, 0xB000, 16},
      {0x07, 0, {}, true, 80, 25, 4096, 0x07, 0x3B4, 0xB000, 14},
      {0x03, 0, {}, false, 80, 25, 4096, 0x07, 0x3B4, 0xB000, 14},  // an MDA has no colour
      {0x01, 4, {}, true, 40, 25, 2048, 0x01, 0x3D4, 0xB800, 16},
      {0x03, 3, {}, true, 80, 25, 4096, 0x03, 0x3D4, 0xB800, 14},
      {0x108, 4, {0x108}, false, 80, 25, 4096, 0x03, 0x3D4, 0xB800, 16},  // no VESA BIOS
      {0x108, 5, {0x109}, false, 80, 25, 4096, 0x03, 0x3D4, 0xB800, 16},  // not in its list
      {0x108, 5, {0x108, 0x109, 0x10A}, true, 80, 60, 9728, 0x26, 0x3D4, 0xB800, 8},
      {0x109, 5, {0x108, 0x109, 0x10A}, true, 132, 25, 6656, 0x55, 0x3D4, 0xB800, 16},
      {0x10A, 5, {0x108, 0x109, 0x10A}, true, 132, 43, 11520, 0x54, 0x3D4, 0xB800, 8},
      {0x33, 4, {}, false, 80, 25, 4096, 0x03, 0x3D4, 0xB800, 16},  // no such mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << std::hex << c.mode << " adapter " << int(c.adapter));
    pc::MachineConfig m;
    m.adapter = c.adapter;
    m.vesa_modes = c.vesa;
    boot(m);
    EXPECT_EQ(pc::video::set_mode(c.mode), c.ok);
    EXPECT_EQ(pc::video::cols(), c.cols);
    EXPECT_EQ(bda16(0x4A), c.cols);
    EXPECT_EQ(pc::video::rows(), c.rows);
    // The data area holds the number of the last row, not the count of rows.
    EXPECT_EQ(bda8(0x84), c.rows - 1);
    EXPECT_EQ(pc::video::page_size(), c.page_size);
    EXPECT_EQ(bda16(0x4C), c.page_size);
    EXPECT_EQ(bda8(0x49), c.mode_byte);
    // The mode byte has no room for a VESA number, so after mode 108h this answers 26h; vesa_mode
    // below gives the full number.
    EXPECT_EQ(pc::video::get_mode(), c.mode_byte);
    EXPECT_EQ(bda16(0x63), c.crtc);
    EXPECT_EQ(pc::video::segment(), c.segment);
    // The page in view starts at offset 0 and is page 0, also when the mode was refused.
    EXPECT_EQ(bda16(0x4E), 0);
    EXPECT_EQ(bda8(0x62), 0);
    EXPECT_EQ(bda8(0x85), c.char_height);
    EXPECT_EQ(pc::video::vesa_mode(), c.ok && c.mode >= 0x100 ? c.mode : 0);
    EXPECT_GE(pc::video::page_size(), c.cols * c.rows * 2);
    EXPECT_EQ(pc::video::page_bytes().size(), c.page_size);
  }
}

TEST_F(VideoTest, FontSequencesNeedTheirAdapter) {
  struct Case {
    uint8_t adapter;
    int rows;
    bool ok;
    uint16_t page_size;
    uint8_t char_height;
  };
  // The rows follow from scan lines and character height: 400 / 14 gives 28 and 400 / 8 gives 50,
  // which need a VGA, while 350 / 8 gives 43, which an EGA can show too.
  const Case cases[] = {
      {4, 28, true, 4608, 14}, {4, 50, true, 8192, 8}, {4, 43, true, 6912, 8},
      {3, 28, false, 4096, 0}, {3, 43, true, 6912, 8}, {2, 43, false, 4096, 0},
      {4, 30, false, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "adapter " << int(c.adapter) << " rows " << c.rows);
    pc::MachineConfig m;
    m.adapter = c.adapter;
    boot(m);
    EXPECT_EQ(pc::video::set_text_rows(c.rows), c.ok);
    // A refused count leaves the 25 rows of the boot.
    EXPECT_EQ(pc::video::rows(), c.ok ? c.rows : 25);
    EXPECT_EQ(pc::video::page_size(), c.page_size);
    // The height of 0 in the refused cases only fills the table and is not compared.
    if (c.ok) {
      EXPECT_EQ(bda8(0x85), c.char_height);
    }
  }
}

TEST_F(VideoTest, EgaInformationAndScanLines) {
  // 0089h bit 4 (400 lines) on a VGA; nothing there on an EGA (350 lines).
  EXPECT_EQ(bda8(0x89) & 0x10, 0x10);
  EXPECT_EQ(bda8(0x89) & 0x80, 0);
  EXPECT_EQ(bda8(0x87) & 0x02, 0);  // colour display
  pc::MachineConfig ega;
  ega.adapter = 3;
  boot(ega);
  EXPECT_EQ(bda8(0x89) & 0x10, 0);
  EXPECT_TRUE(pc::video::ega_present());
  EXPECT_FALSE(pc::video::vga_present());
}

TEST_F(VideoTest, AdapterAnswers) {
  struct Case {
    uint8_t adapter;
    bool ega, vga, vesa;
  };
  const Case cases[] = {{0, false, false, false}, {1, false, false, false},
                        {2, false, false, false}, {3, true, false, false},
                        {4, true, true, false},   {5, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.adapter));
    pc::MachineConfig m;
    m.adapter = c.adapter;
    // Every adapter is given a mode for its list, so an empty list below means that the adapter
    // hides it, not that none was configured.
    m.vesa_modes = {0x108};
    boot(m);
    EXPECT_EQ(pc::video::ega_present(), c.ega);
    EXPECT_EQ(pc::video::vga_present(), c.vga);
    EXPECT_EQ(pc::video::vesa_present(), c.vesa);
    EXPECT_EQ(pc::video::vesa_modes().size(), c.vesa ? 1u : 0u);
  }
}

TEST_F(VideoTest, ModeSetClearsUnlessAsked) {
  auto page = pc::video::page_bytes();
  page[0] = 'X';
  page[1] = 0x4F;
  pc::video::set_cursor(5, 6);
  // The page is fetched again after each mode set instead of going through the earlier view.
  ASSERT_TRUE(pc::video::set_mode(0x83));  // bit 7: keep the cells
  EXPECT_EQ(pc::video::page_bytes()[0], 'X');
  ASSERT_TRUE(pc::video::set_mode(0x03));
  EXPECT_EQ(pc::video::page_bytes()[0], ' ');
  EXPECT_EQ(pc::video::page_bytes()[1], 0x07);
  // Neither start value is a valid position, so the zeros below can only come from get_cursor.
  int col = -1, row = -1;
  pc::video::get_cursor(col, row);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 0);
}

TEST_F(VideoTest, BlinkAndIntensity) {
  EXPECT_TRUE(pc::video::blink_enabled());
  // Bit 5 of 0065h mirrors the blink setting and must change along with it.
  EXPECT_EQ(bda8(0x65) & 0x20, 0x20);
  pc::video::set_blink(false);
  EXPECT_FALSE(pc::video::blink_enabled());
  EXPECT_EQ(bda8(0x65) & 0x20, 0);
  pc::video::set_mode(3);  // a mode set brings blinking back, as on a PC
  EXPECT_TRUE(pc::video::blink_enabled());
  pc::MachineConfig cga;
  cga.adapter = 2;
  boot(cga);
  // The call has no effect on this adapter, so blinking stays on from the boot.
  pc::video::set_blink(false);  // the CGA has no 1003h
  EXPECT_TRUE(pc::video::blink_enabled());
}

TEST_F(VideoTest, CursorPositionAndShape) {
  pc::video::set_cursor(12, 7);
  // The word at 0050h holds the column in its low byte and the row in its high byte.
  EXPECT_EQ(bda8(0x50), 12);
  EXPECT_EQ(bda8(0x51), 7);
  EXPECT_TRUE(pc::video::cursor_visible());
  pc::video::set_cursor_shape(0x2607);
  EXPECT_FALSE(pc::video::cursor_visible());
  EXPECT_EQ(bda16(0x60), 0x2607);
  pc::video::set_cursor_shape(0x0607);
  EXPECT_TRUE(pc::video::cursor_visible());
}

TEST_F(VideoTest, ScrollWindowAndClear) {
  auto page = pc::video::page_bytes();
  // Each row gets its own letter, A for row 0 to Y for row 24, so a letter tells which row it came
  // from. Attributes are left alone.
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) page[(y * 80 + x) * 2] = uint8_t('A' + y);
  // The arguments are lines, fill attribute, left, top, right and bottom, with the edges included.
  // Columns 10 to 20 of rows 2 to 5 move up by one: D from row 3 lands on row 2, and row 5 is
  // filled with blanks.
  pc::video::scroll_up(1, 0x1F, 10, 2, 20, 5);
  EXPECT_EQ(row_text(2)[10], 'D');
  EXPECT_EQ(row_text(2)[9], 'C');  // outside the window
  EXPECT_EQ(row_text(2)[21], 'C');
  EXPECT_EQ(row_text(4)[20], 'F');
  EXPECT_EQ(row_text(5)[15], ' ');
  EXPECT_EQ(attr_at(15, 5), 0x1F);
  EXPECT_EQ(row_text(6)[15], 'G');
  // Rows 0 and 1 become blank and the old row 0 arrives on row 2.
  pc::video::scroll_down(2, 0x2F, 0, 0, 79, 24);
  EXPECT_EQ(row_text(0), std::string(80, ' '));
  EXPECT_EQ(row_text(2)[0], 'A');
  // A window bigger than the screen (132 x 50) is clipped: the whole page clears.
  pc::video::scroll_up(0, 0x0F, 0, 0, 131, 49);
  // A count of 0 lines clears the window instead of moving it.
  for (int y = 0; y < 25; ++y) EXPECT_EQ(row_text(y), std::string(80, ' ')) << y;
  EXPECT_EQ(attr_at(79, 24), 0x0F);
}

TEST_F(VideoTest, ConsoleWriterControlCharacters) {
  struct Case {
    const char* text;
    const char* row0;
    int col, row;
  };
  // The position is where the cursor ends. In the line feed case C is written at column 2 of row
  // 1, which leaves the cursor at column 3; the tab goes from column 1 to 8, and B moves it on to
  // 9.
  const Case cases[] = {
      {"AB\rC", "CB", 1, 0},       {"AB\bC", "AC", 2, 0},
      {"\bX", "X", 1, 0},           // backspace stops at the left edge
      {"AB\nC", "AB", 3, 1},        // line feed keeps the column
      {"A\tB", "A       B", 9, 0},  // tab to the next multiple of 8
      {"A\aB", "AB", 2, 0},         // the bell writes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Boots again for each case, so that each text starts at the top left of a blank page.
    SetUp();
    pc::video::tty_write(c.text);
    std::string r0 = row_text(0);
    EXPECT_EQ(r0.substr(0, std::string(c.row0).size()), c.row0);
    // The rest of the row must be blank, which catches a control character written as a cell.
    EXPECT_EQ(r0.substr(std::string(c.row0).size()),
              std::string(80 - std::string(c.row0).size(), ' '));
    int col = 0, row = 0;
    pc::video::get_cursor(col, row);
    EXPECT_EQ(col, c.col);
    EXPECT_EQ(row, c.row);
  }
  SetUp();
  pc::video::tty_write("\a");
  ASSERT_EQ(pc::speaker::history().size(), 1u);
  EXPECT_GT(pc::speaker::history()[0].frequency_hz, 0u);
}

TEST_F(VideoTest, ConsoleWriterWrapsAndScrolls) {
  // Set before the first write, as the cells written and the row scrolled in below must both carry
  // it.
  pc::video::set_text_attribute(0x1E);
  // The line feed after the 25th line is given on row 24, the last one, so it scrolls the page
  // once instead of moving the cursor down.
  for (int i = 0; i < 25; ++i)
    pc::video::tty_write((std::string("line ") + char('a' + i) + "\r\n").c_str());
  // 25 lines and a final line feed: the first line scrolled off, the last row is new.
  EXPECT_EQ(row_text(0).substr(0, 6), "line b");
  EXPECT_EQ(row_text(23).substr(0, 6), "line y");
  EXPECT_EQ(row_text(24), std::string(80, ' '));
  EXPECT_EQ(attr_at(0, 24), 0x1E);
  EXPECT_EQ(attr_at(0, 0), 0x1E);
  int col = 0, row = 0;
  pc::video::get_cursor(col, row);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(col, 0);
  // 81 characters wrap onto the next row.
  SetUp();
  // The last x lands in column 0 of row 1 and leaves the cursor at column 1.
  pc::video::tty_write(std::string(81, 'x').c_str());
  EXPECT_EQ(row_text(0), std::string(80, 'x'));
  EXPECT_EQ(row_text(1)[0], 'x');
  pc::video::get_cursor(col, row);
  EXPECT_EQ(col, 1);
  EXPECT_EQ(row, 1);
}

// Global because the sink is a plain function and cannot carry state of its own. The boot does not
// clear it, so the test does.
std::string g_sunk;
void sink(const char* bytes, std::size_t n) {
  g_sunk.append(bytes, n);
}

TEST_F(VideoTest, ConsoleSinkTakesOutputInsteadOfThePage) {
  g_sunk.clear();
  pc::video::set_console_sink(sink);
  pc::video::tty_write("Testing system parameters...\r");
  // Detached before the checks, so that the page gets later output again.
  pc::video::set_console_sink(nullptr);
  EXPECT_EQ(g_sunk, "Testing system parameters...\r");
  EXPECT_EQ(row_text(0), std::string(80, ' '));
}

TEST_F(VideoTest, PageWatchReportsChangedRows) {
  pc::video::PageWatch watch;
  EXPECT_TRUE(watch.collect());  // everything is new at first
  EXPECT_EQ(watch.rows().size(), 25u);
  // commit makes the present page the state that later calls compare with. Without it the next
  // collect would still report the first 25 rows.
  watch.commit();
  EXPECT_FALSE(watch.collect());
  auto page = pc::video::page_bytes();
  page[(3 * 80 + 5) * 2 + 1] = 0x4F;  // an attribute alone counts
  // One changed byte is enough to report a row: this is byte 2720, the first character of row 17.
  // The rows come back in rising order.
  page[(17 * 80) * 2] = 'Q';
  ASSERT_TRUE(watch.collect());
  EXPECT_EQ(watch.rows(), (std::vector<int>{3, 17}));
  EXPECT_TRUE(watch.cell_changed(5, 3));
  // A neighbour in the same row stays unchanged: the row list is by row, but this check is by
  // cell.
  EXPECT_FALSE(watch.cell_changed(6, 3));
  watch.commit();
  EXPECT_FALSE(watch.collect());
  // A new page size makes the committed state useless, so all 50 rows count as changed, not just
  // the added ones.
  ASSERT_TRUE(pc::video::set_text_rows(50));
  EXPECT_TRUE(watch.collect());
  EXPECT_EQ(watch.rows().size(), 50u);
}

}  // namespace
