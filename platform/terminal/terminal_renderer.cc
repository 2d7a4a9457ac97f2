// The escape sequences this renderer sends (ECMA-48 unless noted):
//
//   CSI r ; c H    CUP   cursor to row r, column c (CSI r H for column 1, CSI H for home)
//   CSI n C        CUF   cursor forward n columns (CSI C for one)
//   CR, CR LF            column 1 of this row, of the next row (never on the terminal's last row)
//   CSI 2 J        ED    erase the whole terminal in the current background (a full redraw, and
//                        a frame that blanks most of the screen)
//   CSI J          ED    erase from the cursor to the end, in the terminal's default colours (the
//                        rows of a larger window below display memory, after a clear)
//   CSI K          EL    erase to the end of the row in the current background (a blank tail);
//                        in the default colours, what lies right of display memory after a clear
//                  ED and EL stand for blanks in the current background only where terminfo
//                  says the terminal has bce: others paint what they erase in their default.
//   CSI ... m      SGR   0 reset; 5 blink, 25 no blink; 30-37 and 90-97 foreground, 40-47
//                        background (PC colour c is ANSI colour {0,4,2,6,1,5,3,7}[c & 7], bright
//                        for foreground 8-15)
//   CSI ? 25 l/h   DECTCEM  hide / show the cursor
//   CSI n SP q     DECSCUSR cursor shape: 4 underline, 2 block (for the half block), 0 default
//   CSI ? n c      Linux console cursor shape instead of DECSCUSR: 2 underline, 4 lower half,
//                  0 default
//   CSI 6 n        DSR   asks for the cursor position; the answer is CSI r ; c R
//   BEL                  the terminal's own bell, where no speaker sounds
//   CSI 22;0 t, CSI 23;0 t   xterm: keeps the window title, and puts it back
//   OSC 2 ; text BEL     xterm: the window title: the program's own, or the notice of a window
//                        smaller than the screen, which tells of it without touching a cell
//
// The cursor is left where the terminal has it while display memory's cursor row is 0: after a
// child program, until the console needs to know where it is.
//
// Every frame is built in one buffer and written with one write.

#include "platform/terminal/terminal_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/terminal/terminfo.h"

