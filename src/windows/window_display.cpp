// Window display and interaction (WINDOWS): `win` parses the button list and
// the body markup, lays the window out, draws frame, title, body and buttons,
// and `winscan` answers keys and mouse clicks until a button is chosen.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/settings.h"
#include "help/help.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "util/numfmt.h"
#include "windows/input.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace windows {

// Turns a button list, a title and a printf-style body into a window on the screen and reports
// which button was chosen. vwin clears the layout fields of the WINS record, saves the page
// underneath, parses buttons and body, works out size and place, and draws. Unless noscan is set,
// a window with buttons then goes to winscan, which loops until a choice is made. The steps share
// the record: AWINHANDLE holds the page from before the window and BWINHANDLE the page with it,
// and winscan needs both to close, hide or repaint. Text, offsets and colours sit in heap blocks
// of the record, so the parsing has to come before layout and drawing.
void recorddump(int index);  // diagnostics

namespace {

constexpr int kLabelBlock = 80;
// A label of 76 characters and its closing zero fit the 80 byte block in which it is collected.
constexpr int kMaxLabel = 76;
// Parsing stops after this many labels, one fewer than there are slots, so the slot index stays
// valid.
constexpr int kMaxButtons = kLabelSlots - 1;

// Levels are compared for equality and do not build on each other: level 9 switches off size
// checks but does not bring in the heap tests of level 1.
bool debug(int level) {
  return frame::ControlSettings.debuglevel == level;
}

[[noreturn]] void internal_error(const char* text, const char* dump_title = nullptr,
                                 const char* dump_raw = nullptr, bool dump = false) {
  // The text goes in as an argument and not as the format, because it can contain raw button data
  // with percent signs.
  warnmsg("%s", text);
  if (dump) rawdump(dump_title, dump_raw);
  exit_program(2);
}

// The number is a fixed marker handed in by the caller to tell the test points apart; it is not
// taken from the source position.
void heap_test(int line) {
  if (debug(1) && wm::heapcorrupt())
    fatalmsg("Fatal Error : FHP::Heap corrupt.\nLocation    : windows::wins,Line: %u",
             unsigned(line));
}

void sfic_heap_test(int point) {
  if (debug(1) && wm::heapcorrupt())
    fatalmsg("Fatal Error : FHP::Heap corrupt.\nLocation    : windows::SFIC,Line: %u",
             unsigned(point));
}

// Trial placement of a w x h frame centred on (x, y), written into the box
// state; returns false when it does not lie inside the screen.
bool trial_fits_x(int x, int w) {
  int left = x - w / 2;
  if (left < 0) left = 0;
  int right = x + w / 2;
  // Halving loses a column for odd sizes: x = 40 and w = 21 give 30 to 50, which is 20 wide, so
  // the right side moves to 51.
  if (right - left == w - 1) ++right;
  screen.boxstate.Left = uint16_t(left);
  screen.boxstate.Right = uint16_t(right);
  // A left edge of 0 counts as not fitting, since it is also the result of clamping a negative
  // position.
  return left != 0 && right < screen.videoinfo.cols;
}

bool trial_fits_y(int y, int h) {
  int top = y - h / 2;
  if (top < 0) top = 0;
  int bottom = y + h / 2;
  if (bottom - top == h - 1) ++bottom;
  screen.boxstate.Top = uint16_t(top);
  screen.boxstate.Bottom = uint16_t(bottom);
  // rows is the number of the last row, so the bottom may equal it, whereas cols is a count and
  // the right side must stay below it.
  return top != 0 && bottom <= screen.videoinfo.rows;
}

void drawframe(WindowRecord& r, int cx, int cy, const char* title) {
  int left = cx - r.Sizex / 2, right = cx + r.Sizex / 2;
  int top = cy - r.Sizey / 2, bottom = cy + r.Sizey / 2;
  // Odd sizes come out one short after the two halvings: Sizex = 41 around 39 gives 19 to 59, and
  // the right side is then moved to 60. The stored corners must span the exact size, because the
  // buttons are spaced by it.
  if (bottom - top != r.Sizey) bottom = top + r.Sizey;
  if (right - left != r.Sizex) right = left + r.Sizex;
  if (windows_state.Stepbox) {
    int w = uint8_t(right - left), h = uint8_t(bottom - top);
    int halfw = w / 2, halfh = h / 2;
    int ccx = (left + right) / 2, ccy = (top + bottom) / 2;
    // The number of steps follows from the centre: (39, 12) gives max(4, 1) + 1 = 5. A frame 40
    // wide has halfw = 20 and so grows by 4 columns on each side per step.
    int steps = std::max(ccx / 8, ccy / 8) + 1;
    int xstep = std::max(halfw / steps, 1), ystep = std::max(halfh / steps, 1);
    int hw = 0, hh = 0;
    for (int n = 0; n <= steps + 1; ++n) {
      hw = std::min(hw + xstep, halfw);
      hh = std::min(hh + ystep, halfh);
      int l = ccx - hw, t = ccy - hh, rr = ccx + hw, b = ccy + hh;
      // Stops as soon as the growing box reaches its full size, so the final frame is not drawn
      // twice.
      if (l == left && t == top && rr == right && b == bottom) break;
      if (hw == halfw && hh == halfh) break;  // the final box comes next
      TextBoxP(l, t, rr, b, r.attr);
      pc::clock::delay_ms(40);
    }
  }
  TextBoxP(left, top, right, bottom, r.attr);
  if (r.shadow) drawshadow(left, top, right, bottom);
  // Body, title and buttons are placed from these corners, so they must be stored before any of
  // those are drawn.
  r.left = uint16_t(left);
  r.top = uint16_t(top);
  r.right = uint16_t(right);
  r.bottom = uint16_t(bottom);
  r.midx = uint16_t((left + right) / 2);
  r.midy = uint16_t((top + bottom) / 2);
  if (title && *title) {
    char bar[160];
    if (r.centretitle) {
      snprintf(bar, sizeof bar, " %s ", title);
      // The two extra columns are the blanks around the title, so midx falls in the middle of the
      // padded text.
      plotxy(r.midx - (r.titlelen + 2) / 2, top, r.attr, bar);
    } else {
      int width = std::min(r.Sizex + 1, int(sizeof bar) - 1);
      std::memset(bar, ' ', size_t(width));
      bar[width] = 0;
      // The bar spans the full top line of Sizex + 1 columns: with Sizex = 40 and a title of 10
      // the text starts at 20 - 5 = 15. Characters beyond the bar are dropped.
      int start = (r.Sizex + 1) / 2 - r.titlelen / 2;
      if (start < 0) start = 0;
      for (int i = 0; title[i] && start + i < width; ++i) bar[start + i] = title[i];
      // Swaps text and background colour and clears the bright bit of the new text colour: 0x9F
      // becomes 0xF9 and then 0xF1.
      uint8_t a = uint8_t(((r.attr << 4) | (r.attr >> 4)) & 0xF7);
      plotxy(left, top, a, bar);
    }
  }
}

void drawbuttons(int index, bool highlight) {
  WindowRecord& r = WINS[index];
  for (int i = 0; i < r.nbuttons; ++i) {
    // percellnum counts from 1 and i from 0. State 0 is the highlighted button; without highlight,
    // all buttons get state 1.
    int state = (highlight && i + 1 == r.percellnum) ? 0 : 1;
    putbutton(state, get16(r.bx, i), r.by, uint8_t(r.attr & 0xF0), 0x70, text(r.B1BUFF[i]), 0x74,
              get8(r.HLC, i));
  }
}

void click_typewriter() {
  // The argument is a timer divisor: 1193180 / 1193 is about 1000 Hz. Together with the pause, a
  // typed character takes 45 ms.
  speaker_tone_on(1193);
  pc::clock::delay_ms(15);
  speaker_silent();
  pc::clock::delay_ms(30);
}

void typechar(int x, int y, uint8_t attr, char c) {
  char dot[2] = {char(0xF9), 0}, ch[2] = {c, 0};
  // A dot stands in the cell while the click sounds and is then replaced by the character.
  plotxy(x, y, attr, dot);
  click_typewriter();
  plotxy(x, y, attr, ch);
}

// The text of body line i (from TBUFF) and where it starts.
const char* line_text(WindowRecord& r, int i, int& start) {
  start = 0;
  for (int k = 0; k < i; ++k) start += get16(r.set0, k) + (k == 0 ? 1 : 0);
  r.lineoffset = uint16_t(start);
  const char* base = text(r.TBUFF);
  return base + start;
}

void drawbody(int index, bool typewriter) {
  WindowRecord& r = WINS[index];
  // The typewriter effect has to be watched as it happens, so it bypasses the flash page; so does
  // a record without a flash block.
  bool flash = r.useflash && !typewriter && r.flashmemory >= 0;
  auto flash_info = [&](const char* which) {
    if (!debug(11)) return;
    pc::FarPtr a = wm::address(r.flashmemory);
    warnmsg(
        "Debug-11: Flash memory %s info.\nVI.vsegment  : %04X\nVI.voffset   : %04X\n"
        "VI.pagesize  : %u\nF.M node size: %ld\nVSEGMENT     : %04X\nVOFFSET      : %04X\n"
        "F.M address  : %04X:%04X",
        which, screen.videoinfo.vsegment, screen.videoinfo.voffset, screen.videoinfo.pagesize,
        long(wm::nodesize(a)), screen.targetseg, screen.targetoff, a.seg, a.off);
  };
  if (flash) {
    flash_info("pre");
    flash_begin(r.flashmemory);
  }
  for (int i = 0; i < r.linecount; ++i) {
    int start = 0;
    const char* line = line_text(r, i, start);
    char copy[kMaxPrintBuffer + 1];
    std::strncpy(copy, line, kMaxPrintBuffer);
    // strncpy adds no zero when the line fills the buffer, so the end is set by hand.
    copy[kMaxPrintBuffer] = 0;
    uint8_t lattr = get8(r.CLC, i);
    // Row top + 1 stays empty beneath the frame: with top = 5 the first line is on row 7.
    int row = r.top + 2 + i;
    int length = int(std::strlen(copy));
    // SFIC answers 1 when the line has colour codes and leaves its words in the record. They must
    // be drawn before the next line, whose call releases them.
    if (SFIC(index, copy, lattr)) {
      // A code takes three characters that are not shown, a backquote and two digits: a line of 20
      // with 2 codes is 14 wide, so it starts at midx - 7.
      int x0 = r.midx - (length - 3 * r.codecount) / 2;
      for (int j = 0; j < r.wordcount; ++j) {
        const char* word = text(r.words[j]);
        // An attribute of 0 means "use the line's colour", so a code of 00 has the same effect.
        uint8_t a = r.wordattr[j] ? r.wordattr[j] : lattr;
        // wordx counts the characters of the words before this one without blanks, and j adds one
        // blank for each of them: after words of 3 and 4 letters, the third starts at x0 + 7 + 2.
        int x = x0 + r.wordx[j] + j;
        if (typewriter) {
          for (int k = 0; word[k]; ++k) {
            if (word[k] != ' ') typechar(x + k, row, a, word[k]);
          }
        } else {
          plotxy(x, row, a, word);
        }
      }
    } else if (typewriter) {
      int x = r.midx - length / 2;
      for (int k = 0; k < length; ++k) {
        if (copy[k] != ' ') typechar(x + k, row, lattr, copy[k]);
      }
    } else {
      // The line is padded to Sizex - 2 columns, so its colour forms a bar and does not stop at
      // the text. Text longer than the field is cut.
      int field = r.Sizex - 2;
      if (field < 0) field = 0;
      char buffer[kMaxPrintBuffer + 1];
      std::memset(buffer, ' ', size_t(field));
      buffer[field] = 0;
      int offset = field / 2 - length / 2;
      if (offset < 0) offset = 0;
      for (int k = 0; k < length && offset + k < field; ++k) buffer[offset + k] = copy[k];
      plotxy(r.left + 1, row, lattr, buffer);
    }
    if (debug(10))
      printxy(0, row, 0x0E, "%-3u,%-3u,%-3u", unsigned(length), r.wordcount, r.codecount);
  }
  if (flash) {
    // Shows the finished body in one copy and sends later drawing, such as the buttons, to the
    // screen again.
    flash_end(r.flashmemory);
    flash_info("post");
  }
}

void play_tones(WindowRecord& r) {
  if (!frame::ControlSettings.SOUNDONERROR || !r.playtones) return;
  for (int i = 0; i < r.ntones && i < kToneSlots; ++i) {
    uint16_t f = get16(r.tones, i);
    // The tables hold frequencies in Hz and the speaker wants a divisor: 1000 Hz gives 1193. A
    // frequency of 0 is passed over, which avoids the division, but its delay still runs.
    if (f) speaker_tone_on(uint16_t(1193180u / f));
    pc::clock::delay_ms(get16(r.delays, i));
  }
  speaker_silent();
  // The request is good for one playing; it must be set again for another window.
  r.playtones = 0;
}

// Parses the button list into the label slots; returns nothing, ends the
// program on a faulty list.
void parse_buttons(int index, const char* buttons) {
  WindowRecord& r = WINS[index];
  // Debug level 9 skips the checks for a missing delimiter, bad digits and percellnum.
  const bool check = !debug(9);
  if (check && !std::strchr(buttons, char(kDel))) {
    char text_[3400];
    snprintf(text_, sizeof text_,
             "Fatal Internal Error\nButton containment error.\n\nMissing delimter.\n\nRaw data : "
             "%s\nReport   : %s",
             buttons, location(r));
    internal_error(text_);
  }
  int slot = 0;
  int prev_end = 0;
  size_t n = std::strlen(buttons);
  // Slots are opened as they are needed, at full block size, and cut down once the label's length
  // is known.
  auto fresh = [&](int s) {
    r.B1BUFF[s] = wm::allocz(kLabelBlock, 1);
    if (r.B1BUFF[s] < 0)
      fatalmsg(
          "Fatal Error: windows::win\nGeneral    : Unable to allocate a dynamic memory block "
          "B1BUFF[%u].",
          unsigned(s));
  };
  fresh(0);
  int len = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(buttons[i]);
    if (c != kDel) {
      // Characters beyond the limit are dropped without a message, while the scan goes on to the
      // delimiter.
      if (len < kMaxLabel) {
        set8(r.B1BUFF[slot], len, c);
        ++len;
      }
      continue;
    }
    set8(r.B1BUFF[slot], len, 0);
    if (wm::resize(r.B1BUFF[slot], uint32_t(len + 1)) < 0 || wm::address(r.B1BUFF[slot]).null())
      fatalmsg(
          "Fatal Error: windows::win\nGeneral    : Unable to resize the dynamic memory block "
          "B1BUFF[%u].",
          unsigned(slot));
    r.bytesused += uint32_t(len + 1);
    // A label may be followed by '@' and two decimal digits, the position of its highlighted
    // character counted from 0. "Yes", kDel, "@00" marks the Y; without the code the position
    // stays 0, as vwin set it.
    if (i + 1 < n && buttons[i + 1] == '@') {
      // Digits missing at the end of the list become zero characters, so they fail the digit test
      // and nothing is read past the string.
      char tx[3] = {i + 2 < n ? buttons[i + 2] : '\0', i + 3 < n ? buttons[i + 3] : '\0', 0};
      set8(r.TX, 0, uint8_t(tx[0]));
      set8(r.TX, 1, uint8_t(tx[1]));
      bool digits = std::isdigit(uint8_t(tx[0])) && std::isdigit(uint8_t(tx[1]));
      if (!digits && check) {
        char text_[3400];
        snprintf(text_, sizeof text_,
                 "Fatal Internal Error\nButton containment error.\n\nInvalid digit.\nRaw data : "
                 "%s\nReport   : %s",
                 buttons, location(r));
        internal_error(text_);
      }
      int value = digits ? (tx[0] - '0') * 10 + (tx[1] - '0') : 0;
      set8(r.HLC, slot, uint8_t(value));
      // Steps over '@' and one digit position more, leaving i on the second digit for the loop to
      // pass. At the end of the list it is held at the last character.
      i += 3;
      if (i >= n) i = n - 1;
    }
    int end = int(i);
    // parse_body later writes its own offsets into the same two tables, so these values must not
    // be relied on after it has run.
    set16(r.set0, slot, uint16_t(slot == 0 ? end : end - prev_end));
    set16(r.set1, slot, uint16_t(end));
    prev_end = end;
    // A button is counted as its label plus four columns, so "Yes" takes 7.
    r.tblen = uint16_t(r.tblen + len + 4);
    // The width of the first button is kept and later used for placing and hit-testing all of
    // them, so a row is even when its labels have equal length.
    if (slot == 0) r.indblen = uint16_t(len + 4);
    ++slot;
    len = 0;
    if (slot >= kMaxButtons) break;  // no room for more labels
    fresh(slot);
  }
  // Whatever follows the last delimiter sits in the spare slot.
  if (slot < kLabelSlots && r.B1BUFF[slot] >= 0) set8(r.B1BUFF[slot], len, 0);
  // Counts finished labels; text after the last delimiter does not make a button.
  r.nbuttons = uint16_t(slot);
  if (check && r.nbuttons < r.percellnum) {
    char text_[400];
    snprintf(text_, sizeof text_,
             "Fatal Internal Error\nButton percellnum error.\n\nButtons              : %-2u\n"
             "Requested percellnum : %-2u\n\x7fReport : %s",
             unsigned(r.nbuttons), unsigned(r.percellnum), location(r));
    internal_error(text_);
  }
}

