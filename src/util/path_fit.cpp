// Shortening a path from the left for a fixed-width field.
#include "util/path_fit.h"

namespace util {

std::string fit_path_left(std::string_view path, std::size_t width) {
  if (path.size() <= width) return std::string(path);
  constexpr std::string_view kEllipsis = "...";
  if (width < kEllipsis.size()) return std::string(path.substr(path.size() - width));
  std::size_t keep = width - kEllipsis.size();
  return std::string(kEllipsis) + std::string(path.substr(path.size() - keep));
}

}  // namespace util
