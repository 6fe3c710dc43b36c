/*
 * Turns the bytes of a CP437 text into lines of Unicode characters and moves a window over them.
 * decode builds the Document, which the later steps only read, while apply and clamp change the
 * View. Terminal input goes through decode_key to a Key, apply moves the View by it, and render
 * draws the rows it then covers. rows and cols must be set before clamp or apply, since the scroll
 * limits depend on them.
 */
#include "pager.h"

#include <algorithm>
#include <cstdio>

#include "pc/term/cp437.h"

namespace readview {

namespace {

constexpr char kEndOfText = 0x1A;

// The length is taken before the move; clear then gives the moved-from string a known, empty state
// for reuse.
void end_line(Document& doc, std::u32string& line) {
  doc.widest = std::max(doc.widest, line.size());
  doc.lines.push_back(std::move(line));
  line.clear();
}

// The largest top that still fills the window: 100 lines in 24 rows give 76. Comparing first keeps
// the unsigned subtraction from wrapping.
size_t last_top(const View& view, const Document& doc) {
  size_t rows = size_t(std::max(view.rows, 1));
  return doc.lines.size() > rows ? doc.lines.size() - rows : 0;
}

size_t last_left(const View& view, const Document& doc) {
  size_t cols = size_t(std::max(view.cols, 1));
  return doc.widest > cols ? doc.widest - cols : 0;
}

}  // namespace

Document decode(std::string_view bytes) {
  Document doc;
  std::u32string line;
  bool open = false;  // characters since the last line end
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == kEndOfText) break;
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise add a second, empty line.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      end_line(doc, line);
      open = false;
      continue;
    }
    open = true;
    if (c == '\t') {
      // At least one space is written even on a tab stop: from column 3 a tab adds five, from
      // column 8 a full eight.
      do line.push_back(U' ');
      while (line.size() % kTabWidth != 0);
      continue;
    }
    // char may be signed, so without the cast bytes from 80h up could give a wrong index.
    line.push_back(pc::term::kCp437[uint8_t(c)]);
  }
  // "a" with or without a closing CR LF gives one line; without the test the closed form would
  // gain an empty one.
  if (open) end_line(doc, line);
  return doc;
}

std::string plain_text(const Document& doc) {
  std::string out;
  for (const std::u32string& l : doc.lines) {
    for (char32_t c : l) pc::term::append_utf8(out, c);
    out += '\n';
  }
  return out;
}

void clamp(View& view, const Document& doc) {
  view.top = std::min(view.top, last_top(view, doc));
  view.left = std::min(view.left, last_left(view, doc));
}

// Moves down or right may overshoot, as the final clamp pulls them back: in 100 lines with 24
// rows, 76 plus a page gives 100, then 76 again. Moves toward zero test first, since size_t would
// wrap.
bool apply(View& view, const Document& doc, Key key) {
  size_t page = size_t(std::max(view.rows, 1));
  switch (key) {
    case Key::kQuit:
      return false;
    case Key::kUp:
      if (view.top > 0) --view.top;
      break;
    case Key::kDown:
      ++view.top;
      break;
    case Key::kPageUp:
      view.top = view.top > page ? view.top - page : 0;
      break;
    case Key::kPageDown:
      view.top += page;
      break;
    case Key::kHome:
      view.top = 0;
      view.left = 0;
      break;
    case Key::kEnd:
      view.top = last_top(view, doc);
      break;
    case Key::kLeft:
      view.left = view.left > size_t(kTabWidth) ? view.left - kTabWidth : 0;
      break;
    case Key::kRight:
      view.left += kTabWidth;
      break;
    case Key::kNone:
      break;
  }
  clamp(view, doc);
  return true;
}

