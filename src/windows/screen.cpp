// Screen access of the window system (WINDOWS1): the positioned writers with
// their range check, cell reads, whole-page saves through virtual memory, the
// video state of the BIOS data area, the start-up video checks, frames and the
// two colour effects.
#include "windows/screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/settings.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "pc/keyboard.h"
#include "pc/mem.h"
#include "pc/port.h"
#include "pc/video/video.h"
#include "util/crc.h"
#include "windows/input.h"
#include "windows/windows.h"
#include "windows/wmem.h"

namespace windows {

// Puts character and attribute cells on the text screen, either by storing them in memory or
// through BIOS output, and copies whole pages in and out of virtual memory. Text drawing meets in
// plotxy, which checks the range, adjusts the attribute and hands over to write_cells. The shared
// state is `screen`: readvideostate fills its videoinfo and points the write target at the video
// page, and the other routines size and address their work from there. Between flash_begin and
// flash_end that target is a heap block, so a window body can be built unseen and shown in one
// copy. initvideo must succeed before windows are drawn, because it settles the video mode, the
// screen centre and the USERH page.
ScreenState screen;

// setframestyle copies one row into screen.framechars. A further row needs the upper limit there
// and the array size in the header raised as well.
const uint8_t kFrameStyles[5][8] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},  // 0: no visible line
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},  // 1: single line
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},  // 2: double line
    {0xDE, 0xDF, 0xDD, 0xDE, 0xDD, 0xDE, 0xDC, 0xDD},  // 3: half blocks
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // 4: full blocks
};

namespace {

// Offsets count from segment 0x40, where the BIOS keeps its variables, so bda(0x49) is linear
// address 0x449.
constexpr pc::FarPtr bda(uint16_t offset) {
  return pc::FarPtr{0x40, offset};
}

// Console output as DOS prints it: a line feed is a new line.
void console(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') pc::video::tty_putc('\r');
    pc::video::tty_putc(*p);
  }
}

void consolef(const char* format, ...) {
  // vsnprintf cuts longer output at 511 characters and still ends it with a zero.
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  console(buffer);
}

// Cells take two bytes and lie row after row: with 80 columns, (5, 2) is at offset (2 * 80 + 5) *
// 2 = 330. The base is the write target and not the video page, so both reads and writes follow
// flash_begin. The result is null unless both bytes of the cell can be reached.
uint8_t* target_cell(int x, int y) {
  uint32_t offset = uint32_t((y * screen.videoinfo.cols + x) * 2);
  pc::FarPtr p{screen.targetseg, screen.targetoff};
  auto span = pc::mem::at(p.linear() + offset, 2);
  return span.size() == 2 ? span.data() : nullptr;
}

// Built from videoinfo and not from the target, so page copies reach the real screen even while
// drawing is redirected.
pc::FarPtr video_page() {
  return pc::FarPtr{screen.videoinfo.vsegment, screen.videoinfo.voffset};
}

// There is no clipping here; plotxy has to check the range first. Writer 0 stores the cells and
// leaves the cursor alone, while writers 1 and 2 share the BIOS path, which moves it.
void write_cells(int x, int y, uint8_t attr, const char* text, size_t length) {
  if (screen.writer == 0) {
    for (size_t i = 0; i < length; ++i) {
      uint8_t* cell = target_cell(int(x + i), y);
      // An unreachable cell ends the write and the rest of the text is dropped.
      if (!cell) return;
      cell[0] = uint8_t(text[i]);
      cell[1] = attr;
    }
    return;
  }
  pc::video::set_cursor(x, y);
  pc::video::set_text_attribute(attr);
  for (size_t i = 0; i < length; ++i) pc::video::tty_putc(text[i]);
}

// Both answers end in exit_program(5); Y merely shows the text first, at the cursor instead of the
// refused position.
[[noreturn]] void plot_out_of_range(int x, int y, const char* text, size_t length) {
  consolef(
      "\nFatal Error : Video plotting out of range.\nRequested X : %3hd  Y : %3hd\n"
      "Requested XEND : %d\nAddress : %p\n\n",
      short(x), short(y), int(x + length), static_cast<const void*>(text));
  console("Would you like the string plotted before exiting (Y/N): ");
  uint16_t key = waitkey();
  char echo[2] = {char(key & 0xFF), 0};
  console(echo);
  if ((key & 0xFF) == 'Y' || (key & 0xFF) == 'y') {
    int col = 0, row = 0;
    pc::video::get_cursor(col, row);
    pc::video::set_text_attribute(0x2F);
    console("\n");
    console(text);
  }
  exit_program(5);
}