void parse_body(int index, const char* title) {
  WindowRecord& r = WINS[index];
  const char* ebuff = text(r.EBUFF);
  int n = r.pblen;
  // The search covers the formatted length and not the whole buffer, so leftovers of an earlier
  // text cannot satisfy it.
  if (!debug(9) && !std::memchr(ebuff, kDel, size_t(n))) {
    char text_[400];
    snprintf(text_, sizeof text_,
             "Fatal Internal Error\nPrint buffer containment error.\n\nMissing line delimiter.\n\n"
             "Report : %s\n\nThe following is a alternate representation\nof the raw data as it "
             "was sent.",
             location(r));
    internal_error(text_, title, ebuff, true);
  }
  int prev = 0;
  int lines = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t c = get8(r.EBUFF, i);
    set8(r.TBUFF, i, c);
    if (c != kDel) continue;
    // The delimiter becomes a zero in TBUFF, which turns each line into a string of its own, while
    // EBUFF keeps the raw text for the error dumps.
    set8(r.TBUFF, i, 0);
    // A code after the delimiter is two hex digits and colours the line that just ended: "AB",
    // kDel, "@1F" gives AB attribute 0x1F. Lines without one keep the window's attribute that vwin
    // filled in.
    if (lines < kMaxLines && i + 1 < n && get8(r.EBUFF, i + 1) == '@') {
      char tx[3] = {char(get8(r.EBUFF, i + 2)), char(get8(r.EBUFF, i + 3)), 0};
      set8(r.TX, 0, uint8_t(tx[0]));
      set8(r.TX, 1, uint8_t(tx[1]));
      set8(r.CLC, lines, uint8_t(util::hexdec(tx) & 0xFF));
    }
    // Done before the offsets are stored, so a distance covers the code as well. It also happens
    // when the line table is full, so the code is passed over there too.
    if (i + 1 < n && get8(r.EBUFF, i + 1) == '@') i += 3;
    if (lines < kMaxLines) {
      set16(r.set0, lines, uint16_t(lines == 0 ? i : i - prev));
      set16(r.set1, lines, uint16_t(i));
      ++lines;
    }
    prev = i;
  }
  // Closes any text after the last delimiter; it is not counted as a line and is not drawn.
  set8(r.TBUFF, n < kMaxPrintBuffer ? n : kMaxPrintBuffer - 1, 0);
  r.linecount = uint16_t(lines);
  r.indslen = 0;
  // The distances include delimiters and colour codes, so the result can be larger than the
  // longest visible line but not smaller.
  for (int i = 0; i < lines; ++i) r.indslen = std::max<uint16_t>(r.indslen, get16(r.set0, i));
}

