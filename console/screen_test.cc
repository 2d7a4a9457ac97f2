#include "console/screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "console/testing/console_testing.h"
#include "runtime/runtime_error.h"

namespace archex {
namespace {

using platform::Cell;
using platform::CursorShape;
using platform::DosCondition;

// Raises and returns the error number, or 0 when the call completes.
template <typename F>
int error_of(F&& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

// Fills every row with its own letter so that scrolling shows.
void fill_rows(ConsoleRig& rig) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) rig.display.put(r, c, Cell{static_cast<uint8_t>('@' + r), 7});
}

// ---- print_line and the line end ---------------------------------------------------------------

TEST(PrintLine, TextEndingInColumn80TakesOneLineEnd) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.print_line(std::string(80, 'a'));
  EXPECT_EQ(rig.row(1), std::string(80, 'a'));
  EXPECT_EQ(rig.console.cursor_row(), 2);
  EXPECT_EQ(rig.console.cursor_col(), 1);
}

TEST(PrintLine, LongTextWrapsAtColumn80) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.print_line(std::string(85, 'b'));
  EXPECT_EQ(rig.row(1), std::string(80, 'b'));
  EXPECT_EQ(rig.row(2).substr(0, 6), "bbbbb ");
  EXPECT_EQ(rig.console.cursor_row(), 3);
}

TEST(PrintLine, OnRow24ScrollsTheTextWindowOnly) {
  ConsoleRig rig;
  fill_rows(rig);
  rig.console.locate(24, 1);
  rig.console.print_line("last");
  EXPECT_EQ(rig.row(1), std::string(80, 'B'));   // row 2 moved up
  EXPECT_EQ(rig.row(22), std::string(80, 'W'));  // row 23 moved up
  EXPECT_EQ(rig.row(23).substr(0, 5), "lastX");
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
  EXPECT_EQ(rig.row(25), std::string(80, 'Y'));  // the bottom row is never scrolled
  EXPECT_EQ(rig.console.cursor_row(), 24);
  EXPECT_EQ(rig.console.cursor_col(), 1);
}

TEST(PrintLine, OnTheBottomRowWritesThereAndScrollsTheWindow) {
  ConsoleRig rig;
  fill_rows(rig);
  rig.console.locate(25, 1);
  rig.console.print_line("x");
  EXPECT_EQ(rig.row(25), "x" + std::string(79, 'Y'));
  EXPECT_EQ(rig.row(23), std::string(80, 'X'));
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
  EXPECT_EQ(rig.console.cursor_row(), 24);
  EXPECT_EQ(rig.console.cursor_col(), 1);
}

TEST(PrintLine, FitTest) {
  struct Case {
    const char* label;
    int length;
    int row, col;  // where the text starts
    int end_row;   // cursor row afterwards (column 1)
  } cases[] = {
      {"60 bytes from column 30 start at column 1 of the next row", 60, 6, 1, 7},
      {"51 bytes from column 30 fill the row to column 80", 51, 5, 30, 6},
      {"50 bytes from column 30 stay on the row", 50, 5, 30, 6},
  };
  for (const Case& k : cases) {
    ConsoleRig rig;
    rig.console.clear_screen();
    rig.console.locate(5, 30);
    rig.console.print_line(std::string(static_cast<size_t>(k.length), 'z'));
    std::string want = std::string(static_cast<size_t>(k.col - 1), ' ') +
                       std::string(static_cast<size_t>(k.length), 'z');
    want.resize(80, ' ');
    EXPECT_EQ(rig.row(k.row), want) << k.label;
    if (k.row != 5) {
      EXPECT_EQ(rig.row(5), std::string(80, ' ')) << k.label;
    }
    EXPECT_EQ(rig.console.cursor_row(), k.end_row) << k.label;
    EXPECT_EQ(rig.console.cursor_col(), 1) << k.label;
  }
}

