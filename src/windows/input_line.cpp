// The text input line (WINDOWS1::getinput): an ordinary window drawn with
// noscan and driven one event at a time through winscan, so Enter, Esc, the
// arrows, the hotkeys, F1 and clicks on the buttons behave as everywhere.
#include "windows/input_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "pc/clock.h"
#include "windows/input.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace windows {

// Runs a one-line text entry inside an ordinary window. getinput draws the window without its own
// event loop, adds the field and a clickable character table, then polls: window events are
// injected into the record and passed to winscan, and other keys edit inputbuffer. The loop ends
// when winscan leaves a button choice. The result outlives the window in the shared input_line,
// whose mask and upper settings must be set before the call.
InputLineState input_line;

namespace {

// Places the parts by counting up from the window's bottom, so the message above does not matter.
// With bottom 18 the table fills rows 10 to 12, the labels are on 13 and the field on 14.
struct Geometry {
  int left = 0, bottom = 0;
  int field_row() const { return bottom - 4; }
  int labels_row() const { return bottom - 5; }
  int table_top() const { return bottom - 8; }
  int table_left() const { return left + 5; }
};

void draw_field(const Geometry& g) {
  char field[kInputMax + 3];
  field[0] = '[';
  std::memset(field + 1, 0xF9, kInputMax);
  field[kInputMax + 1] = ']';
  field[kInputMax + 2] = 0;
  plotxy(g.left + 2, g.field_row(), 0x07, field);
}

void draw_table(const Geometry& g) {
  for (int c = 0x20; c <= 0x7E; ++c) {
    // 32 characters per row: A is 0x41, offset 33, so row 1, position 1. The last row has 31
    // characters, which leaves its final cell for the arrow that acts as backspace.
    int row = g.table_top() + (c - 0x20) / 32;
    int pos = (c - 0x20) % 32;
    char text_[2] = {char(c), 0};
    plotxy(g.table_left() + pos, row, 0x0E, text_);
  }
  plotxy(g.table_left() + 31, g.table_top() + 2, 0x0E, "\x1B");
}

void show_length(const Geometry& g, int length) {
  printxy(g.left + 10, g.labels_row(), 0x9F, "%-2hd", short(length));
}

void show_character(const Geometry& g, char c) {
  char text_[2] = {input_line.mask && c != ' ' ? '*' : c, 0};
  plotxy(g.left + 30, g.labels_row(), 0x9F, text_);
}

void empty_field(const Geometry& g, int& length) {
  length = 0;
  std::memset(input_line.inputbuffer, 0, sizeof input_line.inputbuffer);
  draw_field(g);
  setcursor(g.left + 3, g.field_row());
  show_length(g, 0);
}

bool over_table(const Geometry& g) {
  return mousein(g.table_left(), g.table_top(), g.table_left() + 31, g.table_top() + 2) != 0;
}

}  // namespace