namespace archex::platform {
namespace {

constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int fg_code(int attr) {
  int f = attr & 15;
  return (f >= 8 ? 90 : 30) + kAnsi[f & 7];
}
int bg_code(int attr) {
  return 40 + kAnsi[(attr >> 4) & 7];
}
bool blinks(int attr) {
  return (attr & 0x80) != 0;
}

void append_num(std::string& out, int n) {
  out += std::to_string(n);
}

// The SGR that turns the state from (an attribute byte, or -1 unknown) into to.
void append_sgr(std::string& out, int from, int to) {
  out += "\x1b[";
  if (from < 0) {
    out += "0;";
    if (blinks(to)) out += "5;";
    append_num(out, fg_code(to));
    out += ';';
    append_num(out, bg_code(to));
  } else {
    bool first = true;
    auto part = [&](int code) {
      if (!first) out += ';';
      append_num(out, code);
      first = false;
    };
    if (blinks(from) != blinks(to)) part(blinks(to) ? 5 : 25);
    if (fg_code(from) != fg_code(to)) part(fg_code(to));
    if (bg_code(from) != bg_code(to)) part(bg_code(to));
  }
  out += 'm';
}

std::string cup(int row, int col) {
  std::string s = "\x1b[";
  if (row != 1 || col != 1) append_num(s, row);
  if (col != 1) {
    s += ';';
    append_num(s, col);
  }
  s += 'H';
  return s;
}

size_t glyph_len(uint8_t ch) {
  char32_t u = cp437_to_unicode(ch);
  return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

int32_t cell_value(Cell c) {
  return c.ch | (c.attr << 8);
}

// A blank cell that the terminal's erase can make: the erase paints the background, not blinking.
bool erasable_blank(Cell c) {
  return c.ch == ' ' && !blinks(c.attr);
}

const char* shape_sequence(CursorShape s, bool linux_console) {
  switch (s) {
    case CursorShape::kUnderline:
      return linux_console ? "\x1b[?2c" : "\x1b[4 q";
    case CursorShape::kHalfBlock:
      return linux_console ? "\x1b[?4c" : "\x1b[2 q";
    case CursorShape::kNormal:
    case CursorShape::kHidden:
      break;
  }
  return linux_console ? "\x1b[?0c" : "\x1b[0 q";
}

// TERM as the environment sets it, empty when unset.
const char* term_name() {
  const char* term = std::getenv("TERM");
  return term ? term : "";
}

bool term_is_linux_console() {
  return std::strncmp(term_name(), "linux", 5) == 0;
}

}  // namespace

TerminalRenderer::TerminalRenderer(Terminal& terminal, bool linux_console, bool erases_in_colour)
    : terminal_(terminal), linux_console_(linux_console), erases_in_colour_(erases_in_colour) {
  // A size change while the program waits is shown at once, not at the next key.
  terminal_.set_redraw_handler([this] {
    if (last_mem_) present(*last_mem_);
  });
}

TerminalRenderer::~TerminalRenderer() {
  terminal_.set_redraw_handler(nullptr);
}

TerminalRenderer::TerminalRenderer(Terminal& terminal)
    : TerminalRenderer(terminal, term_is_linux_console(), erases_in_current_colours(term_name())) {}

// ---- Frames ------------------------------------------------------------------------------------

std::string TerminalRenderer::build(const DisplayMemory& mem, std::vector<int32_t>& front,
                                    TermState& st, bool& full, bool erase_first) const {
  auto [trows, tcols] = terminal_.size();
  if (trows <= 0 || tcols <= 0) {
    trows = mem.rows();
    tcols = mem.cols();
  }
  int vr = std::min(mem.rows(), trows);
  int vc = std::min(mem.cols(), tcols);
  size_t cells = static_cast<size_t>(mem.rows() * mem.cols());
  if (front.size() != cells) full = true;
  // A full frame of a window larger than display memory leaves nothing but display memory on it:
  // what lies beside and below is erased last, in the terminal's own colours.
  bool beyond = trows > mem.rows() || tcols > mem.cols();
  bool erase_beyond = full && beyond && erases_in_colour_;
  // The erases reach the terminal's right edge and ED its last row: only where those are display
  // memory's, or where what they paint beyond it is erased again in this frame.
  bool row_erase = erases_in_colour_ && (tcols <= mem.cols() || erase_beyond);
  Cell home = mem.at(1, 1);
  bool screen_erase = erases_in_colour_ && erasable_blank(home) &&
                      ((trows <= mem.rows() && row_erase) || erase_beyond);

  std::string out;
  bool want_visible = mem.cursor_shape() != CursorShape::kHidden;
  if (!want_visible && st.visible != 0) {
    out += "\x1b[?25l";
    st.visible = 0;
  }
  if (full) {
    front.assign(cells, -1);
    out += "\x1b[0m\x1b[H";
    st.attr = -1;
    st.row = 1;
    st.col = 1;
    full = false;
    erase_first = true;
  }
  if (erase_first) {
    // Everything blank in the colours of the top left cell; then only what differs from that.
    if (screen_erase) {
      if (st.attr != home.attr) append_sgr(out, st.attr, home.attr);
      st.attr = home.attr;
    } else if (st.attr != -1 && st.attr != 7) {
      out += "\x1b[0m";
      st.attr = -1;
    }
    out += "\x1b[2J";
    int32_t blank = screen_erase ? cell_value(home) : -1;
    front.assign(cells, blank);
  }

  auto move_to = [&, trows = trows](int r, int c) {  // clang 14 cannot capture a binding
    if (st.row == r && st.col == c) return;
    std::string best = cup(r, c);
    if (c == 1 && st.row == r) best = "\r";
    if (c == 1 && st.row >= 1 && st.row + 1 == r && st.row < trows) best = "\r\n";
    if (st.row == r && st.col >= 1 && st.col < c) {
      int gap = c - st.col;
      std::string cuf = "\x1b[";
      if (gap > 1) append_num(cuf, gap);
      cuf += 'C';
      if (cuf.size() < best.size()) best = cuf;
      // Rewriting the unchanged cells between is cheaper still when they are few and in the
      // current colours.
      size_t cost = 0;
      bool same_attr = true;
      for (int k = st.col; k < c; ++k) {
        Cell cell = mem.at(r, k);
        if (cell.attr != st.attr) same_attr = false;
        cost += glyph_len(cell.ch);
      }
      // Not while the terminal may hold someone else's text in those cells.
      if (same_attr && !foreign_ && cost <= best.size()) {
        best.clear();
        for (int k = st.col; k < c; ++k) append_cp437_utf8(best, mem.at(r, k).ch);
      }
    }
    out += best;
    st.row = r;
    st.col = c;
  };

  for (int r = 1; r <= vr; ++r) {
    auto index = [&mem, r](int c) { return static_cast<size_t>((r - 1) * mem.cols() + (c - 1)); };
    // The row's blank tail: from tail on, every cell is the same erasable blank.
    int tail = vc + 1;
    if (row_erase && erasable_blank(mem.at(r, vc))) {
      Cell last = mem.at(r, vc);
      while (tail > 1 && mem.at(r, tail - 1) == last) --tail;
    }
    for (int c = 1; c <= vc; ++c) {
      size_t idx = index(c);
      Cell cell = mem.at(r, c);
      int32_t v = cell_value(cell);
      if (front[idx] == v) continue;
      if (c >= tail) {
        // Erasing the rest of the row takes fewer bytes than writing its blanks, when several are
        // to be written; while the terminal may hold someone else's text there, only when every
        // one of them is.
        int to_write = 0;
        bool all = true;
        for (int k = c; k <= vc; ++k) {
          if (front[index(k)] != v) {
            ++to_write;
          } else {
            all = false;
          }
        }
        if (to_write >= 4 && (all || !foreign_)) {
          move_to(r, c);
          if (st.attr != cell.attr) {
            append_sgr(out, st.attr, cell.attr);
            st.attr = cell.attr;
          }
          out += "\x1b[K";
          for (int k = c; k <= vc; ++k) front[index(k)] = v;
          break;
        }
      }
      move_to(r, c);
      if (st.attr != cell.attr) {
        append_sgr(out, st.attr, cell.attr);
        st.attr = cell.attr;
      }
      append_cp437_utf8(out, cell.ch);
      front[idx] = v;
      if (++st.col > tcols) st.row = st.col = -1;  // the terminal's pending wrap: position unsure
    }
  }

  if (erase_beyond) {
    if (st.attr != -1) out += "\x1b[0m";
    st.attr = -1;
    if (tcols > mem.cols()) {
      for (int r = 1; r <= vr; ++r) out += cup(r, mem.cols() + 1) + "\x1b[K";
    }
    if (trows > mem.rows()) out += cup(mem.rows() + 1, 1) + "\x1b[J";
    st.row = st.col = -1;
  }

  if (want_visible) {
    if (mem.cursor_row() > 0)
      move_to(std::clamp(mem.cursor_row(), 1, vr), std::clamp(mem.cursor_col(), 1, vc));
    int shape = static_cast<int>(mem.cursor_shape());
    if (st.shape != shape) {
      out += shape_sequence(mem.cursor_shape(), linux_console_);
      st.shape = shape;
    }
    if (st.visible != 1) {
      out += "\x1b[?25h";
      st.visible = 1;
    }
  }
  return out;
}

std::string TerminalRenderer::retitle(int rows, int cols) {
  // A terminal given back by a stop signal has had the user's title put back.
  if (title_pushed_ && !terminal_.title_kept()) {
    title_pushed_ = false;
    shown_title_.clear();
  }
  auto [trows, tcols] = terminal_.size();
  bool small = trows > 0 && tcols > 0 && (trows < rows || tcols < cols);
  std::string want = small ? small_window_title(trows, tcols, rows, cols) : program_title_;
  std::string out;
  if (want.empty()) {
    if (title_pushed_) out += "\x1b[23;0t";
    title_pushed_ = false;
  } else if (want != shown_title_) {
    if (!title_pushed_) out += "\x1b[22;0t";
    title_pushed_ = true;
    out += "\x1b]2;" + want + "\x07";
  }
  shown_title_ = want;
  terminal_.mark_title_kept(title_pushed_);
  return out;
}

void TerminalRenderer::set_title(std::string_view title) {
  // Code page 437 has a glyph for every byte, so no byte of a name can end the sequence early or
  // reach the terminal as a control.
  program_title_.clear();
  for (char ch : title) append_cp437_utf8(program_title_, static_cast<uint8_t>(ch));
  if (!terminal_.is_open()) return;
  int rows = last_mem_ ? last_mem_->rows() : 0;
  int cols = last_mem_ ? last_mem_->cols() : 0;
  send(retitle(rows, cols));
}

std::string small_window_title(int rows, int cols, int screen_rows, int screen_cols) {
  return "ARCHEX: this window is " + std::to_string(cols) + "x" + std::to_string(rows) +
         ", the screen " + std::to_string(screen_cols) + "x" + std::to_string(screen_rows) +
         ": make the window larger to see all of it";
}

void TerminalRenderer::send(const std::string& bytes) {
  if (bytes.empty()) return;
  terminal_.write_all(bytes);
  bytes_sent_ += bytes.size();
}

std::string TerminalRenderer::frame(const DisplayMemory& mem, std::vector<int32_t>& front,
                                    TermState& st, bool full) const {
  std::string scrolled = catch_up(mem, front, st, full);
  std::vector<int32_t> plain_front = front;
  TermState plain_st = st;
  bool plain_full = full;
  std::string plain = build(mem, plain_front, plain_st, plain_full, false);
  // A frame that blanks much of the screen may be shorter with the whole screen erased first.
  // While the terminal may hold someone else's text, only when every cell is sent anyway.
  bool every_cell_sent = true;
  if (foreign_ && !full) {
    for (int r = 1; r <= mem.rows() && every_cell_sent; ++r)
      for (int c = 1; c <= mem.cols() && every_cell_sent; ++c)
        if (front[static_cast<size_t>((r - 1) * mem.cols() + (c - 1))] == cell_value(mem.at(r, c)))
          every_cell_sent = false;
  }
  // ED reaches the terminal's last row and column: only where those are display memory's.
  auto [trows, tcols] = terminal_.size();
  bool fits = (trows <= 0 && tcols <= 0) || (trows <= mem.rows() && tcols <= mem.cols());
  if (!full && fits && erases_in_colour_ && erasable_blank(mem.at(1, 1)) && every_cell_sent &&
      front.size() == static_cast<size_t>(mem.rows() * mem.cols())) {
    std::vector<int32_t> erased_front = front;
    TermState erased_st = st;
    bool erased_full = false;
    std::string erased = build(mem, erased_front, erased_st, erased_full, true);
    if (erased.size() < plain.size()) {
      front = std::move(erased_front);
      st = erased_st;
      return scrolled + erased;
    }
  }
  front = std::move(plain_front);
  st = plain_st;
  return scrolled + plain;
}

bool TerminalRenderer::whole_screen_written(const DisplayMemory& mem) const {
  for (int r = 1; r <= mem.rows(); ++r)
    for (int c = 1; c <= mem.cols(); ++c)
      if (mem.stamp(r, c) <= presented_writes_) return false;
  return true;
}

void TerminalRenderer::present(const DisplayMemory& mem) {
  if (!terminal_.is_open()) return;
  last_mem_ = &mem;
  // A clear after a child wrote: every cell is sent anyway, and whatever the child left beside
  // or below display memory goes with the rest.
  bool full =
      Terminal::take_redraw_request() || full_redraw_ || (foreign_ && whole_screen_written(mem));
  if (full) foreign_ = false;
  send(frame(mem, front_, state_, full) + retitle(mem.rows(), mem.cols()));
  full_redraw_ = false;
  presented_writes_ = mem.writes();
  presented_scrolls_ = mem.scrolls();
  last_cursor_row_ = mem.cursor_row();
  last_cursor_col_ = mem.cursor_col();
  terminal_.mark_screen_used();
}

std::string TerminalRenderer::frame_for(const DisplayMemory& mem) {
  std::vector<int32_t> front = front_;
  TermState st = state_;
  return frame(mem, front, st, full_redraw_ || (foreign_ && whole_screen_written(mem)));
}

std::string TerminalRenderer::catch_up(const DisplayMemory& mem, std::vector<int32_t>& front,
                                       TermState& st, bool full) const {
  // Only while the terminal holds someone else's text: otherwise sending what differs from the
  // front grid is enough.
  std::string out;
  size_t cells = static_cast<size_t>(mem.rows() * mem.cols());
  if (!foreign_ || full || front.size() != cells) return out;
  auto index = [&mem](int r, int c) { return static_cast<size_t>((r - 1) * mem.cols() + (c - 1)); };
  // Display memory's scrolls move the terminal's rows too, the child's text with them, as on a
  // PC's screen; where the terminal is not display memory's size, the rows are sent anew.
  auto [trows, tcols] = terminal_.size();
  bool same_size = (trows <= 0 && tcols <= 0) || (trows == mem.rows() && tcols == mem.cols());
  for (uint64_t n = presented_scrolls_; n < mem.scrolls(); ++n) {
    auto [top, bottom] = mem.scroll(n);
    if (top == 0) {  // too many since the last present: everything anew
      front.assign(cells, -1);
      break;
    }
    if (same_size) {
      out += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r" + cup(bottom, 1) +
             "\n\x1b[r";
      st.row = st.col = -1;
      for (int r = top; r < bottom; ++r)
        for (int c = 1; c <= mem.cols(); ++c) front[index(r, c)] = front[index(r + 1, c)];
      for (int c = 1; c <= mem.cols(); ++c) front[index(bottom, c)] = -1;
    } else {
      for (int r = top; r <= bottom; ++r)
        for (int c = 1; c <= mem.cols(); ++c) front[index(r, c)] = -1;
    }
  }
  // A cell written since the last present may differ on the terminal even when display memory
  // holds what it held before.
  for (int r = 1; r <= mem.rows(); ++r)
    for (int c = 1; c <= mem.cols(); ++c)
      if (mem.stamp(r, c) > presented_writes_) front[index(r, c)] = -1;
  return out;
}

void TerminalRenderer::invalidate() {
  // The child's text stays on the terminal, as it stays in a PC's display memory; what the
  // program writes from now on goes over it cell by cell, and a clear erases it.
  foreign_ = true;
  state_.attr = state_.row = state_.col = -1;  // the child may have moved and coloured
}

// ---- Cursor report and release -----------------------------------------------------------------

std::pair<int, int> TerminalRenderer::query_cursor() {
  // A terminal that stayed silent once is never asked again: it does not answer (a script, some
  // serial consoles), and every question would cost the whole wait.
  if (!terminal_.is_open() || silent_) return {0, 0};
  bool was_raw = terminal_.raw();
  terminal_.enter_raw();
  terminal_.write_all("\x1b[6n");
  using Clock = std::chrono::steady_clock;
  auto deadline =
      Clock::now() + std::chrono::milliseconds(answered_ ? kReportWaitMs : kFirstReportWaitMs);
  std::string got;
  std::pair<int, int> pos{0, 0};
  for (;;) {
    // Look for CSI r ; c R among what has come; everything else was typed and is kept.
    size_t start = got.find("\x1b[");
    while (start != std::string::npos) {
      size_t i = start + 2;
      int r = 0, c = 0;
      while (i < got.size() && got[i] >= '0' && got[i] <= '9') r = r * 10 + (got[i++] - '0');
      bool semi = i < got.size() && got[i] == ';';
      if (semi) ++i;
      while (i < got.size() && got[i] >= '0' && got[i] <= '9') c = c * 10 + (got[i++] - '0');
      if (semi && i < got.size() && got[i] == 'R' && r > 0 && c > 0) {
        pos = {r, c};
        got.erase(start, i + 1 - start);
        break;
      }
      start = got.find("\x1b[", start + 1);
    }
    if (pos.first > 0) break;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    terminal_.wait_readable(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    terminal_.read_available(got);
  }
  terminal_.keep_input(got);
  if (!was_raw) terminal_.leave_raw();
  if (pos.first > 0) {
    state_.row = pos.first;
    state_.col = pos.second;
    answered_ = true;
  } else {
    silent_ = true;
  }
  return pos;
}

void TerminalRenderer::bell() {
  send("\x07");
}

void TerminalRenderer::release() {
  if (!terminal_.is_open()) return;
  std::string out = "\x1b[0m";
  if (last_cursor_row_ > 0) out += cup(last_cursor_row_, std::max(last_cursor_col_, 1));
  if (title_pushed_) out += "\x1b[23;0t";
  title_pushed_ = false;
  shown_title_.clear();
  terminal_.mark_title_kept(false);
  out += shape_sequence(CursorShape::kNormal, linux_console_);
  out += "\x1b[?25h";
  send(out);
  state_ = TermState{};
  foreign_ = true;  // whoever has the terminal now may write on it
}

void TerminalRenderer::release_to_child() {
  if (!terminal_.is_open()) return;
  // The child's text takes the colours of the screen where it writes, as it would on the PC:
  // those of the cell at the cursor. A child that follows another before the console has placed
  // the cursor again gets what the one before got.
  if (last_mem_ && last_cursor_row_ > 0) {
    child_attr_ = last_mem_
                      ->at(std::min(last_cursor_row_, last_mem_->rows()),
                           std::clamp(last_cursor_col_, 1, last_mem_->cols()))
                      .attr;
  }
  std::string out;
  append_sgr(out, -1, child_attr_);
  if (last_cursor_row_ > 0) out += cup(last_cursor_row_, std::max(last_cursor_col_, 1));
  out += shape_sequence(CursorShape::kNormal, linux_console_);
  out += "\x1b[?25h";
  send(out);
  state_ = TermState{};
  foreign_ = true;
}

}  // namespace archex::platform