TEST(PrintLine, ControlBytes) {
  struct Case {
    const char* label;
    std::string text;
    int row, col;      // cursor after the text (before print_line's own line end)
    std::string row3;  // the start of row 3 afterwards
  } cases[] = {
      {"tab to column 9", "ab\tc", 3, 10, "ab      c"},
      {"tab from column 9 writes 8 blanks", "12345678\tx", 3, 18, "12345678        x"},
      {"bell writes nothing", "a\ab", 3, 3, "ab"},
      {"backspace shows its glyph", "a\bb", 3, 4, "a\bb"},
      {"right then left", "ab\x1c\x1c\x1dX", 3, 5, "ab X"},
      {"up", "ab\x1eX", 2, 4, ""},
      {"down", "ab\x1fX", 4, 4, ""},
      {"CR takes a line end", "ab\rX", 4, 2, "ab"},
      {"LF takes a line end", "ab\nX", 4, 2, "ab"},
      {"11 goes home", "ab\x0bX", 1, 2, "ab"},
  };
  for (const Case& k : cases) {
    ConsoleRig rig;
    rig.console.clear_screen();
    rig.console.locate(3, 1);
    for (char ch : k.text) rig.console.write_byte(static_cast<uint8_t>(ch));
    EXPECT_EQ(rig.console.cursor_row(), k.row) << k.label;
    EXPECT_EQ(rig.console.cursor_col(), k.col) << k.label;
    EXPECT_EQ(rig.row(3).substr(0, k.row3.size()), k.row3) << k.label;
  }
}

TEST(PrintLine, BellAndClearWindowBytes) {
  ConsoleRig rig;
  fill_rows(rig);
  rig.console.locate(10, 5);
  rig.console.print_line("\a\x0cX");
  EXPECT_EQ(rig.bells, 1);
  EXPECT_EQ(rig.row(1), "X" + std::string(79, ' '));
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
  EXPECT_EQ(rig.row(25), std::string(80, 'Y'));
}

TEST(PrintLine, CursorMovesStayInsideTheWindow) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.write_byte(0x1D);  // left at row 1, column 1
  rig.console.write_byte(0x1E);  // up at row 1
  EXPECT_EQ(rig.console.cursor_row(), 1);
  EXPECT_EQ(rig.console.cursor_col(), 1);
  rig.console.locate(2, 1);
  rig.console.write_byte(0x1D);  // left at column 1 goes to column 80 of the row above
  EXPECT_EQ(rig.console.cursor_row(), 1);
  EXPECT_EQ(rig.console.cursor_col(), 80);
  rig.console.write_byte(0x1C);  // right at column 80 goes on at column 1 of the next row
  EXPECT_EQ(rig.console.cursor_row(), 2);
  EXPECT_EQ(rig.console.cursor_col(), 1);
  rig.console.locate(24, 80);
  rig.console.write_byte(0x1C);
  rig.console.write_byte(0x1F);
  EXPECT_EQ(rig.console.cursor_row(), 24);
  EXPECT_EQ(rig.console.cursor_col(), 80);
}

// ---- clear_screen, locate, set_color -----------------------------------------------------------

TEST(Locate, Limits) {
  struct Case {
    const char* label;
    std::optional<int> row, col;
    int error;
  } cases[] = {
      {"25,1 with the key label line off", 25, 1, 0},
      {"24,80", 24, 80, 0},
      {"row only", 7, std::nullopt, 0},
      {"column only", std::nullopt, 9, 0},
      {"26,1", 26, 1, 5},
      {"0,5", 0, 5, 5},
      {"5,0", 5, 0, 5},
      {"5,81", 5, 81, 5},
      {"300,1", 300, 1, 5},
      {"-1,1", -1, 1, 5},
      {"5,256", 5, 256, 5},
  };
  for (const Case& k : cases) {
    ConsoleRig rig;
    rig.console.clear_screen();
    rig.console.locate(3, 4);
    EXPECT_EQ(error_of([&] { rig.console.locate(k.row, k.col); }), k.error) << k.label;
    int want_row = k.error ? 3 : k.row.value_or(3);
    int want_col = k.error ? 4 : k.col.value_or(4);
    EXPECT_EQ(rig.console.cursor_row(), want_row) << k.label;
    EXPECT_EQ(rig.console.cursor_col(), want_col) << k.label;
  }
}

TEST(Locate, BottomRowRefusedWhileKeyLabelsShow) {
  ConsoleRig rig;
  rig.console.toggle_key_labels();
  EXPECT_EQ(error_of([&] { rig.console.locate(25, 1); }), 5);
  EXPECT_EQ(error_of([&] { rig.console.locate(24, 1); }), 0);
}

