// The BIOS video services (INT 10h) and the text page. The page is the truth:
// it lives in pc::mem at B800:0000 (B000:0000 for the monochrome mode 7),
// cells of CP437 character and attribute, and the BIOS data area at 0040:0000
// holds the mode, columns, page size, rows - 1, cursor and the other values a
// PC keeps there. The front end renders the page when the program polls input
// or waits.
//
//   pc::video::set_mode(3);                    // 80 x 25 colour text
//   auto page = pc::video::page_bytes();       // cols * rows * 2 bytes
//   page[0] = 'A'; page[1] = 0x1F;
//   pc::video::tty_write("Done.\r\n");         // DOS console output
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pc::video {

// Text sizes the machine can show: modes 0/1 (40x25), 2/3 (80x25), 7 (mono
// 80x25), the 80x28/80x43/80x50 font sequences and the VESA text modes 108h
// (80x60), 109h (132x25), 10Ah (132x43). A mode the adapter cannot show is
// refused (false) and nothing changes. Bit 7 of a BIOS mode (bit 15 of a VESA
// mode) keeps the page contents.
bool set_mode(uint16_t mode);  // 00h, or 4F02h for a VESA mode
uint16_t get_mode();           // 0Fh: the BIOS mode byte (0040:0049)
uint16_t vesa_mode();          // 4F03h: the VESA mode in use, 0 for none
// The 8x14 / 8x8 font sequences on top of mode 3: 25, 28, 43 or 50 rows.
// Needs an EGA or better (28 and 50 rows a VGA); false when refused.
bool set_text_rows(int rows);
int cols();                       // 0040:004A
int rows();                       // rows on screen (0040:0084 + 1)
uint16_t page_size();             // 0040:004C, bytes
uint16_t segment();               // B800h, or B000h for mode 7
std::span<uint8_t> page_bytes();  // the visible page, page_size() bytes

void set_cursor(int col, int row);      // 02h (page 0)
void get_cursor(int& col, int& row);    // 03h
void set_cursor_shape(uint16_t shape);  // 01h: CH start line (bit 5 hides), CL end line
uint16_t cursor_shape();
bool cursor_visible();
void scroll_up(int lines, uint8_t attr, int left, int top, int right, int bottom);    // 06h
void scroll_down(int lines, uint8_t attr, int left, int top, int right, int bottom);  // 07h
void set_blink(bool blink);  // 1003h: false = bright backgrounds
bool blink_enabled();        // 0040:0065 bit 5

// Adapter answers as the machine describes them (VGA, VESA modes ...).
uint8_t adapter();                   // 0 MDA .. 4 VGA, 5 VGA with a VESA BIOS
bool vga_present();                  // 1A00h answers 1Ah
bool ega_present();                  // 12h BL=10h changes BH
bool vesa_present();                 // 4F00h answers 4Fh
std::vector<uint16_t> vesa_modes();  // the VESA mode list

// The console writer that DOS console output goes through: writes at the
// cursor with CR, LF, BS, TAB, BEL and scrolling, in the console text attribute.
void tty_write(const char* text);
void tty_write(const char* text, std::size_t length);
void tty_putc(char c);
void set_text_attribute(uint8_t attr);
uint8_t text_attribute();

// Where console output goes instead of the page: standard output redirected to
// a file, or the real terminal once the front end has left it. nullptr: the page.
using ConsoleSink = void (*)(const char* bytes, std::size_t length);
void set_console_sink(ConsoleSink sink);
ConsoleSink console_sink();

// A clean page and BIOS data area: mode 3 (mode 7 on a monochrome adapter) at
// cols x rows, blank cells in 07h, the cursor at 0,0.
void reset(int cols = 80, int rows = 25);

}  // namespace pc::video
