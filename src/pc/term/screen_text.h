// The page as text for the headless runner and the exit print: one line of
// UTF-8 per row (trailing blanks kept), or two hex digits per cell for the
// attributes, and a search for a text on one row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc::term {

std::string screen_row_text(int row);  // UTF-8, all cols cells
std::string screen_text();             // every row, each ended by '\n'
std::string screen_attrs();            // every row, "1F1F4E...\n"
// Only the rows marked in `rows` are searched when it is given (rows past
// its end are not).
bool screen_contains(std::string_view utf8_text, const std::vector<bool>* rows = nullptr);
// What DOS leaves on screen at exit: the rows up to the cursor's (or the last
// row holding text, when that is further down), trailing blanks removed.
std::string screen_leftover();

}  // namespace pc::term
