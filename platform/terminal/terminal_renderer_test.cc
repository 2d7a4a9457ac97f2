#include "platform/terminal/terminal_renderer.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/terminal/display.h"
#include "platform/terminal/terminal.h"
#include "platform/testing/pty_testing.h"

namespace archex::platform {
namespace {

// A small terminal that understands what the renderer sends: enough to check that the cells it
// shows are display memory's, whatever shortcuts the renderer took to get there.
class ScreenModel {
 public:
  // bce: erases paint the current background; without, the terminal's default one (screen).
  ScreenModel(int rows, int cols, bool bce = true)
      : rows_(rows),
        cols_(cols),
        cells_(static_cast<size_t>(rows * cols)),
        bottom_(rows),
        bce_(bce) {}

  struct Shown {
    char32_t glyph = U' ';
    int fg = 39, bg = 49;
    bool blink = false;
  };

  void feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      auto b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == ']') {  // OSC ... BEL
        size_t end = bytes.find('\x07', i);
        i = end == std::string::npos ? bytes.size() : end + 1;
      } else if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        std::string params;
        while (j < bytes.size() && static_cast<uint8_t>(bytes[j]) < 0x40) params += bytes[j++];
        control(params, bytes[j]);
        i = j + 1;
      } else if (b == '\r') {
        col_ = 1;
        wrap_ = false;
        ++i;
      } else if (b == '\n') {
        if (row_ == bottom_) {
          scroll_region_up();
        } else {
          ++row_;
        }
        ++i;
      } else {
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
        put(cp);
        i += static_cast<size_t>(len);
      }
    }
  }
  const Shown& at(int r, int c) const {
    return cells_[static_cast<size_t>((r - 1) * cols_ + c - 1)];
  }
  int row() const { return row_; }
  int col() const { return col_; }
  bool cursor_visible() const { return visible_; }

 private:
  std::vector<int> numbers(const std::string& params) {
    std::vector<int> v{0};
    for (char ch : params) {
      if (ch == ';')
        v.push_back(0);
      else if (ch >= '0' && ch <= '9')
        v.back() = v.back() * 10 + (ch - '0');
    }
    return v;
  }
  void control(const std::string& params, char final) {
    std::vector<int> n = numbers(params);
    switch (final) {
      case 'H':
        row_ = std::max(n[0], 1);
        col_ = n.size() > 1 ? std::max(n[1], 1) : 1;
        wrap_ = false;
        break;
      case 'C':
        col_ = std::min(col_ + std::max(n[0], 1), cols_);
        wrap_ = false;
        break;
      case 'r':  // DECSTBM: the scrolling region, and the cursor home
        top_ = std::max(n[0], 1);
        bottom_ = n.size() > 1 && n[1] > 0 ? n[1] : rows_;
        row_ = col_ = 1;
        wrap_ = false;
        break;
      case 'J':  // ED: 2 the whole terminal, 0 from the cursor to the end
        for (size_t i = n[0] == 2 ? 0 : static_cast<size_t>((row_ - 1) * cols_ + col_ - 1);
             i < cells_.size(); ++i)
          cells_[i] = blank();
        break;
      case 'K':  // EL: from the cursor to the end of the row, the cursor unmoved
        for (int c = col_; c <= cols_; ++c)
          cells_[static_cast<size_t>((row_ - 1) * cols_ + c - 1)] = blank();
        wrap_ = false;
        break;
      case 'm':
        for (int code : n) {
          if (code == 0)
            pen_ = Shown{};
          else if (code == 5)
            pen_.blink = true;
          else if (code == 25)
            pen_.blink = false;
          else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97))
            pen_.fg = code;
          else if (code >= 40 && code <= 47)
            pen_.bg = code;
        }
        break;
      case 'l':
      case 'h':
        if (params == "?25") visible_ = final == 'h';
        break;
      default:
        break;
    }
  }
  Shown blank() const { return bce_ ? Shown{U' ', pen_.fg, pen_.bg, false} : Shown{}; }
  void scroll_region_up() {
    for (int r = top_; r < bottom_; ++r)
      for (int c = 1; c <= cols_; ++c)
        cells_[static_cast<size_t>((r - 1) * cols_ + c - 1)] =
            cells_[static_cast<size_t>(r * cols_ + c - 1)];
    for (int c = 1; c <= cols_; ++c)
      cells_[static_cast<size_t>((bottom_ - 1) * cols_ + c - 1)] = blank();
  }
  void put(char32_t cp) {
    if (wrap_) {
      col_ = 1;
      ++row_;
      wrap_ = false;
    }
    ASSERT_LE(row_, rows_);
    cells_[static_cast<size_t>((row_ - 1) * cols_ + col_ - 1)] =
        Shown{cp, pen_.fg, pen_.bg, pen_.blink};
    if (col_ == cols_)
      wrap_ = true;
    else
      ++col_;
  }

  int rows_, cols_;
  std::vector<Shown> cells_;
  int row_ = 1, col_ = 1;
  int top_ = 1, bottom_;  // the scrolling region
  bool wrap_ = false;
  bool visible_ = true;
  bool bce_;
  Shown pen_;
};