void layout(int index, const char* title, const char* buttons) {
  WindowRecord& r = WINS[index];
  r.titlelen = uint16_t(title ? std::strlen(title) : 0);
  // Without buttons the body gets 3 extra rows; the button row and its spacing take 2 more.
  r.Sizey = uint16_t(r.linecount + (r.nbuttons > 0 ? 5 : 3));
  r.alen[0] = r.indslen;
  r.alen[1] = r.tblen;
  r.alen[2] = r.titlelen;
  r.longestlen = std::max({r.alen[0], r.alen[1], r.alen[2]});
  // Adds two columns of margin on each side: a longest entry of 30 gives halfx = 17 and a Sizex of
  // 34.
  r.halfx = uint16_t(r.longestlen / 2 + 2);
  r.xleft = uint16_t(windows_state.centrex - r.halfx);
  r.xright = uint16_t(windows_state.centrex + r.halfx);
  // For a very wide window xleft wraps below zero, yet the 16 bit difference is still right:
  // centre 39 and halfx 50 give 65525 and 89, and a Sizex of 100. The size check below then sees
  // the true width.
  r.Sizex = uint16_t(r.xright - r.xleft);
  r.bpad = uint16_t(unsigned(r.Sizex - r.tblen) / unsigned(r.nbuttons + 1));
  // The gaps must be at least four columns wide. With Sizex = 34, tblen = 24 and 2 buttons, 10
  // columns remain but 12 are needed, so Sizex grows to 36 and bpad becomes 12 / 3 = 4.
  if (int(r.Sizex) - int(r.tblen) < 4 * r.nbuttons + 4) {
    r.Sizex = uint16_t(r.tblen + 4 * r.nbuttons + 4);
    r.bpad = uint16_t(unsigned(r.Sizex - r.tblen) / unsigned(r.nbuttons + 1));
  }
  if (!debug(9) && (r.Sizex > screen.videoinfo.cols || r.Sizey > screen.videoinfo.rows)) {
    char text_[1200];
    snprintf(text_, sizeof text_,
             "Fatal Windowing Error\nA window with the title : '%s'\nis requesting a window size "
             "which exceeds\nthe current maximum video dimensions.\n\nThe following is a alternate "
             "representation\nof the raw data as it was sent.\nSource   : %s\nSizex    : %u\n"
             "cols     : %u\nSizey    : %u\nrows     : %u\nalen[0]  : %u\nalen[1]  : %u\n"
             "alen[2]  : %u\nlinecount: %u",
             title ? title : "", location(r), unsigned(r.Sizex), unsigned(screen.videoinfo.cols),
             unsigned(r.Sizey), unsigned(screen.videoinfo.rows), unsigned(r.alen[0]),
             unsigned(r.alen[1]), unsigned(r.alen[2]), unsigned(r.linecount));
    internal_error(text_, title, text(r.EBUFF), true);
  }
  (void)buttons;
}

