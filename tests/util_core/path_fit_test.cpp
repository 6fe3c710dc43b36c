// Fitting a path into a fixed-width field: whole when it fits, else its
// deepest part after "...", exactly the field's width.
#include "util/path_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FitPathLeft, WholeWhenItFitsElseTheDeepestPartAfterThreeDots) {
  struct Case {
    std::string path;
    std::size_t width;
    std::string want;
  };
  const std::string p80(80, 'x');
  const Case cases[] = {
      {"", 10, ""},
      {"C:\\DOS", 10, "C:\\DOS"},
      {"C:\\DOS\\UTIL", 11, "C:\\DOS\\UTIL"},    // exactly the width
      {"C:\\DOS\\UTIL\\", 11, "...OS\\UTIL\\"},  // one more: shortened
      {"C:\\A\\B\\C\\DEEPEST", 10, "...DEEPEST"},
      {p80, 80, p80},
      {p80 + "\\TAIL", 80, "..." + std::string(72, 'x') + "\\TAIL"},
      {"ABCDEF", 2, "EF"},  // too narrow for the dots
      {"ABCDEF", 3, "..."},
  };
  for (const Case& c : cases) {
    std::string got = util::fit_path_left(c.path, c.width);
    EXPECT_EQ(got, c.want) << c.path << " in " << c.width;
    EXPECT_LE(got.size(), c.width) << c.path;
  }
}

}  // namespace
