// The pager of READ, the text viewer: a DOS text file (CP437, CR LF lines, an
// optional Ctrl-Z end mark) as lines of Unicode characters, the view onto
// them, the keys that move it and the terminal frame that shows it.
//
//   readview::Document doc = readview::decode(bytes);
//   readview::View view{.rows = 24, .cols = 80};
//   while (readview::apply(view, doc, readview::Key::kDown)) ...
//   std::string frame = readview::render(view, doc, "DRREPORT.TXT");
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace readview {

constexpr int kTabWidth = 8;

struct Document {
  std::vector<std::u32string> lines;  // tabs expanded, control bytes as their PC glyphs
  size_t widest = 0;
};

// CR LF, a lone LF and a lone CR each end a line; the first 1Ah ends the text.
Document decode(std::string_view bytes);

// The whole document as UTF-8 lines, each ended by "\n" (the output when
// standard output is not a terminal).
std::string plain_text(const Document& doc);

struct View {
  size_t top = 0;   // first line shown
  size_t left = 0;  // first column shown
  int rows = 24;    // text rows (the terminal's rows less the status line)
  int cols = 80;
};

enum class Key {
  kNone,
  kUp,
  kDown,
  kLeft,
  kRight,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kQuit,
};

// Moves the view; false for kQuit. The view never starts past the last page.
bool apply(View& view, const Document& doc, Key key);
// Keeps the view inside the document after a change of the terminal's size.
void clamp(View& view, const Document& doc);

// The key at the start of the terminal's input bytes and how many bytes it
// took (0 when the bytes end inside an escape sequence: read more, or take a
// lone Esc when nothing follows). Unknown bytes and sequences give kNone.
Key decode_key(std::string_view in, size_t& used);

// The frame for a VT100-like terminal: every text row from its first cell,
// then the status line in reverse video with the name and the line figures.
std::string render(const View& view, const Document& doc, std::string_view name);

}  // namespace readview