// Whether the model's cells beyond display memory's rows x cols are blank in the terminal's
// default colours.
::testing::AssertionResult empty_beyond(const ScreenModel& model, int rows, int cols,
                                        int model_rows, int model_cols) {
  for (int r = 1; r <= model_rows; ++r) {
    for (int c = 1; c <= model_cols; ++c) {
      if (r <= rows && c <= cols) continue;
      const ScreenModel::Shown& s = model.at(r, c);
      if (s.glyph != U' ' || s.fg != 39 || s.bg != 49 || s.blink)
        return ::testing::AssertionFailure() << "cell " << r << "," << c << " beyond the screen";
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the model shows display memory, cell for cell.
::testing::AssertionResult shows(const ScreenModel& model, const DisplayMemory& mem, int rows,
                                 int cols) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      Cell cell = mem.at(r, c);
      const ScreenModel::Shown& s = model.at(r, c);
      int fg = ((cell.attr & 8) ? 90 : 30) + kAnsi[cell.attr & 7];
      int bg = 40 + kAnsi[(cell.attr >> 4) & 7];
      if (s.glyph != cp437_to_unicode(cell.ch) || s.fg != fg || s.bg != bg ||
          s.blink != ((cell.attr & 0x80) != 0)) {
        return ::testing::AssertionFailure() << "cell " << r << "," << c << " differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class TerminalRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    // Output unprocessed, so the test sees exactly the bytes sent.
    struct termios t {};
    tcgetattr(pty.slave(), &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(pty.slave(), TCSANOW, &t);
  }
  // Presents and gives what reached the terminal.
  std::string frame() {
    renderer.present(mem);
    return pty.sent();
  }
  // The first frame (a full redraw), out of the way.
  void settle() {
    mem.set_cursor_shape(CursorShape::kHidden);
    frame();
  }

  Pty pty;
  Terminal terminal{pty.slave()};
  TerminalRenderer renderer{terminal, false};
  DisplayMemory mem;
};

TEST_F(TerminalRendererTest, FirstFrameDrawsEveryCell) {
  mem.put(1, 1, Cell{'A', 0x07});
  mem.set_cursor_shape(CursorShape::kHidden);
  std::string f = frame();
  EXPECT_EQ(f.rfind("\x1b[?25l\x1b[0m\x1b[H\x1b[2J\x1b[0;37;40mA", 0), 0u) << f;
  ScreenModel model(25, 80);
  model.feed(f);
  EXPECT_TRUE(shows(model, mem, 25, 80));
  EXPECT_FALSE(model.cursor_visible());
}

TEST_F(TerminalRendererTest, RandomChangesAlwaysLeaveTheTerminalShowingDisplayMemory) {
  std::mt19937 rng(437);
  ScreenModel model(25, 80);
  for (int round = 0; round < 300; ++round) {
    int changes = static_cast<int>(rng() % 40);
    for (int i = 0; i < changes; ++i) {
      int r = 1 + static_cast<int>(rng() % 25);
      int c = 1 + static_cast<int>(rng() % 80);
      int run = 1 + static_cast<int>(rng() % 12);
      auto ch = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 26);
      auto attr = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 256 : 7);
      for (int k = 0; k < run && c + k <= 80; ++k) mem.put(r, c + k, Cell{ch, attr});
    }
    if (round % 50 == 0) mem.scroll_up(1, 24, 7);
    mem.set_cursor(1 + static_cast<int>(rng() % 25), 1 + static_cast<int>(rng() % 80));
    mem.set_cursor_shape(rng() % 2 ? CursorShape::kUnderline : CursorShape::kHidden);
    model.feed(frame());
    ASSERT_TRUE(shows(model, mem, 25, 80)) << "round " << round;
    ASSERT_EQ(model.cursor_visible(), mem.cursor_shape() != CursorShape::kHidden);
    if (model.cursor_visible()) {
      ASSERT_EQ(model.row(), mem.cursor_row()) << "round " << round;
      ASSERT_EQ(model.col(), mem.cursor_col()) << "round " << round;
    }
  }
}

TEST_F(TerminalRendererTest, SendsOnlyWhatChanged) {
  settle();
  EXPECT_EQ(frame(), "");
  mem.put(5, 10, Cell{'x', 0x07});
  EXPECT_EQ(frame(), "\x1b[5;10Hx");
  mem.put(5, 11, Cell{'y', 0x07});
  EXPECT_EQ(frame(), "y");  // the terminal's cursor is already there
  mem.put(5, 14, Cell{'z', 0x07});
  EXPECT_EQ(frame(), "  z");  // two unchanged blanks are cheaper than a move
  mem.put(5, 40, Cell{'w', 0x07});
  EXPECT_EQ(frame(), "\x1b[25Cw");
  mem.put(6, 1, Cell{'v', 0x07});
  EXPECT_EQ(frame(), "\r\nv");
  mem.put(6, 2, Cell{'u', 0x07});
  mem.put(9, 1, Cell{'t', 0x07});
  EXPECT_EQ(frame(), "u\x1b[9Ht");
}

TEST_F(TerminalRendererTest, Colours) {
  struct Case {
    uint8_t attr;
    const char* sgr;  // from light grey on black
  } cases[] = {
      {0x0E, "\x1b[93m"},     // yellow
      {0x06, "\x1b[33m"},     // brown
      {0x01, "\x1b[34m"},     // blue
      {0x04, "\x1b[31m"},     // red
      {0x03, "\x1b[36m"},     // cyan
      {0x08, "\x1b[90m"},     // dark grey
      {0x0F, "\x1b[97m"},     // white
      {0x17, "\x1b[44m"},     // light grey on blue
      {0x70, "\x1b[30;47m"},  // black on light grey
      {0x87, "\x1b[5m"},      // blinking light grey
      {0xCE, "\x1b[5;93;41m"},
  };
  for (const Case& k : cases) {
    settle();
    mem.put(3, 3, Cell{'c', k.attr});
    EXPECT_EQ(frame(), std::string("\x1b[3;3H") + k.sgr + "c") << int(k.attr);
    mem.put(3, 3, Cell{' ', 0x07});
    mem.put(3, 4, Cell{' ', 0x07});
    frame();
  }
}

TEST_F(TerminalRendererTest, CodePage437AsUtf8) {
  settle();
  mem.put(1, 1, Cell{0xC9, 7});
  mem.put(1, 2, Cell{0xCD, 7});
  mem.put(1, 3, Cell{0x01, 7});
  mem.put(1, 4, Cell{0x00, 7});
  mem.put(1, 5, Cell{0xE1, 7});
  // The cursor is still at the top left, where the blank first frame left it.
  EXPECT_EQ(frame(), "\xe2\x95\x94\xe2\x95\x90\xe2\x98\xba\x20\xc3\x9f");
}

TEST_F(TerminalRendererTest, CursorShapesAndVisibility) {
  settle();
  mem.set_cursor(14, 17);
  mem.set_cursor_shape(CursorShape::kUnderline);
  EXPECT_EQ(frame(), "\x1b[14;17H\x1b[4 q\x1b[?25h");
  mem.set_cursor_shape(CursorShape::kHalfBlock);
  EXPECT_EQ(frame(), "\x1b[2 q");
  mem.set_cursor_shape(CursorShape::kHidden);
  EXPECT_EQ(frame(), "\x1b[?25l");
  EXPECT_EQ(frame(), "");
}

TEST_F(TerminalRendererTest, LinuxConsoleCursorShapes) {
  TerminalRenderer linux_renderer(terminal, true);
  mem.set_cursor_shape(CursorShape::kHalfBlock);
  std::string f = (linux_renderer.present(mem), pty.sent());
  EXPECT_NE(f.find("\x1b[?4c\x1b[?25h"), std::string::npos);
}

TEST_F(TerminalRendererTest, SmallTerminalShowsWhatFits) {
  pty.resize(10, 40);
  settle();
  mem.put(20, 70, Cell{'x', 7});
  mem.put(5, 41, Cell{'y', 7});
  EXPECT_EQ(frame(), "");
  mem.put(10, 40, Cell{'z', 7});
  EXPECT_EQ(frame(), "\x1b[10;40Hz");
  mem.put(1, 1, Cell{'a', 7});
  EXPECT_EQ(frame(), "\x1b[Ha");  // after the last column the position is not trusted
}

TEST_F(TerminalRendererTest, AfterAChildWroteTheTerminalKeepsItsTextAndGetsEveryCellWritten) {
  mem.put(3, 1, Cell{'a', 7});
  mem.put(3, 3, Cell{'c', 7});
  mem.set_cursor_shape(CursorShape::kHidden);
  ScreenModel model(25, 80);
  model.feed(frame());
  // A child program writes on the terminal, in colours of its own.
  model.feed("\x1b[3;1Hxyz\x1b[5;1H\x1b[31mchild output");
  renderer.invalidate();
  auto text = [&model](int r) {
    std::string out;
    for (int c = 1; c <= 80; ++c) out += static_cast<char>(model.at(r, c).glyph);
    return out.substr(0, out.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(frame(), "");       // nothing written: the child's text stays
  mem.put(3, 3, Cell{'c', 7});  // what the cell held before the child, sent all the same
  mem.put(6, 1, Cell{'*', 7});
  model.feed(frame());
  EXPECT_EQ(text(3), "xyc");
  EXPECT_EQ(text(5), "child output");
  EXPECT_EQ(text(6), "*");
  mem.clear_rows(1, 25, 7);  // a clear erases the child's text too
  model.feed(frame());
  EXPECT_TRUE(shows(model, mem, 25, 80));
}

// Child programs that write nothing: after each hand-over the terminal keeps showing display
// memory through writes and scrolls of every kind.
TEST_F(TerminalRendererTest, RandomChangesAfterHandOversStillShowDisplayMemory) {
  std::mt19937 rng(2026);
  ScreenModel model(25, 80);
  for (int round = 0; round < 300; ++round) {
    if (round % 7 == 1) renderer.invalidate();
    int changes = static_cast<int>(rng() % 20);
    for (int i = 0; i < changes; ++i) {
      int r = 1 + static_cast<int>(rng() % 25);
      int c = 1 + static_cast<int>(rng() % 80);
      auto ch = static_cast<uint8_t>(rng() % 2 ? ' ' : 'a' + rng() % 26);
      mem.put(r, c, Cell{ch, static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 256 : 7)});
    }
    for (int k = static_cast<int>(rng() % 4); k > 0; --k)
      mem.scroll_up(1 + static_cast<int>(rng() % 3), 23 + static_cast<int>(rng() % 3), 7);
    if (round == 150)
      for (int k = 0; k < 100; ++k) mem.scroll_up(1, 25, 7);  // more than are kept
    mem.set_cursor_shape(CursorShape::kHidden);
    model.feed(frame());
    ASSERT_TRUE(shows(model, mem, 25, 80)) << "round " << round;
  }
}

TEST_F(TerminalRendererTest, AfterAChildScrollsMoveTheChildsTextWithDisplayMemory) {
  mem.put(1, 1, Cell{'p', 7});
  mem.set_cursor_shape(CursorShape::kHidden);
  ScreenModel model(25, 80);
  model.feed(frame());
  model.feed("\x1b[24;1Hchild line 24\x1b[25;1Hchild line 25");
  renderer.invalidate();
  mem.scroll_up(1, 25, 7);  // two line ends on the bottom row
  mem.scroll_up(1, 25, 7);
  mem.put(25, 1, Cell{'*', 7});
  model.feed(frame());
  auto text = [&model](int r) {
    std::string out;
    for (int c = 1; c <= 80; ++c) out += static_cast<char>(model.at(r, c).glyph);
    return out.substr(0, out.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(text(22), "child line 24");
  EXPECT_EQ(text(23), "child line 25");
  EXPECT_EQ(text(24), "");
  EXPECT_EQ(text(25), "*");
  EXPECT_EQ(text(1), "");  // the program's own row went off the top
  mem.clear_rows(1, 25, 7);
  model.feed(frame());
  EXPECT_TRUE(shows(model, mem, 25, 80));
}

TEST_F(TerminalRendererTest, ReleaseShowsTheCursorAndResetsColours) {  // at the end
  mem.set_cursor(7, 3);
  settle();
  renderer.release();
  EXPECT_EQ(pty.sent(), "\x1b[0m\x1b[7;3H\x1b[0 q\x1b[?25h");
}

TEST_F(TerminalRendererTest, QueryCursorReadsTheReportAndKeepsTypedBytes) {
  terminal.enter_raw();
  pty.type("ab\x1b[7;12Rc");
  EXPECT_EQ(renderer.query_cursor(), (std::pair<int, int>{7, 12}));
  EXPECT_EQ(pty.sent(), "\x1b[6n");
  std::string typed;
  terminal.read_available(typed);
  EXPECT_EQ(typed, "abc");
}

TEST_F(TerminalRendererTest, QueryCursorGivesUpWhenNoReportComes) {
  pty.type("q");
  EXPECT_EQ(renderer.query_cursor(), (std::pair<int, int>{0, 0}));
  EXPECT_FALSE(terminal.raw());  // the user's modes are back
  std::string typed;
  terminal.read_available(typed);
  EXPECT_EQ(typed, "q");
}

TEST_F(TerminalRendererTest, AfterOneSilenceTheTerminalIsNeverAskedAgain) {
  EXPECT_EQ(renderer.query_cursor(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(pty.sent(), "\x1b[6n");
  EXPECT_EQ(renderer.query_cursor(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(pty.sent(), "");  // and no wait either
}

TEST_F(TerminalRendererTest, TheCursorStaysWhereTheTerminalHasItWhileUnknown) {
  settle();
  mem.set_cursor(0, 0);  // after a child, before anything asks where it left the cursor
  mem.set_cursor_shape(CursorShape::kNormal);
  EXPECT_EQ(frame(), "\x1b[0 q\x1b[?25h");
  renderer.release();
  EXPECT_EQ(pty.sent(), "\x1b[0m\x1b[0 q\x1b[?25h");
}

TEST_F(TerminalRendererTest, ClearsWithTheTerminalsErase) {
  settle();
  for (int r = 1; r <= 24; ++r)
    for (int c = 1; c <= 80; ++c) mem.put(r, c, Cell{'x', 0x1E});
  ScreenModel model(25, 80);
  model.feed(frame());
  mem.clear_rows(1, 25, 0x1E);  // yellow on blue, all of it: one erase
  std::string all = frame();
  EXPECT_EQ(all, "\x1b[2J");
  model.feed(all);
  for (int c = 1; c <= 80; ++c) mem.put(3, c, Cell{'y', 0x1E});
  model.feed(frame());
  mem.clear_rows(3, 3, 0x1E);
  mem.put(3, 1, Cell{'z', 0x1E});
  std::string row = frame();  // the rest of the row: one erase
  EXPECT_EQ(row, "\x1b[3Hz\x1b[K");
  model.feed(row);
  EXPECT_TRUE(shows(model, mem, 25, 80));
}

// A child's text all over a window larger than the screen: every clear leaves nothing but the
// screen on the window, on terminals with and without bce.
TEST_F(TerminalRendererTest, EveryClearLeavesNothingButTheScreenOnALargerWindow) {
  struct Case {
    int rows, cols;
    bool bce;
  } cases[] = {{25, 81, true}, {43, 132, true}, {30, 80, true}, {43, 132, false}, {25, 81, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows) + (k.bce ? "" : " no bce"));
    pty.resize(k.rows, k.cols);
    DisplayMemory screen;
    TerminalRenderer r(terminal, false, k.bce);
    ScreenModel model(k.rows, k.cols, k.bce);
    screen.set_cursor_shape(CursorShape::kHidden);
    r.present(screen);
    model.feed(pty.sent());
    for (int round = 0; round < 3; ++round) {
      std::string child = "\x1b[H\x1b[31;47m";
      for (int row = 0; row < k.rows; ++row) child += std::string(k.cols, 'c');
      model.feed(child);
      r.invalidate();
      screen.clear_rows(1, 24, 0x1E);
      screen.clear_rows(25, 25, 0x07);
      screen.put(12, 21, Cell{'*', 0x1E});
      r.present(screen);
      std::string clear = pty.sent();
      model.feed(clear);
      ASSERT_TRUE(shows(model, screen, 25, 80)) << "round " << round;
      ASSERT_TRUE(empty_beyond(model, 25, 80, k.rows, k.cols)) << "round " << round;
      if (k.bce) {
        EXPECT_LT(clear.size(), 600u) << "erases, not blanks";
      }
      // Writes that are no clear leave the window beyond the screen alone.
      screen.put(3, 3, Cell{'w', 7});
      r.present(screen);
      std::string write = pty.sent();
      EXPECT_EQ(write.find("\x1b[K"), std::string::npos);
      EXPECT_EQ(write.find("\x1b[J"), std::string::npos);
      model.feed(write);
    }
  }
}

// screen (no bce) erases in its own default background: blanks in the DOS colours are written,
// never erased, whatever changes and child programs come.
TEST_F(TerminalRendererTest, WithoutBceEveryBlankIsWrittenInItsColours) {
  TerminalRenderer r(terminal, false, false);
  ScreenModel model(25, 80, false);
  std::mt19937 rng(1961);
  for (int round = 0; round < 200; ++round) {
    if (round % 9 == 4) {
      model.feed("\x1b[5;1H\x1b[0m");  // a child that writes nothing but its colours
      r.invalidate();
    }
    if (round % 10 == 0) mem.clear_rows(1, 25, static_cast<uint8_t>(rng() % 2 ? 0x07 : 0x17));
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) {
      int row = 1 + static_cast<int>(rng() % 25);
      int c = 1 + static_cast<int>(rng() % 80);
      mem.put(row, c,
              Cell{static_cast<uint8_t>(rng() % 2 ? ' ' : 'a' + rng() % 26),
                   static_cast<uint8_t>(rng() % 3 ? 0x07 : rng() % 128)});
    }
    if (round % 13 == 0) mem.scroll_up(1, 24, 0x07);
    mem.set_cursor_shape(CursorShape::kHidden);
    r.present(mem);
    std::string f = pty.sent();
    model.feed(f);
    ASSERT_TRUE(shows(model, mem, 25, 80)) << "round " << round;
  }
}

TEST_F(TerminalRendererTest, AChildGetsTheColoursAtTheCursorAndTheTitleStays) {
  mem.put(7, 3, Cell{' ', 0x1E});
  mem.set_cursor(7, 3);
  settle();
  renderer.set_title("ARCHEX");
  pty.sent();
  renderer.release_to_child();
  EXPECT_EQ(pty.sent(), "\x1b[0;93;44m\x1b[7;3H\x1b[0 q\x1b[?25h");
  // The next child, before the console has placed the cursor again: the same colours.
  renderer.invalidate();
  mem.set_cursor(0, 0);
  frame();
  renderer.release_to_child();
  EXPECT_EQ(pty.sent(), "\x1b[0;93;44m\x1b[0 q\x1b[?25h");
  // At the end the terminal's own colours and the user's title come back.
  renderer.release();
  EXPECT_EQ(pty.sent(), "\x1b[0m\x1b[23;0t\x1b[0 q\x1b[?25h");
}

TEST_F(TerminalRendererTest, TheProgramsTitleAndTheSmallWindowNotice) {
  settle();
  renderer.set_title("ARCHEX 1/3 C:\\ZIPS\\A.ZIP");
  EXPECT_EQ(pty.sent(), "\x1b[22;0t\x1b]2;ARCHEX 1/3 C:\\ZIPS\\A.ZIP\x07");
  renderer.set_title("ARCHEX 1/3 C:\\ZIPS\\A.ZIP");
  EXPECT_EQ(pty.sent(), "");  // told once
  // Every byte of a name shows as its glyph: none ends the title or reaches the terminal as a
  // control.
  renderer.set_title("A\x07\x1b]0;x\x9b");
  EXPECT_EQ(pty.sent(), "\x1b]2;A\xe2\x80\xa2\xe2\x86\x90]0;x\xc2\xa2\x07");
  pty.resize(18, 80);
  mem.put(1, 1, Cell{'a', 7});
  std::string small = frame();
  EXPECT_NE(small.find("\x1b]2;" + small_window_title(18, 80, 25, 80) + "\x07"), std::string::npos);
  EXPECT_EQ(small.find("\x1b[22;0t"), std::string::npos);  // the user's title is kept already
  pty.resize(25, 80);
  mem.put(1, 1, Cell{'b', 7});
  EXPECT_NE(frame().find("\x1b]2;A\xe2\x80\xa2"), std::string::npos);  // the program's again
  renderer.set_title("");
  EXPECT_EQ(pty.sent(), "\x1b[23;0t");
  renderer.set_title("B");
  renderer.release();
  EXPECT_NE(pty.sent().find("\x1b[23;0t"), std::string::npos);
  EXPECT_FALSE(terminal.title_kept());
}

TEST_F(TerminalRendererTest, ASmallWindowIsToldOnTheTitleAndThePreviousTitleComesBack) {
  settle();
  pty.resize(18, 80);
  mem.put(1, 1, Cell{'a', 7});
  std::string small = frame();
  EXPECT_NE(small.find("\x1b[22;0t\x1b]2;" + small_window_title(18, 80, 25, 80) + "\x07"),
            std::string::npos);
  mem.put(1, 1, Cell{'b', 7});
  EXPECT_EQ(frame().find("\x1b]2;"), std::string::npos);  // told once for one size
  pty.resize(25, 80);
  mem.put(1, 1, Cell{'c', 7});
  EXPECT_NE(frame().find("\x1b[23;0t"), std::string::npos);
}

TEST(TerminalRendererNoTerminal, DoesNothing) {
  Terminal none(-1);
  TerminalRenderer renderer(none, false);
  DisplayMemory mem;
  renderer.present(mem);
  EXPECT_EQ(renderer.query_cursor(), (std::pair<int, int>{0, 0}));
  renderer.release();
  EXPECT_EQ(renderer.bytes_sent(), 0u);
}

}  // namespace
}  // namespace archex::platform
