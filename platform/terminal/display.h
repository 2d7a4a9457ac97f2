// Display memory: the colour text page as rows x columns cells of a character byte (code page 437)
// and an attribute byte, with the hardware cursor. The console writes here directly; a Renderer
// mirrors it to a terminal. Rows and columns are 1-based.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace archex::platform {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

enum class CursorShape { kHidden, kUnderline, kHalfBlock, kNormal };

class DisplayMemory {
 public:
  explicit DisplayMemory(int rows = 25, int cols = 80);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  Cell at(int row, int col) const { return cells_[index(row, col)]; }
  void put(int row, int col, Cell c) {
    size_t i = index(row, col);
    cells_[i] = c;
    stamps_[i] = ++writes_;
  }
  // The number of cell writes so far, and the number of the last write to one cell (0 for none):
  // which cells were written since a moment, also those written with what they held.
  uint64_t writes() const { return writes_; }
  uint64_t stamp(int row, int col) const { return stamps_[index(row, col)]; }
  // Blanks rows top..bottom, full width, in attr.
  void clear_rows(int top, int bottom, uint8_t attr);
  // Scrolls rows top..bottom up by one; the bottom one becomes blank in attr. The cells that move
  // keep the numbers of their writes; only the new bottom row counts as written.
  void scroll_up(int top, int bottom, uint8_t attr);
  // Scrolls so far, and scroll n (from 0) as its top and bottom row while it is among the last
  // kScrollsKept; {0, 0} when it is older.
  static constexpr size_t kScrollsKept = 64;
  uint64_t scrolls() const { return scrolls_; }
  std::pair<int, int> scroll(uint64_t n) const;

  // Row 0: the cursor stands wherever the view has it (a child program left it there).
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  void set_cursor(int row, int col) {
    cursor_row_ = row;
    cursor_col_ = col;
  }
  CursorShape cursor_shape() const { return shape_; }
  void set_cursor_shape(CursorShape s) { shape_ = s; }
  int border() const { return border_; }
  void set_border(int b) { border_ = b; }

  // One row's characters as text (for tests and goldens).
  std::string row_text(int row) const;

 private:
  size_t index(int row, int col) const {
    return static_cast<size_t>((row - 1) * cols_ + (col - 1));
  }
  int rows_;
  int cols_;
  std::vector<Cell> cells_;
  std::vector<uint64_t> stamps_;
  uint64_t writes_ = 0;
  std::vector<std::pair<int, int>> scroll_log_;  // the last kScrollsKept scrolls, in a ring
  uint64_t scrolls_ = 0;
  int cursor_row_ = 1;
  int cursor_col_ = 1;
  CursorShape shape_ = CursorShape::kNormal;
  int border_ = 0;
};

// Mirrors display memory somewhere a person can see it.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Brings the view in step with display memory (only what changed).
  virtual void present(const DisplayMemory& mem) = 0;
  // Someone else (a child program) has written on the view: what it shows is no longer known,
  // and it stays as it is. From here on each present shows the cells that are written after this
  // call, whatever the view held, until a full redraw; the other cells keep what the child left.
  virtual void invalidate() = 0;
  // The cursor position a child program left on the view, 1-based; {0,0} when unknown.
  virtual std::pair<int, int> query_cursor() = 0;
  // Leaves the view as a plain terminal again, for good (the end of the program): cursor shown in
  // its start shape, attributes reset, the user's own window title back.
  virtual void release() = 0;
  // Lends the view to a child program: the cursor shown in its start shape and the colours of
  // display memory's cell at the cursor set, so that the child's text shows in the colours of
  // the screen it writes on; the window title stays.
  virtual void release_to_child() { release(); }
  // The window title while the program runs, in code page 437 (every byte shows as its glyph);
  // empty for the user's own. Sent at once; a window smaller than display memory shows its own
  // notice instead while it is small.
  virtual void set_title(std::string_view) {}
  // The view's own bell, for a host where no speaker sounds.
  virtual void bell() {}
};

// A renderer that shows nothing: display memory lives in memory only.
class NullRenderer final : public Renderer {
 public:
  void present(const DisplayMemory&) override {}
  void invalidate() override {}
  std::pair<int, int> query_cursor() override { return {0, 0}; }
  void release() override {}
};

}  // namespace archex::platform