Key decode_key(std::string_view in, size_t& used) {
  used = 0;
  if (in.empty()) return Key::kNone;
  unsigned char c = uint8_t(in[0]);
  used = 1;
  if (c != 0x1B) {
    switch (c) {
      case 'q':
      case 'Q':
      case 0x03:  // Ctrl-C
        return Key::kQuit;
      case 'k':
        return Key::kUp;
      case 'j':
      case '\r':
      case '\n':
        return Key::kDown;
      case ' ':
        return Key::kPageDown;
      case 'b':
        return Key::kPageUp;
      case 'g':
        return Key::kHome;
      case 'G':
        return Key::kEnd;
      case 'h':
        return Key::kLeft;
      case 'l':
        return Key::kRight;
      default:
        return Key::kNone;
    }
  }
  if (in.size() == 1) {
    used = 0;  // an Esc key or the start of a sequence: the caller decides
    return Key::kNone;
  }
  char kind = in[1];
  if (kind != '[' && kind != 'O') {
    used = 1;  // Esc followed by something else: the Esc alone
    return Key::kQuit;
  }
  // ESC [ parameters final, or ESC O final.
  size_t i = 2;
  while (i < in.size() && ((in[i] >= '0' && in[i] <= '9') || in[i] == ';')) ++i;
  if (i >= in.size()) {
    used = 0;
    return Key::kNone;
  }
  // Counts the final byte too, so an unknown sequence is dropped whole and not read as separate
  // keys. ESC [ 5 ~ gives i = 3, used = 4 and params "5".
  used = i + 1;
  std::string_view params = in.substr(2, i - 2);
  switch (in[i]) {
    case 'A':
      return Key::kUp;
    case 'B':
      return Key::kDown;
    case 'C':
      return Key::kRight;
    case 'D':
      return Key::kLeft;
    case 'H':
      return Key::kHome;
    case 'F':
      return Key::kEnd;
    case '~':
      if (params == "5") return Key::kPageUp;
      if (params == "6") return Key::kPageDown;
      if (params == "1" || params == "7") return Key::kHome;
      if (params == "4" || params == "8") return Key::kEnd;
      return Key::kNone;
    default:
      return Key::kNone;
  }
}

std::string render(const View& view, const Document& doc, std::string_view name) {
  std::string out = "\033[H";
  for (int r = 0; r < view.rows; ++r) {
    char at[24];
    std::snprintf(at, sizeof at, "\033[%d;1H", r + 1);
    out += at;
    size_t n = view.top + size_t(r);
    if (n < doc.lines.size()) {
      const std::u32string& l = doc.lines[n];
      for (size_t k = view.left; k < l.size() && k < view.left + size_t(view.cols); ++k)
        pc::term::append_utf8(out, l[k]);
    }
    // Clears what a longer line of the previous frame left, so the screen need not be erased
    // before each frame.
    out += "\033[K";
  }
  // 100 lines with top 76 and 24 rows show 77-100; an empty text shows 0-0.
  size_t first = doc.lines.empty() ? 0 : view.top + 1;
  size_t last = std::min(doc.lines.size(), view.top + size_t(std::max(view.rows, 0)));
  char figures[96];
  std::snprintf(figures, sizeof figures, "  Lines %zu-%zu of %zu", first, last, doc.lines.size());
  std::string status =
      " READ  " + std::string(name) + figures + "   \u2191\u2193 PgUp PgDn Home End  Esc/q: quit ";
  // Cut the status line to the width less the last cell, which would make
  // some terminals scroll (counting characters, not bytes).
  int width = std::max(view.cols - 1, 0);
  std::string cut;
  int shown = 0;
  for (size_t i = 0; i < status.size() && shown < width;) {
    // The lead byte tells the length: an arrow starts with E2h and takes three bytes but counts
    // once, so it is never cut in half.
    size_t len = 1;
    unsigned char c = uint8_t(status[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    cut.append(status, i, len);
    i += len;
    ++shown;
  }
  char at[24];
  std::snprintf(at, sizeof at, "\033[%d;1H", view.rows + 1);
  out += at;
  out += "\033[7m" + cut + std::string(size_t(width - shown), ' ') + "\033[0m";
  return out;
}

}  // namespace readview