void hotkey_checks(int index, const char* buttons) {
  WindowRecord& r = WINS[index];
  // Debug level 3 allows labels whose highlighted position is a blank or lies outside the text.
  if (debug(3)) return;
  for (int i = 0; i < r.nbuttons; ++i) {
    const char* label = text(r.B1BUFF[i]);
    size_t len = std::strlen(label);
    uint8_t hot = get8(r.HLC, i);
    const char* what = nullptr;
    if (hot >= len)
      what = "Invalid highlighted character position.";
    else if (label[hot] == ' ')
      what = "Invalid highlighted character.";
    if (what) {
      char text_[3600];
      snprintf(text_, sizeof text_,
               "Fatal Internal Error\nButton containment error.\n\n%s\n\nRaw data : %s\n"
               "Button # : %u\n\nReport   : %s",
               what, buttons, unsigned(i + 1), location(r));
      internal_error(text_);
    }
  }
}

char hotkey_char(const WindowRecord& r, int i) {
  const char* label = text(r.B1BUFF[i]);
  uint8_t hot = get8(r.HLC, i);
  // A position outside the label gives 0. winscan tests that alt is not 0 before comparing, so
  // such a button has no hot key.
  if (hot >= std::strlen(label)) return 0;
  return char(std::toupper(uint8_t(label[hot])));
}

}  // namespace