TEST(SetColor, Limits) {
  struct Case {
    const char* label;
    std::optional<int> fg, bg, border;
    int error;
    uint8_t attr;  // the attribute byte afterwards (7 when refused)
  } cases[] = {
      {"yellow on black", 14, 0, 0, 0, 0x0E},
      {"light grey on black", 7, 0, 0, 0, 0x07},
      {"blinking", 16 + 4, 1, 0, 0, 0x94},
      {"background 8-15 keeps three bits", 15, 9, 0, 0, 0x1F},
      {"foreground only", 2, std::nullopt, std::nullopt, 0, 0x02},
      {"border only", std::nullopt, std::nullopt, 3, 0, 0x07},
      {"no argument", std::nullopt, std::nullopt, std::nullopt, 5, 0x07},
      {"foreground 32", 32, 0, 0, 5, 0x07},
      {"background 16", 7, 16, 0, 5, 0x07},
      {"border 16", 7, 0, 16, 5, 0x07},
      {"foreground 256", 256, 0, 0, 5, 0x07},
      {"negative", -1, 0, 0, 5, 0x07},
  };
  for (const Case& k : cases) {
    ConsoleRig rig;
    EXPECT_EQ(error_of([&] { rig.console.set_color(k.fg, k.bg, k.border); }), k.error) << k.label;
    EXPECT_EQ(rig.console.attribute(), k.attr) << k.label;
    if (k.error) {
      EXPECT_EQ(rig.console.foreground(), 7) << k.label;
      EXPECT_EQ(rig.console.background(), 0) << k.label;
      EXPECT_EQ(rig.console.border(), 0) << k.label;
    }
  }
}

TEST(SetColor, AppliesToWhatFollowsOnly) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.print_line("grey");
  rig.console.set_color(14, 0, 0);
  rig.console.print_line("yellow");
  EXPECT_EQ(rig.display.at(1, 1).attr, 0x07);
  EXPECT_EQ(rig.display.at(2, 1).attr, 0x0E);
  EXPECT_EQ(rig.display.at(2, 7).attr, 0x07);  // the rest of the row stays
  rig.console.set_color(7, 1, 0);
  rig.console.clear_screen();
  EXPECT_EQ(rig.display.at(1, 1), (Cell{' ', 0x17}));
  EXPECT_EQ(rig.display.at(25, 80), (Cell{' ', 0x17}));
}

TEST(ClearScreen, KeyLabelLine) {
  ConsoleRig rig;
  rig.console.toggle_key_labels();
  rig.console.set_color(14, 0, 0);
  rig.console.clear_screen();
  std::string want;
  for (int k = 1; k <= 10; ++k) {
    std::string label = std::to_string(k);
    want += label + std::string(8 - label.size(), ' ');
  }
  EXPECT_EQ(rig.row(25), want);
  EXPECT_EQ(rig.display.at(25, 80).attr, 0x0E);
  EXPECT_EQ(rig.console.cursor_row(), 1);
  rig.console.toggle_key_labels();
  rig.console.clear_screen();
  EXPECT_EQ(rig.row(25), std::string(80, ' '));
}

// ---- Start-up ----------------------------------------------------------------------------------

TEST(StartUp, CursorOnTheBottomRowMovesUpWithAScroll) {
  ConsoleRig rig({.start_row = 25, .start_col = 7});
  fill_rows(rig);
  EXPECT_EQ(rig.console.cursor_row(), 25);
  rig.console.print_line("hi");
  // One scroll for the start rule puts "hi" on row 24, one for its line end.
  EXPECT_EQ(rig.row(21), std::string(80, 'W'));
  EXPECT_EQ(rig.row(22), std::string(80, 'X'));
  EXPECT_EQ(rig.row(23), "      hi" + std::string(72, ' '));
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
  EXPECT_EQ(rig.row(25), std::string(80, 'Y'));
  EXPECT_EQ(rig.display.cursor_shape(), CursorShape::kHidden);
}

TEST(StartUp, CursorElsewhereStays) {
  ConsoleRig rig({.start_row = 10, .start_col = 3});
  rig.console.print_line("hi");
  EXPECT_EQ(rig.row(10).substr(0, 5), "  hi ");
  EXPECT_EQ(rig.console.cursor_row(), 11);
}