void wait_key_prompt(const char* text) {
  console(text);
  waitkey();
}

// The "out of range" reset of initvideo: message, key, mode 3.
void reset_to_mode3(const char* message) {
  console(message);
  console("Press any key to reset.\n");
  waitkey();
  // Clears with the old dimensions, so it has to come before the mode change. Callers must run
  // readvideostate afterwards, since videoinfo still describes the old mode.
  clearscreen(screen.userattr);
  console("Resetting video mode 3 standard 80x25 resolution.\n");
  pc::clock::delay_ms(3000);
  pc::video::set_mode(3);
}

bool has_vesa_mode(uint16_t mode) {
  for (uint16_t m : screen.vesamodes) {
    // initvideo zeroes the table and closes the copied list with 0xFFFF when there is room, so
    // either value means the end. A list that fills the table has no end mark and stops at the
    // array bound.
    if (m == 0xFFFF || m == 0) break;
    if (m == mode) return true;
  }
  return false;
}

void fill_mousemodes() {
  static constexpr uint16_t k108[] = {0x73, 0x72, 0x26, 0x43, 0x52, 0x25};
  static constexpr uint16_t k109[] = {0x55, 0x23, 0x27, 0x41, 0x4F, 0x50, 0x53, 0x54, 0x57, 0x60};
  static constexpr uint16_t k10A[] = {0x63, 0x54, 0x33, 0x37, 0x22, 0x42,
                                      0x52, 0x53, 0x54, 0x55, 0x56, 0x59};
  // The whole table gets the end mark first, so the entries behind a list stay 0xFFFF, and so does
  // the full table when vesamode is none of the three. The longest list has 12 entries against 25
  // places.
  for (auto& m : screen.mousemodes) m = 0xFFFF;
  auto fill = [](const uint16_t* list, size_t n) {
    for (size_t i = 0; i < n; ++i) screen.mousemodes[i] = list[i];
  };
  if (screen.vesamode == 0x108) fill(k108, std::size(k108));
  if (screen.vesamode == 0x109) fill(k109, std::size(k109));
  if (screen.vesamode == 0x10A) fill(k10A, std::size(k10A));
}

// A program block named VMM32 in the DOS memory chain.
bool vmm32_loaded() {
  pc::FarPtr lol = pc::dos::list_of_lists();
  // DOS keeps the segment of the first memory control block in the word just below the list of
  // lists.
  uint16_t seg = pc::mem::peek16(pc::FarPtr{lol.seg, uint16_t(lol.off - 2)});
  // The guard limits the walk to 4096 blocks, so a damaged chain that loops back on itself still
  // ends.
  for (int guard = 0; guard < 4096 && seg != 0; ++guard) {
    pc::FarPtr mcb{seg, 0};
    uint8_t type = pc::mem::peek8(mcb);
    if (type != 'M' && type != 'Z') break;
    uint16_t owner = pc::mem::peek16(mcb + 1);
    uint16_t size = pc::mem::peek16(mcb + 3);
    // A program's own block is owned by the segment right behind its header. Environment and data
    // blocks name another owner, and their name field is not looked at.
    if (owner == seg + 1) {
      char name[6] = {};
      // Five of the eight name characters are compared, so a longer name that begins with VMM32
      // matches too.
      for (int i = 0; i < 5; ++i) name[i] = char(pc::mem::peek8(mcb + 8 + uint32_t(i)));
      if (std::strcmp(name, "VMM32") == 0) return true;
    }
    if (type == 'Z') break;
    // The size counts paragraphs without the header: a block at 0x1000 of size 0x20 is followed by
    // a header at 0x1021.
    seg = uint16_t(seg + size + 1);
  }
  return false;
}

// Hides the mouse pointer while the screen is touched and shows it again
// afterwards when it was shown.
struct PointerHidden {
  // Member initialisers run before the constructor body, so this records the pointer state from
  // before the hiding, and the destructor brings back what the scope found.
  bool was = mouse.present && mouse.cursorstate == 1;
  PointerHidden() {
    if (was) mousehide();
  }
  ~PointerHidden() {
    if (was) mouseshow();
  }
};

