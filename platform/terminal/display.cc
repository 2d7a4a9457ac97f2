#include "platform/terminal/display.h"

namespace archex::platform {

DisplayMemory::DisplayMemory(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      cells_(static_cast<size_t>(rows * cols)),
      stamps_(static_cast<size_t>(rows * cols), 0) {}

void DisplayMemory::clear_rows(int top, int bottom, uint8_t attr) {
  for (int r = top; r <= bottom; ++r)
    for (int c = 1; c <= cols_; ++c) put(r, c, Cell{' ', attr});
}

void DisplayMemory::scroll_up(int top, int bottom, uint8_t attr) {
  for (int r = top; r < bottom; ++r) {
    for (int c = 1; c <= cols_; ++c) {
      cells_[index(r, c)] = cells_[index(r + 1, c)];
      stamps_[index(r, c)] = stamps_[index(r + 1, c)];
    }
  }
  for (int c = 1; c <= cols_; ++c) put(bottom, c, Cell{' ', attr});
  if (scroll_log_.size() < kScrollsKept) scroll_log_.resize(kScrollsKept);
  scroll_log_[scrolls_ % kScrollsKept] = {top, bottom};
  ++scrolls_;
}

std::pair<int, int> DisplayMemory::scroll(uint64_t n) const {
  if (n >= scrolls_ || scrolls_ - n > kScrollsKept) return {0, 0};
  return scroll_log_[n % kScrollsKept];
}

std::string DisplayMemory::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) s.push_back(static_cast<char>(at(row, c).ch));
  return s;
}

}  // namespace archex::platform