// ---- Redirected standard output ----------------------------------------------------------------

TEST(Redirected, PrintLineGoesToStandardOutput) {
  ConsoleRig rig({.stdout_console = false});
  rig.console.clear_screen();
  rig.console.locate(5, 5);
  rig.console.print_line("one");
  rig.console.print_line(std::string(80, 'x'));
  EXPECT_EQ(rig.streams.stdout_bytes(), "one\r\n" + std::string(80, 'x') + "\r\n");
  EXPECT_EQ(rig.row(5), std::string(80, ' '));
  EXPECT_EQ(rig.console.cursor_row(), 5);  // locate still acts on the display
}

TEST(Redirected, FitTestCountsBytesSinceTheLineEnd) {
  ConsoleRig rig({.stdout_console = false});
  rig.console.write_redirected(std::string(29, 'p'));
  rig.console.print_line(std::string(52, 'q'));  // 52 > 80 - 29: a line end first
  rig.console.write_redirected(std::string(29, 'p'));
  rig.console.print_line(std::string(51, 'r'));  // fits
  EXPECT_EQ(rig.streams.stdout_bytes(), std::string(29, 'p') + "\r\n" + std::string(52, 'q') +
                                            "\r\n" + std::string(29, 'p') + std::string(51, 'r') +
                                            "\r\n");
}

// ---- Printer echo ------------------------------------------------------------------------------

TEST(PrinterEcho, SendsTheBytesWithCrLf) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.print_line("before");
  rig.console.toggle_printer_echo();
  rig.console.print_line("abc");
  rig.console.locate(1, 79);
  rig.console.print_line("long");  // the fit test's line end goes too
  rig.console.toggle_printer_echo();
  rig.console.print_line("after");
  EXPECT_EQ(rig.streams.printer_bytes(), "abc\r\n\r\nlong\r\n");
}

TEST(PrinterEcho, FailureRaisesTheDeviceNumber) {
  struct Case {
    DosCondition condition;
    int error;
  } cases[] = {
      {DosCondition::kNotReady, 24},  // no printer there: a character device not ready
      {DosCondition::kWriteFault, 25}, {DosCondition::kDeviceFault, 57},
      {DosCondition::kDiskFull, 57},   {DosCondition::kAccessDenied, 57},
      {DosCondition::kSharing, 70},
  };
  for (const Case& k : cases) {
    ConsoleRig rig;
    rig.console.toggle_printer_echo();
    rig.streams.fail_printer(k.condition);
    EXPECT_EQ(error_of([&] { rig.console.print_line("x"); }), k.error)
        << platform::condition_name(k.condition);
  }
}

// ---- The system's character output -------------------------------------------------------------

TEST(SystemWrite, TeletypeScrollsTheWholeScreen) {
  ConsoleRig rig;
  fill_rows(rig);
  rig.console.locate(25, 3);
  rig.console.system_write("\r\nFile not found\r\n");
  EXPECT_EQ(rig.row(1), std::string(80, 'C'));
  EXPECT_EQ(rig.row(23), std::string(80, 'Y'));  // the old bottom row moved up twice
  EXPECT_EQ(rig.row(24), "File not found" + std::string(66, ' '));
  EXPECT_EQ(rig.row(25), std::string(80, ' '));
  EXPECT_EQ(rig.console.cursor_row(), 25);
  EXPECT_EQ(rig.console.cursor_col(), 1);
}

TEST(SystemWrite, WrapsAtOnceAndKeepsAttributes) {
  ConsoleRig rig;
  rig.console.set_color(14, 1, 0);
  rig.console.clear_screen();
  rig.console.set_color(7, 0, 0);
  rig.console.locate(3, 78);
  rig.console.system_write("*Break*");
  EXPECT_EQ(rig.row(3).substr(77), "*Br");
  EXPECT_EQ(rig.row(4).substr(0, 5), "eak* ");
  EXPECT_EQ(rig.display.at(4, 1).attr, 0x1E);  // the cell's own attribute stays
  EXPECT_EQ(rig.console.cursor_row(), 4);
  EXPECT_EQ(rig.console.cursor_col(), 5);
  rig.console.system_write("\b\bX");
  EXPECT_EQ(rig.row(4).substr(0, 5), "eaX* ");
}