// Sets resolution n (1-6); returns the VESA mode set, 0 for none, or -1 when
// the request was refused (the message has been shown).
int set_resolution(int n) {
  switch (n) {
    case 1:
      pc::video::set_mode(3);
      return 0;
    case 2:
    case 3:
      // The adapter class is tested first, so a card below EGA skips the attempt to change the row
      // count. Mode 3 comes before the row count, which is applied on top of it; on failure mode 3
      // is set again to undo a partial change before the message appears.
      if (screen.adapterclass < 3 || !pc::video::set_mode(3) ||
          !pc::video::set_text_rows(n == 2 ? 28 : 50)) {
        pc::video::set_mode(3);
        console(n == 2
                    ? "ERROR : The 28 row mode is not supported\nby the video card or monitor!\n\n"
                    : "ERROR : 43 or 49 row modes are not supported\nby the video card or "
                      "monitor!\n\n");
        return -1;
      }
      return 0;
    default: {
      static constexpr const char* kNames[] = {"80x60", "132x25", "132x43"};
      static constexpr uint16_t kModes[] = {0x108, 0x109, 0x10A};
      // The caller limits n to 1-6, so 4, 5 and 6 arrive here: n = 5 gives i = 1, which is 132x25
      // and mode 0x109.
      int i = n - 4;
      if (screen.adapterclass != 5) {
        consolef("ERROR : To access the %s mode a 'VESA'\ndriver must be installed.\n", kNames[i]);
        return -1;
      }
      if (!has_vesa_mode(kModes[i])) {
        consolef(
            "ERROR : Unable to access the %s mode.\nYour 'VESA' driver does not support "
            "this mode.\n",
            kNames[i]);
        return -1;
      }
      // A mode can be in the driver's list and still fail to set, so this result is checked as
      // well.
      if (!pc::video::set_mode(kModes[i])) {
        consolef(
            "ERROR : Unable to access the %s mode.\nYour 'VESA' driver does not support "
            "this mode.\n",
            kNames[i]);
        return -1;
      }
      return kModes[i];
    }
  }
}

}  // namespace

// Must run again after a mode change, since sizes and addresses here come from the mode in force.
// It also points the write target back at the video page, so a call between flash_begin and
// flash_end would end the redirection.
void readvideostate() {
  VideoInfo& v = screen.videoinfo;
  v.mode = pc::mem::peek8(bda(0x49));
  // When the BIOS call and the data area disagree, the mode reported by the call wins.
  uint8_t reported = uint8_t(pc::video::get_mode() & 0xFF);
  if (reported != v.mode) v.mode = reported;
  v.cols = uint16_t(pc::video::cols());
  v.pagesize = pc::video::page_size();
  v.page = pc::mem::peek8(bda(0x62));
  v.crtc = pc::mem::peek16(bda(0x63));
  // The CRT controller sits at port 0x3B4 on monochrome adapters, whose text memory is at 0xB000;
  // colour text is at 0xB800.
  v.vsegment = v.crtc == 0x3B4 ? 0xB000 : 0xB800;
  v.voffset = pc::mem::peek16(bda(0x4E));
  // Holds the number of the last row, so 25 rows give 24 and y == rows is still on the screen.
  v.rows = uint8_t(pc::video::rows() - 1);
  v.charheight = pc::mem::peek8(bda(0x85));
  v.egainfo[0] = pc::mem::peek8(bda(0x87));
  v.egainfo[1] = pc::mem::peek8(bda(0x88));
  v.egainfo[2] = pc::mem::peek8(bda(0x89));
  v.modecontrol = pc::mem::peek8(bda(0x65));
  // Bit 7 decides first: 0x80 gives 200 lines whatever bit 4 says. With bit 7 clear, bit 4 gives
  // 400 lines (0x10), and neither bit gives 350.
  if ((v.egainfo[2] & 0x10) && !(v.egainfo[2] & 0x80))
    v.scanlines = 400;
  else if (v.egainfo[2] & 0x80)
    v.scanlines = 200;
  else
    v.scanlines = 350;
  screen.targetseg = v.vsegment;
  screen.targetoff = v.voffset;
}