int getinput(const char* message, const char* title, const char* initial) {
  if (!message) message = "";
  int w = ini_wins("WINDOWS1::getinput");
  VmHandle temp = wm::vm_allocate(screen.videoinfo.pagesize);
  if (temp == 0)
    fatalmsg("Fatal Error : Unable the allocate virtual page memory. 'windows1::getinput'");
  WINS[w].showdefault = 1;
  size_t mlen = std::strlen(message);
  if (mlen > 132)
    fatalmsg("Error : 'windows1::(getinput)'\nMemory overrun requested. Cannot continue.");
  std::memset(input_line.inputbuffer, 0, sizeof input_line.inputbuffer);
  GETP(temp);

  char padding[40] = {};
  // Pads a short message to 38 columns, the width of the field with its brackets: a message of 3
  // characters gets 35 blanks.
  if (mlen < 38) std::memset(padding, ' ', 38 - mlen);
  // The message line and seven empty lines: a frame of 13 rows.
  WINS[w].noscan = 1;
  WINS[w].keyinjected = 1;
  w = win(w,
          "  Ok  \x7f@02"
          "Cancel\x7f@00",
          0x9F, 1, title, "%s%s\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", message, padding);
  WindowRecord& r = WINS[w];
  Geometry g{r.left, r.bottom};

  draw_field(g);
  draw_table(g);
  setcursor(g.left + 3, g.field_row());
  cursorvisible(true);
  int length = 0;
  if (initial && *initial) {
    // Copies at most 36 characters into a zeroed buffer of 40, so the text stays terminated even
    // when initial is longer.
    std::strncpy(input_line.inputbuffer, initial, kInputMax);
    length = int(std::strlen(input_line.inputbuffer));
    plotxy(g.left + 3, g.field_row(), 0x0B, input_line.inputbuffer);
    setcursor(g.left + 3 + length, g.field_row());
  }
  plotxy(g.left + 2, g.labels_row(), 0x9E, "Length:          Character: ");
  show_length(g, length);
  // Taken again because the field, table and labels were drawn after win.
  GETP(r.BWINHANDLE);

  for (;;) {
    uint16_t code = getkeyclick();
    bool ext = code >= 0x100;
    uint8_t key = uint8_t(code & 0xFF);
    if (input_line.upper && !ext) key = uint8_t(std::toupper(key));
    char alt = altletter(code);
    bool table = over_table(g);
    bool press_outside = (mouse.leftpress || mouse.rightpress) && !table;
    bool f1 = (ext && key == 0x3B) || (mouse.rightpress && !table);
    // These go to the window: Enter, Esc, Alt with a letter, four extended keys, and a press
    // outside the table. Presses on the table are held back for the character picker below.
    bool event = (!ext && code != 0 && (key == 0x0D || key == 0x1B)) || press_outside || alt ||
                 (ext && (key == 0x3B || key == 0x4B || key == 0x4D || key == 0x5A));
    if (event) {
      r.injectkey = ext ? key : uint8_t(std::toupper(key));
      r.injectalt = uint16_t(alt);
      r.keyinjected = 1;
      winscan(w);
      if (r.choice != 0) {
        // Copied first, because free_wins gives up the record that r refers to.
        int choice = r.choice;
        cursorvisible(false);
        PUTP(temp);
        free_wins(w);
        if (wm::vm_release(temp) != 1)
          fatalmsg("Fatal Error : Unable to free virtual page memory. 'windows1::getinput'");
        return choice;
      }
      if (f1) empty_field(g, length);
      continue;
    }
    if (ext) {
      // Extended code 0x47 empties the field; the remaining extended keys are ignored and not
      // stored as text.
      if (key == 0x47) empty_field(g, length);
      continue;
    }
    if (mouse.present) {
      if (table) {
        waitretrace();
        // The preview reads the character back from the screen cell under the pointer, so the
        // table needs no lookup.
        show_character(g, char(readcell(mouse.column, mouse.row).ch));
      } else {
        show_character(g, ' ');
      }
    }
    if (mouse.present && mouse.leftpress && table) {
      Cell c = readcell(mouse.column, mouse.row);
      char text_[2] = {char(c.ch), 0};
      bool shown = mouse.cursorstate == 1;
      if (shown) mousehide();
      plotxy(mouse.column, mouse.row, 0xFC, text_);
      pc::clock::delay_ms(250);
      plotxy(mouse.column, mouse.row, c.attr, text_);
      if (shown) mouseshow();
      // Without this the same press would insert the character again on the next pass.
      clearmouseflags();
      // From here a picked cell is handled like a typed key, with the arrow cell turned into
      // backspace.
      key = c.ch == 0x1B ? 0x08 : c.ch;
      code = key;
    }
    if (code == 0 && key == 0) continue;
    if (key != 0 && key != 0x08 && key != 0x0D && key != 0x1B) {
      // Keys beyond 36 characters are dropped. The bytes after length are kept zero, also by the
      // backspace branch, so the buffer is a valid string at each step.
      if (length < kInputMax) {
        input_line.inputbuffer[length] = char(key);
        char text_[2] = {input_line.mask ? '*' : char(key), 0};
        plotxy(g.left + 3 + length, g.field_row(), 0x0F, text_);
        ++length;
        setcursor(g.left + 3 + length, g.field_row());
        show_length(g, length);
        show_character(g, char(key));
      }
    } else if (key == 0x08 && length > 0) {
      --length;
      input_line.inputbuffer[length] = 0;
      setcursor(g.left + 3 + length, g.field_row());
      plotxy(g.left + 3 + length, g.field_row(), 0x07, "\xF9");
      show_length(g, length);
    }
  }
}

void reset_input_line() {
  input_line = InputLineState{};
}

}  // namespace windows