// Returns the index of the record used and leaves the chosen button in its choice field, counted
// from 1. args is consumed, so the caller cannot read from it again.
int vwin(int index, const char* buttons, uint8_t attr, int percellnum, const char* title,
         const char* format, va_list args) {
  ++W.Acces;
  if (index < 0 || index >= kWindowStack || !WINS[index].allocated) {
    warnmsg(
        "Fatal Error : A window is being requested with no memory allocated to it.\n"
        "Temporary memory will be allocated to it, but you should exit this\n"
        "application as soon as possible.\n\nLocation    : windows::win");
    // The window is still shown, in a temporary record. The result is then another index than the
    // one passed in, so callers should go on with the returned value.
    index = ini_wins("WINDOWS::UAM_ERROR_TEMP");
  }
  WindowRecord& r = WINS[index];
  if (!format) format = "";
  size_t flen = std::strlen(format);
  // This measures the format itself; the formatted text is limited separately, when it is written
  // into EBUFF.
  if (flen > kMaxPrintBuffer)
    fatalmsg(
        "Fatal Error : Print buffer length exceeds maximum\nLocation    : windows::win\n"
        "Length      : %u\nMaximum     : %u",
        unsigned(flen), unsigned(kMaxPrintBuffer));
  if (wm::heapcorrupt())
    fatalmsg(
        "Fatal Error : Far heap corrupt.\nModule      : windows:win\nLocation    : On entry\n"
        "Origin      : %s",
        location(r));
  if (debug(6) && !r.nodetested) nodesizetest(index, 1, "win", location(r));

  // Layout fields of an earlier call on this record.
  for (auto& a : r.alen) a = 0;
  r.halfx = r.xleft = r.xright = r.Sizex = r.Sizey = r.bpad = 0;
  // tblen is summed up label by label, so a value left from an earlier call would widen the new
  // window.
  r.indblen = r.longestlen = r.pblen = r.eblen = r.indslen = r.titlelen = r.tblen = 0;
  r.linecount = r.lineoffset = r.nbuttons = 0;
  r.by = 0;
  r.percellnum = uint16_t(percellnum < 0 ? 0 : percellnum);
  r.attr = attr;
  r.bbufflen = uint16_t(buttons ? std::strlen(buttons) : 0);
  r.eblen = r.bbufflen;

  // Has to come before anything is painted, since closing the window puts this page back.
  GETP(r.AWINHANDLE);
  if (!r.overscreen) PUTP(screen.USERH);
  // TextBoxP overwrites the box state. With keepbox the caller's frame is remembered here and
  // restored when the window is done.
  if (r.keepbox) {
    r.savedbox[0] = screen.boxstate.Left;
    r.savedbox[1] = screen.boxstate.Top;
    r.savedbox[2] = screen.boxstate.Right;
    r.savedbox[3] = screen.boxstate.Bottom;
  }
  if (buttons && r.bbufflen > kMaxPrintBuffer && !debug(9)) {
    char text_[400];
    snprintf(text_, sizeof text_,
             "Fatal Internal Error\nThe print buffer length exceeds the maximum length.\n\n"
             "Report : %s\n\nThe following is a alternate representation\nof the raw data as it "
             "was sent.",
             location(r));
    internal_error(text_, title, buttons, true);
  }
  for (int i = 0; i < kMaxLines; ++i) set8(r.CLC, i, attr);
  if (buttons) {
    for (int i = 0; i < kLabelSlots; ++i) set8(r.HLC, i, 0);
  }
  // Releases the labels of an earlier call on this record. -1 marks a slot without a block, which
  // the later tests for >= 0 depend on.
  for (auto& b : r.B1BUFF) {
    if (b >= 0) wm::release(b);
    b = -1;
  }
  play_tones(r);

  if (buttons) parse_buttons(index, buttons);
  int written = vsnprintf(chars(r.EBUFF), kMaxPrintBuffer, format, args);
  if (written < 0) written = 0;
  // vsnprintf reports the length the full text would have had, so it is limited to what the buffer
  // really holds.
  r.pblen = uint16_t(std::min(written, kMaxPrintBuffer - 1));
  parse_body(index, title);
  layout(index, title, buttons);

  int cx = windows_state.centrex, cy = windows_state.centrey;
  // A request of 0 means "centre". One that does not fit gives a warning and leaves the window
  // centred in that direction, while the other direction is judged by itself.
  if (r.reqx) {
    if (trial_fits_x(r.reqx, r.Sizex)) {
      cx = r.reqx;
    } else {
      warnmsg(
          "Windowing Warning\nAuto x centering will not be allowed\n\nAuto x centering will be "
          "disabled for\nthis window.\n\nRequested x : %-3u\nMid x size  : %-3u",
          unsigned(r.reqx), unsigned(r.Sizex / 2));
    }
  }
  if (r.reqy) {
    if (trial_fits_y(r.reqy, r.Sizey)) {
      cy = r.reqy;
    } else {
      warnmsg(
          "Windowing Warning\nAuto y centering will not be allowed\n\nAuto y centering will be "
          "disabled for\nthis window.\n\nRequested y : %-3u\nMid y size  : %-3u",
          unsigned(r.reqy), unsigned(r.Sizey / 2));
    }
  }
  heap_test(304);
  drawframe(r, cx, cy, title);
  if (debug(4)) plotxy(r.left, r.bottom + 1, 0x70, location(r));
  if (!helpactive && !r.nohelp && r.nbuttons > 0)
    plotxy(r.left + 2, r.bottom, uint8_t((attr & 0xF0) | 0x0B), " F1-Help ");

  // Puts the buttons two rows above the bottom line, inside the rows that layout added for them.
  r.by = uint16_t(r.bottom - 2);
  // A single button is centred; several are spread with equal gaps. With left = 20, bpad = 4 and
  // indblen = 9, the first starts at 24 and the second at 20 + 8 + 9 = 37.
  if (r.nbuttons == 1) {
    set16(r.bx, 0, uint16_t(r.left + r.Sizex / 2 - r.indblen / 2));
  } else {
    for (int i = 0; i < r.nbuttons; ++i)
      set16(r.bx, i, uint16_t(r.left + r.bpad * (i + 1) + r.indblen * i));
  }
  if (frame::ControlSettings.TYPEMATIC) r.typewriter = 0;
  heap_test(457);
  // The wish is copied and then cleared, so the effect applies to this window and not to the next
  // one on the record.
  bool typewriter = r.typewriter != 0;
  r.typewriter = 0;
  drawbody(index, typewriter);
  heap_test(624);

  // A window without buttons is finished here: it counts as answered with 1, stays on the screen
  // and does not have its page saved in BWINHANDLE.
  if (r.nbuttons == 0) {
    if (r.keepbox) {
      screen.boxstate.Left = r.savedbox[0];
      screen.boxstate.Top = r.savedbox[1];
      screen.boxstate.Right = r.savedbox[2];
      screen.boxstate.Bottom = r.savedbox[3];
    }
    r.choice = 1;
    return index;
  }
  if (mouse.present && mouse.cursorstate != 1) {
    mouseshow();
    // Remembers that this window turned the pointer on, so that winscan turns it off again in that
    // case alone.
    r.mouseshown = 1;
  }
  hotkey_checks(index, buttons);
  // A window that will not be scanned yet shows its default button just when showdefault asks for
  // it.
  drawbuttons(index, !r.noscan || r.showdefault);
  // Empties the keyboard buffer, so keys typed before the window appeared cannot answer it.
  while (getkey() != 0) {
  }
  // Taken last, when buttons and pointer are in place, as the page that winscan puts back after
  // the window was hidden.
  GETP(r.BWINHANDLE);
  if (!r.noscan) return winscan(index);
  return index;
}