// Must follow a change of cols or rows, because vwin places windows by the copy in windows_state.
// With 132 columns and rows = 42 the centre is (65, 21).
void setscreencentre() {
  screen.screencentrex = uint16_t(screen.videoinfo.cols / 2 - 1);
  screen.screencentrey = uint16_t(screen.videoinfo.rows / 2);
  windows_state.centrex = screen.screencentrex;
  windows_state.centrey = screen.screencentrey;
}

void setframestyle(int style) {
  // A number outside the table leaves the current style and its characters as they were.
  if (style < 0 || style > 4) return;
  screen.framestyle = uint8_t(style);
  std::memcpy(screen.framechars, kFrameStyles[style], 8);
}

void selectwriters() {
  // The direct writer everywhere unless a standard output mode was asked for;
  // +SV1 and +SV2 also mean +MEM.
  screen.writer = frame::ControlSettings.BIOSVIDEO;
  // Tested before the fallback below, so a value above 2 selects the direct writer without turning
  // the memory option on.
  if (screen.writer == 1 || screen.writer == 2) frame::ControlSettings.OPTIMIZEMEMORY = 1;
  if (screen.writer > 2) screen.writer = 0;
}

// Returns 0 when windows can be drawn and 1 after a message when the start has to be given up; two
// memory failures go to fatalmsg instead. The state is read again after mode changes, so that the
// range checks look at the mode really in force.
int initvideo() {
  readvideostate();
  // Taken before any mode change or clearing, while cell (0, 0) still has the colours the program
  // was started with.
  screen.userattr = readcell(0, 0).attr;
  setframestyle(screen.framestyle);

  // Adapters are tried from the newest down and the first that answers settles the class.
  if (pc::video::vga_present()) {
    screen.adapterclass = pc::video::vesa_present() ? 5 : 4;
  } else if (pc::video::ega_present()) {
    screen.adapterclass = 3;
  } else if ((pc::video::get_mode() & 0xFF) != 7) {
    screen.adapterclass = 2;
  } else {
    // In mode 7 bit 7 of the status port tells the two monochrome classes apart: if it changes
    // within 30000 reads the class is 1, otherwise it stays 0.
    uint8_t first = pc::port::in8(0x3BA) & 0x80;
    screen.adapterclass = 0;
    for (int i = 0; i < 30000; ++i) {
      if ((pc::port::in8(0x3BA) & 0x80) != first) {
        screen.adapterclass = 1;
        break;
      }
    }
  }
  for (auto& m : screen.vesamodes) m = 0;
  if (screen.adapterclass == 5) {
    auto list = pc::video::vesa_modes();
    size_t n = 0;
    for (uint16_t m : list) {
      // Copying stops at the driver's end mark or when the table is full; the end mark is added
      // below if a place is left.
      if (m == 0xFFFF || n >= 250) break;
      screen.vesamodes[n++] = m;
    }
    if (n < 250) screen.vesamodes[n] = 0xFFFF;
  }
  readvideostate();

  int n = frame::ControlSettings.RESOLUTION;
  screen.vesamode = 0;
  if (n > 0 && n <= 6) {
    if (n >= 4 && screen.windows3enhanced && !vmm32_loaded()) {
      console(
          "ERROR : VESA Video modes (/R4,/R5,/R6) cannot be initialized\n"
          "while running in a windows 3 or 3.11 environment. Exit windows and try\n"
          "again or run this program in a standard video mode. (/R1,/R2,/R3)\n");
      return 1;
    }
    // A refusal has already been explained on the screen, so the start goes on in mode 3 or the
    // mode in force with RESOLUTION cleared. For resolutions 1 to 3 the result is 0, which leaves
    // vesamode at "none".
    int set = set_resolution(n);
    if (set < 0) {
      wait_key_prompt("Press any key to continue.\n");
      frame::ControlSettings.RESOLUTION = 0;
    } else {
      screen.vesamode = uint16_t(set);
      readvideostate();
      clearscreen(screen.userattr);
      pc::video::get_cursor(screen.cursorcol, screen.cursorrow);
    }
  }
  // Depends on vesamode, so it has to wait until the resolution is settled.
  fill_mousemodes();

  if (screen.adapterclass > 5) {
    console("Fatal Error: Unable to detect monitor type.\n");
    return 1;
  }
  VideoInfo& v = screen.videoinfo;
  // After the reset the state is read afresh and the column count is then forced to 80, so later
  // steps have a usable width whatever the BIOS reports. The page size and row checks below work
  // the same way.
  if (v.cols < 80) {
    char text[80];
    snprintf(text, sizeof text, "Error: Columns out of range. %u\n", v.cols);
    reset_to_mode3(text);
    readvideostate();
    v.cols = 80;
  }
  if (v.pagesize < 4096 || v.pagesize > 16384) {
    reset_to_mode3("Error: Page size out of range.\n");
    readvideostate();
    v.pagesize = 4096;
  }
  if (v.page != 0) {
    console("Fatal Error: Video page misalignment.\n");
    return 1;
  }
  if (v.vsegment < 0xB000 || v.vsegment > 0xB800) {
    console("Fatal Error: Video segment out of bounds.\n");
    return 1;
  }
  if (v.voffset != 0) {
    console("Fatal Error: Video offset out of bounds.\n");
    return 1;
  }
  // rows is the last row number, so this accepts screens of 25 to 61 rows.
  if (v.rows < 24 || v.rows > 60) {
    char text[80];
    snprintf(text, sizeof text, "Error: Rows out of range. %hd\n\n", short(v.rows));
    reset_to_mode3(text);
    readvideostate();
    v.rows = 24;
  }
  if (screen.adapterclass >= 3) {
    // With blinking off, attribute bit 7 selects the eight bright backgrounds instead of making
    // the text blink.
    pc::video::set_blink(false);
    readvideostate();
    if (frame::ControlSettings.debuglevel == 1 && pc::video::blink_enabled()) {
      console("Warning : Unable to set (B/I) to (I) currently (B).\n\n");
      wait_key_prompt("Press any key to continue.\n");
    }
  }
  // Room for the help image and the run's screen saves.
  uint32_t test_size = uint32_t(uint16_t(v.pagesize * 40)) + 51600u;
  // This block is a probe and is given back at once, so a shortage shows up here, before USERH is
  // taken.
  VmHandle test = wm::vm_allocate(test_size);
  if (test == 0)
    fatalmsg(
        "Fatal Error: Not enough free XMS or Disk memory to execute.\n"
        "Free up some XMS or Disk memory and try again.");
  if (wm::vm_release(test) != 1) fatalmsg("Fatal Error: Unable to free test handle.");
  // One page is reserved and nothing is written to it here. vwin paints this page beneath a window
  // that does not have overscreen set.
  screen.USERH = wm::vm_allocate(v.pagesize);
  if (screen.USERH == 0) {
    console("Error : Unable to allocate 'USERH'\n");
    return 1;
  }
  if (frame::ControlSettings.SECURITY)
    wm::vm_setsecurity(screen.USERH, frame::ControlSettings.SECURITY);
  // Comes after the last possible change of mode, columns or rows.
  setscreencentre();
  cursorvisible(false);
  return 0;
}

