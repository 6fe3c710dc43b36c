/*
 * Turns the video page into text and searches it. The page holds two bytes per cell, the character
 * and then its attribute, so a cell starts at (row * cols + column) * 2. Cells beyond the end of
 * the page read as blanks or as attribute 0, so a short page still gives full-width rows.
 * screen_text, screen_leftover and the non-ASCII search build on screen_row_text, while the ASCII
 * search reads the page bytes itself.
 */
#include "pc/term/screen_text.h"

#include "pc/term/cp437.h"
#include "pc/video/video.h"

namespace pc::term {
namespace {

const char kHex[] = "0123456789ABCDEF";

bool row_blank(int row) {
  auto page = video::page_bytes();
  const int cols = video::cols();
  for (int x = 0; x < cols; ++x) {
    std::size_t at = (std::size_t(row) * std::size_t(cols) + std::size_t(x)) * 2;
    // Space, 0 and FFh count as empty. The attribute is not looked at, so a coloured bar without
    // text is blank.
    if (at < page.size() && page[at] != ' ' && page[at] != 0 && page[at] != 0xFF) return false;
  }
  return true;
}

}  // namespace

std::string screen_row_text(int row) {
  auto page = video::page_bytes();
  const int cols = video::cols();
  std::string out;
  for (int x = 0; x < cols; ++x) {
    std::size_t at = (std::size_t(row) * std::size_t(cols) + std::size_t(x)) * 2;
    append_utf8(out, kCp437[at < page.size() ? page[at] : ' ']);
  }
  return out;
}

std::string screen_text() {
  std::string out;
  for (int y = 0; y < video::rows(); ++y) {
    out += screen_row_text(y);
    out += '\n';
  }
  return out;
}

std::string screen_attrs() {
  auto page = video::page_bytes();
  const int cols = video::cols();
  std::string out;
  for (int y = 0; y < video::rows(); ++y) {
    for (int x = 0; x < cols; ++x) {
      std::size_t at = (std::size_t(y) * std::size_t(cols) + std::size_t(x)) * 2 + 1;
      uint8_t a = at < page.size() ? page[at] : 0;
      out += kHex[a >> 4];
      out += kHex[a & 15];
    }
    out += '\n';
  }
  return out;
}

bool screen_contains(std::string_view text, const std::vector<bool>* rows) {
  auto searched = [rows](int y) {
    return !rows || (std::size_t(y) < rows->size() && (*rows)[std::size_t(y)]);
  };
  // Printable ASCII text matches only cells that show ASCII: those are
  // searched as bytes, without a UTF-8 copy of every row.
  bool ascii = !text.empty();
  // An empty text does not count as ASCII and goes to the slower loop, where it matches the first
  // searched row.
  for (char c : text) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) {
    auto page = video::page_bytes();
    const std::size_t cols = std::size_t(video::cols());
    std::string row(cols, ' ');
    for (int y = 0; y < video::rows(); ++y) {
      if (!searched(y)) continue;
      for (std::size_t x = 0; x < cols; ++x) {
        std::size_t at = (std::size_t(y) * cols + x) * 2;
        char32_t u = kCp437[at < page.size() ? page[at] : ' '];
        row[x] = u < 0x80 ? char(u) : '\x7F';  // a glyph no ASCII text holds
      }
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
  for (int y = 0; y < video::rows(); ++y) {
    if (searched(y) && screen_row_text(y).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string screen_leftover() {
  int col = 0, row = 0;
  video::get_cursor(col, row);
  // A cursor in column 0 has nothing to its left, so its row is left out unless the loop below
  // finds text there or further down: row 10, column 0 gives 9.
  int last = col > 0 ? row : row - 1;
  for (int y = video::rows() - 1; y > last; --y) {
    if (!row_blank(y)) {
      last = y;
      break;
    }
  }
  std::string out;
  for (int y = 0; y <= last; ++y) {
    std::string line = screen_row_text(y);
    // Trailing blanks (U+0020 and the no-break space) go.
    for (;;) {
      // Both kinds are tried on each pass, as they may be mixed at the end of a row.
      if (!line.empty() && line.back() == ' ') {
        line.pop_back();
      } else if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\xC2\xA0") == 0) {
        line.resize(line.size() - 2);
      } else {
        break;
      }
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace pc::term
