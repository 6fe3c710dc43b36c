// The page as the front end last showed it, and what changed since: the
// program writes cells straight into video memory, so a front end keeps this
// copy and asks, whenever it renders, which rows and cells differ.
//
//   pc::video::PageWatch watch;
//   if (watch.collect()) for (int row : watch.rows()) draw(row, watch);
//   watch.commit();                           // the terminal now shows the page
#pragma once

#include <cstdint>
#include <vector>

namespace pc::video {

class PageWatch {
 public:
  // Compares the live page with the copy; true when anything (also the page
  // size) changed. rows() then lists the rows that differ.
  bool collect();
  const std::vector<int>& rows() const { return rows_; }
  // True when the cell differs from what was shown (or everything is stale).
  bool cell_changed(int col, int row) const;
  // Takes the live page as shown.
  void commit();
  // Makes every cell count as changed (after a resize or a lost terminal).
  void invalidate();
  int cols() const { return cols_; }
  int page_rows() const { return rows_on_page_; }

 private:
  std::vector<uint8_t> shown_;
  std::vector<int> rows_;
  int cols_ = 0;
  int rows_on_page_ = 0;
  bool stale_ = true;
};

}  // namespace pc::video