// Compares a checksum of the video page before and after printing a line. If the output reaches
// the screen the sums differ and the result is 0; equal sums mean the text went elsewhere, and the
// result is 1.
int testsystem() {
  readvideostate();
  util::buildcrc16table(0xA001);
  uint16_t size = screen.videoinfo.pagesize;
  BlockHandle buffer = wm::allocz(size, 1);
  if (buffer < 0) {
    console("Error: Unable to allocate temporary buffer.");
    return 1;
  }
  pc::FarPtr copy = wm::address(buffer);
  auto page = pc::mem::at(video_page(), size);
  pc::mem::write(copy, page);
  uint16_t before = util::crc16bytes(copy, 0, size, 0);
  // The carriage return leaves the cursor at the start of the line, so the blanks printed later
  // wipe the message out.
  console("Testing system parameters...\r");
  // The page is fetched again, so that the copy holds what the message changed.
  page = pc::mem::at(video_page(), size);
  pc::mem::write(copy, page);
  uint16_t after = util::crc16bytes(copy, 0, size, 0);
  console("                            \r");
  wm::release(buffer);
  if (before != after) return 0;
  console("Error: Redirect detected, Or video processing error.\n");
  console("Cannot continue.\n");
  // The console went to a file: say it where the user looks too.
  std::fprintf(stderr,
               "drexa: Error: Redirect detected, Or video processing error. Cannot "
               "continue.\n");
  return 1;
}