int win(int index, const char* buttons, uint8_t attr, int percellnum, const char* title,
        const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vwin(index, buttons, attr, percellnum, title, format, args);
  va_end(args);
  return result;
}

// Splits a line into words when it contains a backquote and returns 1; any other line returns 0
// with both counts cleared. The words, their colours and their positions are left in the record
// for drawbody.
int SFIC(int index, const char* line, uint8_t lineattr) {
  WindowRecord& r = WINS[index];
  size_t len = std::strlen(line);
  if (len == 0 || !std::strchr(line, '`')) {
    r.wordcount = 0;
    r.codecount = 0;
    return 0;
  }
  sfic_heap_test(1);
  r.codecount = 0;
  unsigned spaces = 0;
  for (size_t i = 0; i < len; ++i) {
    if (line[i] == '`') ++r.codecount;
    if (line[i] == ' ') ++spaces;
  }
  // Frees the words of the previous line. Entries past the new count stay at -1, so they are not
  // freed again.
  for (auto& w : r.words) {
    if (w >= 0) wm::release(w);
    w = -1;
  }
  unsigned count = spaces + 1;
  if (count > kMaxWords)
    fatalmsg(
        "Fatal Error: windows::SFIC\nGeneral    : Number of word requested exceeds "
        "maximum(50).\nRequested # of words : %u",
        count);
  r.wordcount = uint8_t(count);
  size_t cp = 0;
  unsigned visible = 0;
  for (unsigned j = 0; j < count; ++j) {
    if (cp > len)
      fatalmsg(
          "Fatal Error: windows::SFIC\nGeneral    : Current pointer exceeds 'str' length.\n"
          "cp : %u, len : %u",
          unsigned(cp), unsigned(len));
    char word[kMaxPrintBuffer + 1];
    size_t wl = 0;
    if (cp < len && line[cp] == ' ') {
      ++cp;
      if (cp < len) word[wl++] = line[cp++];
    }
    while (cp < len && line[cp] != ' ') word[wl++] = line[cp++];
    word[wl] = 0;
    ++cp;
    uint8_t wattr = lineattr;
    // The code follows its word directly: "Esc`1F" is shown as Esc in attribute 0x1F. The word is
    // cut at the backquote, so its length covers just the visible part.
    if (char* q = std::strchr(word, '`')) {
      char digits[16] = {};
      std::strncpy(digits, q + 1, 15);
      wattr = uint8_t(util::hexdec(digits) & 0xFF);
      *q = 0;
      wl = size_t(q - word);
    }
    r.words[j] = wm::allocz(uint32_t(wl + 1), 1);
    if (r.words[j] < 0)
      fatalmsg(
          "Fatal Error: windows::SFIC\nGeneral    : Unable to allocate dynamic memory for "
          "words[%u].",
          j);
    r.bytesused += uint32_t(wl + 1);
    std::memcpy(chars(r.words[j]), word, wl + 1);
    r.wordattr[j] = wattr;
    r.wordx[j] = uint8_t(visible);
    visible += unsigned(wl);
  }
  sfic_heap_test(2);
  return 1;
}

