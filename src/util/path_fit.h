// Fitting a path into a fixed-width field of a screen or a report. DOS kept
// directory paths within 64 characters; a drive that Linux wrote may hold
// deeper ones, and a field too narrow for such a path shows its deepest part:
// the path is shortened from the left and starts with "...".
//
//   std::string shown = util::fit_path_left(directory, 80);
//   // "C:\A\B\...\DEEP\SUB" stays whole when it fits, else "...EP\SUB" in 80
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// The path itself when it has at most `width` characters; else "..." and
// the last width - 3 characters, exactly `width` in all (width below 3: the
// last `width` characters).
std::string fit_path_left(std::string_view path, std::size_t width);

}  // namespace util