void plotxy(int x, int y, uint8_t attr, const char* text) {
  // Coordinates are cut to eight bits: -1 becomes 255, which the range check then refuses on 80 or
  // 132 columns.
  uint8_t bx = uint8_t(x), by = uint8_t(y);
  size_t length = std::strlen(text);
  if (frame::ControlSettings.debuglevel != 9) {
    // The end column may equal cols: with 80 columns, 10 characters at x = 70 pass and 11 end the
    // program. Debug level 9 turns the check off.
    if (bx > screen.videoinfo.cols || by > screen.videoinfo.rows ||
        bx + length > screen.videoinfo.cols)
      plot_out_of_range(bx, by, text, length);
  }
  bool hidden = false;
  // The pointer is hidden just when it stands in the row being written, which spares the other
  // rows the flicker.
  if (mouse.present && mouse.row == by && mouse.cursorstate == 1) {
    mousehide();
    hidden = true;
  }
  if (frame::ControlSettings.INTENSITYRESET && pc::video::blink_enabled())
    pc::video::set_blink(false);
  // Class 2 would blink on bit 7, so it is removed: 0x9F becomes 0x1F.
  if (screen.adapterclass == 2) attr &= 0x7F;
  if (frame::ControlSettings.LOWINTENSITYBACKGROUND) attr &= 0x7F;
  // Clears bit 3, the bright bit of the text colour: 0x1F becomes 0x17.
  if (frame::ControlSettings.LOWINTENSITYFOREGROUND) attr &= 0xF7;
  write_cells(bx, by, attr, text, length);
  if (hidden) mouseshow();
}

void printxy(int x, int y, uint8_t attr, const char* format, ...) {
  // Formatted text is cut at 131 characters, and plotxy then applies its own range check to what
  // is left.
  char buffer[132];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  plotxy(x, y, attr, buffer);
}

// Reads from the write target, so inside a flash section it sees the unseen page. An unreachable
// cell comes back as character 0 with attribute 0.
Cell readcell(int x, int y) {
  const uint8_t* cell = target_cell(x, y);
  if (!cell) return Cell{};
  return Cell{cell[0], cell[1]};
}

namespace {

// Does not return, and neither does cache_failure, which is why GETP and PUTP have no error result
// for their callers.
[[noreturn]] void page_failure(const char* where, const char* what) {
  clearscreen(0x0F);
  consolef("General : windows1:(%s)\nError : %s\n\n", where, what);
  console(
      "This is not the fault of this program, some other application\n"
      "has corrupted the Virtual Memory System.\n\nPress any key...");
  waitkey();
  exit_program(5);
}

[[noreturn]] void cache_failure(const char* where) {
  clearscreen(0x0F);
  consolef(
      "General : windows1:(%s)\nError : Unable to allocate internal video cache memory.\n\n"
      "Try running this program again without using the +VC control\nargument.\n\n"
      "Press any key to exit...",
      where);
  waitkey();
  exit_program(5);
}

}  // namespace

// Copies the screen into the handle, which must have room for pagesize bytes. The pointer is
// hidden first so that its cell does not become part of the saved page.
void GETP(VmHandle handle) {
  uint16_t size = screen.videoinfo.pagesize;
  PointerHidden pointer;
  if (!frame::ControlSettings.VIDEOCACHE) {
    if (wm::vm_put(handle, video_page(), size) == 0)
      page_failure("GETP", "Memory server failed to respond while writing data!!!!!");
  } else {
    // With VIDEOCACHE the page goes to a heap block first, and virtual memory is then fed from
    // that block and not from video memory.
    BlockHandle cache = wm::allocz(size, 1);
    if (cache < 0) cache_failure("GETP");
    pc::mem::write(wm::address(cache), pc::mem::at(video_page(), size));
    if (wm::vm_put(handle, wm::address(cache), size) == 0) {
      wm::release(cache);
      page_failure("GETP", "Memory server failed to respond while writing data!!!!!");
    }
    wm::release(cache);
  }
}

