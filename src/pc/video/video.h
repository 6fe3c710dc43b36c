// The BIOS video services (INT 10h) and the text page. The page is the truth:
// it lives in pc::mem at B800:0000 (cells of CP437 character, attribute), and
// the BIOS data area at 0040:0000 holds the mode, columns, page size, rows - 1,
// cursor and the other values a PC keeps there. The front end renders the page
// when the program polls input or waits.
//
//   pc::video::set_mode(3);                    // 80 x 25 colour text
//   auto page = pc::video::page_bytes();       // cols * rows * 2 bytes
//   page[0] = 'A'; page[1] = 0x1F;
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pc::video {

// Text sizes the machine can show: modes 3 (80x25), 7 (mono 80x25), the
// 80x28/80x50 font sequences and the VESA text modes 108h (80x60), 109h
// (132x25), 10Ah (132x43).
void set_mode(uint16_t mode);                 // 00h, or 4F02h for a VESA mode
uint16_t get_mode();                          // 0Fh (low byte: BIOS mode)
void set_text_rows(int rows);                 // the 8x8 / 8x14 font sequences: 25, 28, 43, 50
int cols();                                   // 0040:004A
int rows();                                   // rows on screen (0040:0084 + 1)
uint16_t page_size();                         // 0040:004C, bytes
std::span<uint8_t> page_bytes();              // the visible page, page_size() bytes

void set_cursor(int col, int row);            // 02h
void get_cursor(int& col, int& row);          // 03h
void set_cursor_shape(uint16_t shape);        // 01h (bit 5 of the start line hides it)
bool cursor_visible();
void scroll_up(int lines, uint8_t attr, int left, int top, int right, int bottom);  // 06h
void set_blink(bool blink);                   // 1003h: false = bright backgrounds
bool blink_enabled();                         // 0040:0065 bit 5

// Adapter answers as the machine describes them (VGA, VESA modes ...).
bool vga_present();                           // 1A00h answers 1Ah
bool ega_present();                           // 12h BL=10h
bool vesa_present();                          // 4F00h answers 4Fh
std::vector<uint16_t> vesa_modes();           // the VESA mode list

// The console writer that DOS console output goes through: writes at the
// cursor with CR, LF, BS, BEL and scrolling, in the console text attribute.
void tty_write(const char* text);
void tty_putc(char c);
void set_text_attribute(uint8_t attr);
uint8_t text_attribute();

// Resizes the page to the terminal when the front end says so (80x25 by default).
void reset(int cols = 80, int rows = 25);

}  // namespace pc::video
