/*
 * Finds which character cells of the text page changed by comparing its bytes with a private copy.
 * collect() lists the differing rows, cell_changed() narrows them to single cells, and commit()
 * makes the live page the new copy. Until commit() runs, the copy stays as it was, so a repeated
 * collect() reports the same differences again.
 */
#include "pc/video/page_watch.h"

#include <algorithm>
#include <cstring>

#include "pc/video/video.h"

namespace pc::video {

bool PageWatch::collect() {
  rows_.clear();
  const int c = video::cols(), r = video::rows();
  auto page = page_bytes();
  const std::size_t row_bytes = std::size_t(c) * 2;
  const bool resized = c != cols_ || r != rows_on_page_;
  // Most looks find the page as it was: one comparison of the whole page.
  const std::size_t bytes = std::min(page.size(), std::size_t(r) * row_bytes);
  if (!stale_ && !resized && shown_.size() >= bytes &&
      std::memcmp(page.data(), shown_.data(), bytes) == 0)
    return false;
  for (int y = 0; y < r; ++y) {
    std::size_t at = std::size_t(y) * row_bytes;
    if (at + row_bytes > page.size()) break;
    // After a width change the same offset belongs to another cell, so old bytes prove nothing and
    // the row is listed regardless.
    if (stale_ || resized || at + row_bytes > shown_.size() ||
        std::memcmp(page.data() + at, shown_.data() + at, row_bytes) != 0)
      rows_.push_back(y);
  }
  return resized || !rows_.empty();
}

bool PageWatch::cell_changed(int col, int row) const {
  if (stale_ || cols_ != video::cols() || rows_on_page_ != video::rows()) return true;
  // Two bytes a cell: column 3 of row 2 at 80 columns is at (2 * 80 + 3) * 2 = 326.
  std::size_t at = (std::size_t(row) * std::size_t(cols_) + std::size_t(col)) * 2;
  auto page = page_bytes();
  if (at + 2 > page.size() || at + 2 > shown_.size()) return true;
  return page[at] != shown_[at] || page[at + 1] != shown_[at + 1];
}

void PageWatch::commit() {
  cols_ = video::cols();
  rows_on_page_ = video::rows();
  auto page = page_bytes();
  std::size_t n = std::min(page.size(), std::size_t(cols_) * std::size_t(rows_on_page_) * 2);
  shown_.assign(page.begin(), page.begin() + std::ptrdiff_t(n));
  stale_ = false;
  rows_.clear();
}

void PageWatch::invalidate() {
  stale_ = true;
}

}  // namespace pc::video