void PUTP(VmHandle handle) {
  uint16_t size = screen.videoinfo.pagesize;
  PointerHidden pointer;
  // The copy to the screen begins as a vertical retrace starts, which reduces visible tearing.
  waitretrace();
  if (!frame::ControlSettings.VIDEOCACHE) {
    if (wm::vm_get(handle, video_page(), size) == 0)
      page_failure("PUTP", "Memory server failed to respond while reading data!!!!!");
  } else {
    BlockHandle cache = wm::allocz(size, 1);
    if (cache < 0) cache_failure("PUTP");
    // The screen is written after the read has succeeded, so on this path a failed read leaves the
    // display whole.
    if (wm::vm_get(handle, wm::address(cache), size) == 0) {
      wm::release(cache);
      page_failure("PUTP", "Memory server failed to respond while reading data!!!!!");
    }
    pc::mem::write(video_page(), pc::mem::at(wm::address(cache), size));
    wm::release(cache);
  }
}

void clearscreen(uint8_t attr) {
  // Scrolling by 0 lines is the BIOS way to blank a window. cols is a count and needs the - 1,
  // while rows already names the last row.
  pc::video::scroll_up(0, attr, 0, 0, screen.videoinfo.cols - 1, screen.videoinfo.rows);
  pc::video::set_cursor(0, 0);
}

void setcursor(int col, int row, int) {
  pc::video::set_cursor(col, row);
}

void getcursor(int& col, int& row) {
  pc::video::get_cursor(col, row);
}

void cursorvisible(bool visible) {
  // Start line 6, end line 7; bit 5 of the start line hides the cursor.
  pc::video::set_cursor_shape(visible ? 0x0607 : 0x2607);
}

void waitretrace() {
  // Bounded, so that an adapter whose status never changes cannot hang us.
  int n = 0;
  // Waits for a retrace in progress to end, then for the next one to begin, so callers get the
  // full length of it. Bit 3 of the port is set during vertical retrace.
  while ((pc::port::in8(0x3DA) & 0x08) && ++n < 100000) {
  }
  n = 0;
  while (!(pc::port::in8(0x3DA) & 0x08) && ++n < 100000) {
  }
}

void rainbow(int first, int last, int row, int passes, int delay_ms) {
  if (frame::ControlSettings.NORAINBOW) return;
  VmHandle save = wm::vm_allocate(screen.videoinfo.pagesize);
  if (save == 0) return;
  // The page is saved before the first colour change and put back at the end, so an interrupted
  // run leaves no stray colours. Blanks at both ends are then trimmed; a blank row leaves first >
  // last and nothing is drawn.
  GETP(save);
  while (first <= last && readcell(first, row).ch == ' ') ++first;
  while (last >= first && readcell(last, row).ch == ' ') --last;
  int c = 1;
  bool stop = false;
  for (int pass = 0; pass < passes && !stop; ++pass) {
    for (int x = first; x <= last && !stop; ++x) {
      Cell cell = readcell(x, row);
      if (c >= 16) c = 1;
      // Steps past a colour equal to the cell's background or present text colour: on attribute
      // 0x1F, c = 1 moves to 2. Colours run from 1 to 15, so black is left out.
      if (c == (cell.attr >> 4) || c == (cell.attr & 0x0F)) {
        ++c;
        if (c >= 16) c = 1;
      }
      char text[2] = {char(cell.ch), 0};
      plotxy(x, row, uint8_t((cell.attr & 0xF0) | c), text);
      ++c;
      if (getkey() != 0 || mouse.anypress) {
        // Drops the click that stopped the effect, so that it is not taken for a choice later.
        clearmouseflags();
        stop = true;
      }
      pc::clock::delay_ms(uint32_t(delay_ms));
    }
  }
  PUTP(save);
  wm::vm_release(save);
}

void recolourrow(int first, int last, int row, uint8_t colour) {
  PointerHidden pointer;
  for (int x = first; x <= last; ++x) {
    Cell cell = readcell(x, row);
    char text[2] = {char(cell.ch), 0};
    // Replaces the background and keeps the text colour: 0x1F with colour 4 becomes 0x4F.
    plotxy(x, row, uint8_t((cell.attr & 0x0F) | ((colour & 0x0F) << 4)), text);
  }
}