int winscan(int index) {
  WindowRecord& r = WINS[index];
  if (wm::heapcorrupt())
    fatalmsg(
        "Fatal Error : Far heap corrupt.\nModule      : windows:winscan\nLocation    : On "
        "entry\nOrigin      : %s",
        location(r));
  if (debug(6) && !r.nodetested && nodesizetest(index, 0, "winscan", location(r)) != 0)
    fatalmsg(
        "Fatal Internal Error: \nAn attempt has been made to scan a window that\n"
        "has never had memory allocated to it.");
  // vwin may have drawn the buttons of such a window without a highlight, so it is added now that
  // a choice is possible.
  if (r.noscan) drawbuttons(index, true);
  ++W.Scand;
  // Nothing can be chosen in a window without buttons: it counts as seen.
  if (r.nbuttons == 0) {
    r.choice = 1;
    return index;
  }
  bool visible = true;
  for (;;) {
    if (debug(7)) recorddump(index);
    uint16_t key = 0, alt = 0;
    bool ext = false;
    // An injected key is used for one pass: both fields are cleared, and the pass returns with
    // choice 0 if the key chooses nothing. Its case is not changed, unlike that of a typed key.
    if (r.keyinjected) {
      key = r.injectkey;
      alt = r.injectalt;
      r.injectkey = r.injectalt = 0;
      ext = extended != 0;
    } else {
      uint16_t code = getkey();
      key = uint16_t(std::toupper(code & 0xFF));
      alt = uint16_t(altletter(code));
      // The flag is considered just when a key was really read, so a value left over from an
      // earlier key has no effect.
      ext = code != 0 && extended != 0;
    }
    // Code 0x5A is Shift+F7. The window is painted again from its saved page once windowsstack
    // returns.
    if (ext && key == 0x5A && frame::ControlSettings.DOORSOPEN) {
      windowsstack();
      PUTP(r.BWINHANDLE);
    }
    // F1 or the right mouse button asks for help. While the window is hidden the answer is a tone
    // of about 400 Hz (1193180 / 2982).
    if (!r.nohelp && ((ext && key == 0x3B) || mouse.rightpress)) {
      mouse.rightpress = 0;
      if (visible) {
        help::help(helptopic);
      } else {
        speaker_tone_on(2982);
        pc::clock::delay_ms(110);
        speaker_silent();
      }
      continue;
    }
    if (ext && key == 0x44 && !r.keyinjected && !r.nohelp) {
      if (visible) {
        // F10 hides the window. Its page is saved again first so that the present highlight
        // returns with it, and then the page from before the window is shown under a message bar.
        GETP(r.BWINHANDLE);
        PUTP(r.AWINHANDLE);
        char bar[140];
        util::centretext("F10-Toggles window...", bar, screen.videoinfo.cols);
        plotxy(0, 0, 0x7F, bar);
        visible = false;
      } else {
        PUTP(r.BWINHANDLE);
        visible = true;
      }
      continue;
    }
    if (!visible) {
      // While hidden the window takes no choice, and clicks are dropped so that they do not act
      // once it is back.
      clearmouseflags();
      continue;
    }
    bool left_arrow = ext && key == 0x4B, right_arrow = ext && key == 0x4D;
    // The extended flag must be clear, because the low byte of a function or arrow key is a scan
    // code and could equal these values.
    bool enter_esc = !ext && (key == 0x0D || key == 0x1B);
    bool match = false;
    for (int i = 0; i < r.nbuttons && !match; ++i) {
      if (enter_esc || left_arrow || right_arrow) match = true;
      if (alt && alt == uint16_t(hotkey_char(r, i))) match = true;
    }
    bool click = mouse.leftpress != 0;
    if (!match && !click) {
      if (r.keyinjected) {
        // Tells the caller that the injected key meant nothing here; the window stays open.
        r.choice = 0;
        return index;
      }
      continue;
    }
    // The highlight wraps around: from button 1, or from 0 when none was set, Left goes to the
    // last one, and Right goes from the last to the first.
    if (left_arrow) r.percellnum = r.percellnum <= 1 ? r.nbuttons : uint16_t(r.percellnum - 1);
    if (right_arrow) r.percellnum = r.percellnum >= r.nbuttons ? 1 : uint16_t(r.percellnum + 1);
    drawbuttons(index, true);
    // Keeps the saved page in step with the new highlight, so a later repaint does not bring back
    // the old one.
    GETP(r.BWINHANDLE);
    int chosen = -1;
    // A window whose Esc means a button of its own (a question's No) takes it.
    if (!ext && key == 0x1B && r.escbutton >= 1 && r.escbutton <= r.nbuttons)
      chosen = r.escbutton - 1;
    for (int l = 0; l < r.nbuttons && chosen < 0; ++l) {
      int bxl = get16(r.bx, l);
      bool on_button = mouse.present && mouse.row == r.by && mouse.column >= bxl &&
                       mouse.column <= bxl + r.indblen;
      if (on_button || (enter_esc && r.percellnum == l + 1) ||
          (alt && alt == uint16_t(hotkey_char(r, l))))
        chosen = l;
    }
    if (chosen >= 0) {
      // The highlight is taken off, the button is shown pressed, and the page from before the
      // window then replaces everything, frame and shadow included.
      drawbuttons(index, false);
      inbutton(get16(r.bx, chosen), r.by);
      PUTP(r.AWINHANDLE);
      if (r.keepbox) {
        screen.boxstate.Left = r.savedbox[0];
        screen.boxstate.Top = r.savedbox[1];
        screen.boxstate.Right = r.savedbox[2];
        screen.boxstate.Bottom = r.savedbox[3];
      }
      if (r.mouseshown) {
        mousehide();
        r.mouseshown = 0;
      }
      // Cleared at the close, so the next window on this record is scanned at once unless noscan
      // is set again.
      r.noscan = 0;
      r.choice = uint8_t(chosen + 1);
      clearmouseflags();
      return index;
    }
    clearmouseflags();
    // An injected arrow key ends up here after moving the highlight: choice is 0 and the window is
    // still open, so the caller can inject another key.
    if (r.keyinjected) {
      r.choice = 0;
      return index;
    }
  }
}

}  // namespace windows