TEST(SystemWrite, RedirectedGoesRawToStandardOutput) {
  ConsoleRig rig({.stdout_console = false});
  rig.console.system_write("\r\n*Break*");
  EXPECT_EQ(rig.streams.stdout_bytes(), "\r\n*Break*");
}

// ---- Child programs and the end ----------------------------------------------------------------

TEST(Children, CursorLeftOnTheBottomRowBeginsANewLine) {
  ConsoleRig rig;
  fill_rows(rig);
  rig.console.print_line("x");
  rig.console.before_child();
  EXPECT_EQ(rig.display.cursor_shape(), CursorShape::kNormal);
  rig.console.after_child(25, 12);
  EXPECT_EQ(rig.console.cursor_row(), 24);
  EXPECT_EQ(rig.console.cursor_col(), 1);
  EXPECT_EQ(rig.row(23), std::string(80, 'X'));
  EXPECT_EQ(rig.display.cursor_shape(), CursorShape::kHidden);
  rig.console.after_child(7, 3);
  EXPECT_EQ(rig.console.cursor_row(), 7);
  EXPECT_EQ(rig.console.cursor_col(), 3);
}

// A renderer that says the cursor stands at a given place, and counts the questions.
class AnsweringRenderer final : public platform::Renderer {
 public:
  void present(const platform::DisplayMemory&) override {}
  void invalidate() override {}
  std::pair<int, int> query_cursor() override {
    ++questions;
    return answer;
  }
  void release() override {}
  std::pair<int, int> answer{0, 0};
  int questions = 0;
};

TEST(Children, TheCursorIsAskedOnlyWhenTheConsoleWritesAtIt) {
  platform::VirtualClock clock;
  platform::FakeKeyboard keyboard{&clock};
  platform::FakeStreams streams;
  platform::DisplayMemory display;
  AnsweringRenderer renderer;
  Console console(display, renderer, keyboard, streams);
  Program program(keyboard, console_program_hooks(console, true, true));
  console.clear_screen();  // the start: the clear places the cursor
  console.locate(3, 1);
  console.print_line("listing");
  EXPECT_EQ(renderer.questions, 0);

  // Children one after another, and the screen cleared: nothing asked, the cursor left alone.
  for (int i = 0; i < 3; ++i) {
    console.before_child();
    console.after_child();
    EXPECT_EQ(display.cursor_row(), 0);
  }
  console.clear_screen();
  EXPECT_EQ(renderer.questions, 0);

  // A child that left the cursor on the bottom row, then a text: asked once, and the new line.
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) display.put(r, c, Cell{static_cast<uint8_t>('@' + r), 7});
  console.after_child();
  renderer.answer = {25, 9};
  console.locate(10, 5);  // the new line moves the child's text even where the text goes
  EXPECT_EQ(renderer.questions, 1);
  EXPECT_EQ(display.row_text(23), std::string(80, 'X'));  // row 24 moved up one
  console.print_line("after");
  EXPECT_EQ(renderer.questions, 1);
  console.after_child();
  renderer.answer = {7, 3};
  console.system_write("*Break*");
  EXPECT_EQ(renderer.questions, 2);
  EXPECT_EQ(display.row_text(7).substr(2, 7), "*Break*");
}

TEST(Children, RestoreCursorGivesBackTheStartShape) {
  ConsoleRig rig;
  rig.console.clear_screen();
  EXPECT_EQ(rig.display.cursor_shape(), CursorShape::kHidden);
  rig.console.locate(4, 80);
  rig.console.write_byte('e');  // pending wrap: the visible cursor stays at column 80
  rig.console.restore_cursor();
  EXPECT_EQ(rig.display.cursor_shape(), CursorShape::kNormal);
  EXPECT_EQ(rig.display.cursor_row(), 4);
  EXPECT_EQ(rig.display.cursor_col(), 80);
}

TEST(BreakPoll, CtrlPrtScSwitchesThePrinterEcho) {
  ConsoleRig rig;
  rig.keyboard.event(platform::kEventPrintScreen);
  rig.program.break_poll();
  EXPECT_TRUE(rig.console.printer_echo());
}

}  // namespace
}  // namespace archex