void flash_begin(BlockHandle flash) {
  pc::FarPtr buffer = wm::address(flash);
  // Without a block the target stays as it is, so drawing simply goes on in the open.
  if (buffer.null()) return;
  PointerHidden pointer;
  // The block starts as a copy of the screen, because flash_end writes the whole page back and
  // cells that nobody drew must still be right. The block needs pagesize bytes.
  pc::mem::write(buffer, pc::mem::at(video_page(), screen.videoinfo.pagesize));
  screen.targetseg = buffer.seg;
  screen.targetoff = buffer.off;
}

void flash_end(BlockHandle flash) {
  pc::FarPtr buffer = wm::address(flash);
  if (!buffer.null()) {
    PointerHidden pointer;
    pc::mem::write(video_page(), pc::mem::at(buffer, screen.videoinfo.pagesize));
  }
  // Done even when the block has no address, so later drawing is back on the video page in either
  // case.
  screen.targetseg = screen.videoinfo.vsegment;
  screen.targetoff = screen.videoinfo.voffset;
}

void TextBoxP(int left, int top, int right, int bottom, uint8_t attr) {
  if (frame::ControlSettings.debuglevel != 9) {
    if (bottom - top > screen.videoinfo.rows)
      fatalmsg(
          "windows1::(TextBoxP). A window size was requested which\n"
          "exceeds the current video mode.");
    // A width of 132 gives 131 inner characters, which puts the closing zero at line[133], inside
    // the 136 bytes.
    if (uint8_t(right - left) > 132)
      fatalmsg("windows1::(TextBoxP).\nMemory overrun requesed. Cannot continue.");
  }
  BoxState& b = screen.boxstate;
  b.Left = uint16_t(left);
  b.Top = uint16_t(top);
  b.Right = uint16_t(right);
  b.Bottom = uint16_t(bottom);
  // Both corners belong to the frame, so it covers width + 1 columns and height + 1 rows.
  b.width = uint16_t(right - left);
  b.height = uint16_t(bottom - top);
  b.centrex = uint16_t(left + b.width / 2);
  b.centrey = uint16_t(top + b.height / 2);
  b.Attribute = attr;
  ++b.Boxnumber;
  const uint8_t* f = screen.framechars;
  int inner = right - left - 1;
  if (inner < 0) inner = 0;
  char line[136];
  auto row = [&](uint8_t l, uint8_t m, uint8_t r, int y) {
    line[0] = char(l);
    std::memset(line + 1, m, size_t(inner));
    line[inner + 1] = char(r);
    line[inner + 2] = 0;
    plotxy(left, y, attr, line);
  };
  row(f[0], f[1], f[2], top);
  // Inner rows are written as blanks between the sides, so the box wipes out whatever was under
  // it.
  for (int y = top + 1; y < bottom; ++y) row(f[3], ' ', f[4], y);
  row(f[5], f[6], f[7], bottom);
}

namespace {

// The text loses its bright bit. A bright background falls to its normal shade and a normal one to
// black: 0x9F becomes 0x17 and 0x1F becomes 0x07.
uint8_t darken(uint8_t attr) {
  uint8_t fg = attr & 0x07;
  uint8_t bg = (attr & 0x80) ? uint8_t(attr & 0x70) : 0;
  return uint8_t(bg | fg);
}

void shade(int x, int y) {
  Cell cell = readcell(x, y);
  char text[2] = {char(cell.ch), 0};
  plotxy(x, y, darken(cell.attr), text);
}

}  // namespace

void drawshadow(int left, int top, int right, int bottom) {
  PointerHidden pointer;
  // The loops do not overlap, so no cell is darkened twice; a second pass would turn 0x17 into
  // 0x07. The shadow needs two columns to the right and one row below the frame, since plotxy ends
  // the program outside the screen.
  for (int x = left + 2; x <= right; ++x) shade(x, bottom + 1);
  for (int y = bottom + 1; y >= top + 1; --y) {
    shade(right + 1, y);
    shade(right + 2, y);
  }
}

void reset_screen() {
  screen = ScreenState{};
  // Runs on the fresh defaults and comes before the centre, which is worked out from the cols and
  // rows read here.
  readvideostate();
  setscreencentre();
}

}  // namespace windows
