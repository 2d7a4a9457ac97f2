#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/testing/console_testing.h"
#include "runtime/runtime_error.h"

namespace archex {
namespace {

using platform::CursorShape;
using platform::Key;
namespace scan = platform::scan;

// Keys as the BIOS delivers them.
Key K(char ch) {
  return Key{static_cast<uint8_t>(ch), 0};
}
Key X(uint8_t s) {
  return Key{0, s};
}
const Key kEnter{13, 0x1C};
const Key kBackspace{8, 0x0E};
const Key kTab{9, 0x0F};
const Key kEsc{27, 0x01};
const Key kHome = X(scan::kHome);
const Key kEnd = X(scan::kEnd);
const Key kLeft = X(scan::kLeft);
const Key kRight = X(scan::kRight);
const Key kIns = X(scan::kIns);
const Key kDel = X(scan::kDel);
const Key kCtrlLeft = X(scan::kCtrlLeft);
const Key kCtrlRight = X(scan::kCtrlRight);
const Key kCtrlEnd = X(scan::kCtrlEnd);

struct Script {
  std::vector<Key> keys;
  Script& text(const std::string& s) {
    for (char c : s) keys.push_back(K(c));
    return *this;
  }
  Script& key(Key k, int times = 1) {
    for (int i = 0; i < times; ++i) keys.push_back(k);
    return *this;
  }
};

// Types the keys into input_line at row 5, column 1 and returns the line.
std::string edit(ConsoleRig& rig, const Script& s, int fixed_length = 0) {
  rig.console.clear_screen();
  rig.console.locate(5, 1);
  for (Key k : s.keys) rig.keyboard.type(k);
  return input_line(rig.console, rig.program, "", fixed_length, 1);
}

std::string edit(const Script& s) {
  ConsoleRig rig;
  return edit(rig, s.keys.empty() || !(s.keys.back() == kEnter) ? Script(s).key(kEnter) : s);
}

// ---- The editing table -------------------------------------------------------------------------

TEST(LineEditor, EditingKeys) {
  struct Case {
    const char* label;
    Script script;
    std::string line;
  } cases[] = {
      {"typed text", Script().text("hello"), "hello"},
      {"abc Home Backspace", Script().text("abc").key(kHome).key(kBackspace), "bc"},
      {"ab Right Enter appends a blank", Script().text("ab").key(kRight), "ab "},
      {"Backspace", Script().text("abc").key(kBackspace).text("d"), "abd"},
      {"Ctrl-H backspaces", Script().text("abc").key(Key{8, 0x23}), "ab"},
      {"Backspace on an empty line", Script().key(kBackspace).text("a"), "a"},
      {"overtype", Script().text("abc").key(kLeft, 2).text("X"), "aXc"},
      {"insert", Script().text("abc").key(kLeft, 2).key(kIns).text("XY"), "aXYbc"},
      {"insert mode survives Backspace and Del",
       Script().text("abcd").key(kLeft, 2).key(kIns).key(kBackspace).key(kDel).text("X"), "aXd"},
      {"Home switches insert off", Script().text("abc").key(kIns).key(kHome).text("X"), "Xbc"},
      {"Ctrl-J switches insert off",
       Script().text("abc").key(kHome).key(kIns).key(Key{10, 0x24}).text("X"), "Xbc"},
      {"Ins twice is overtype again", Script().text("abc").key(kHome).key(kIns).key(kIns).text("X"),
       "Xbc"},
      {"Del", Script().text("abc").key(kHome).key(kDel), "bc"},
      {"Del at the end", Script().text("abc").key(kDel), "abc"},
      {"Left at 0", Script().text("ab").key(kHome).key(kLeft).text("X"), "Xb"},
      {"End", Script().text("abc").key(kHome).key(kEnd).text("d"), "abcd"},
      {"Ctrl-K Ctrl-N", Script().text("abc").key(K(0x0B)).text("X").key(K(0x0E)).text("Y"), "XbcY"},
      {"Ctrl-] Ctrl-backslash",
       Script().text("abc").key(K(0x1D), 2).text("X").key(K(0x1C)).text("Y"), "aXcY"},
      {"Ctrl-Left", Script().text("foo bar baz").key(kCtrlLeft).text("X"), "foo bar Xaz"},
      {"Ctrl-Left twice", Script().text("foo bar baz").key(kCtrlLeft, 2).text("X"), "foo Xar baz"},
      {"Ctrl-Left over punctuation", Script().text("ab..cd..").key(kCtrlLeft).text("X"),
       "ab..Xd.."},
      {"Ctrl-B", Script().text("foo bar").key(K(0x02)).text("X"), "foo Xar"},
      {"Ctrl-Right", Script().text("foo bar").key(kHome).key(kCtrlRight).text("X"), "foo Xar"},
      {"Ctrl-Right to the end", Script().text("foo ").key(kHome).key(kCtrlRight, 2).text("X"),
       "foo X"},
      {"Ctrl-F", Script().text("a,b").key(kHome).key(K(0x06)).text("X"), "a,X"},
      {"Ctrl-End", Script().text("abcdef").key(kLeft, 3).key(kCtrlEnd).text("X"), "abcX"},
      {"Ctrl-E", Script().text("abcdef").key(kHome).key(K(0x05)), ""},
      {"Esc", Script().text("abc").key(kEsc).text("x"), "x"},
      {"Ctrl-U", Script().text("abc").key(K(0x15)).text("x"), "x"},
      {"Ctrl-R inserts", Script().text("bc").key(kHome).key(K(0x12)).text("a"), "abc"},
      {"Tab", Script().text("ab").key(kTab).text("c"), "ab      c"},
      {"Tab at a multiple of 8", Script().text("12345678").key(kTab).text("x"),
       "12345678        x"},
      {"Tab overtypes", Script().text("abcdefghij").key(kHome).key(kTab), "        ij"},
      {"Tab inserts", Script().text("ab").key(kHome).key(kIns).key(kTab), "        ab"},
      {"Ctrl-I", Script().text("a").key(K(0x09)), "a       "},
      {"typed control bytes",
       Script().key(K(1)).key(K(4)).key(K(15)).key(K(16)).key(K(17)).key(K(19)).key(K(22)).key(
           K(26)),
       "\x01\x04\x0f\x10\x11\x13\x16\x1a"},
      {"bytes 128-255 as they come", Script().text("\x80\xe1\xff"), "\x80\xe1\xff"},
      {"ignored keys", Script().text("a").key(X(scan::kF1)).key(X(scan::kF12)).text("b"), "ab"},
      {"bell keys change nothing",
       Script().text("a").key(X(scan::kUp)).key(K(7)).key(X(0x1E)).key(X(scan::kShiftF1)).text("b"),
       "ab"},
  };
  for (const Case& k : cases) EXPECT_EQ(edit(k.script), k.line) << k.label;
}

TEST(LineEditor, KeyTable) {
  struct Case {
    const char* label;
    Key key;
    EditAction action;
  } cases[] = {
      {"a", K('a'), EditAction::kType},
      {"blank", K(' '), EditAction::kType},
      {"byte 255", K('\xff'), EditAction::kType},
      {"Ctrl-Backspace (127)", Key{127, 0x0E}, EditAction::kType},
      {"Ctrl-A", K(1), EditAction::kType},
      {"Ctrl-Z", K(26), EditAction::kType},
      {"Enter", kEnter, EditAction::kEnter},
      {"Ctrl-M", Key{13, 0x32}, EditAction::kEnter},
      {"Ctrl-C", Key{3, 0x2E}, EditAction::kBreak},
      {"Break code", Key{0, 0}, EditAction::kBreak},
      {"Ctrl-T", K(0x14), EditAction::kKeyLabels},
      {"Ctrl-J", K(0x0A), EditAction::kIgnoreCtrlJ},
      {"Ctrl-G", K(0x07), EditAction::kBell},
      {"Ctrl-L", K(0x0C), EditAction::kBell},
      {"Ctrl-^", K(0x1E), EditAction::kBell},
      {"Ctrl-_", K(0x1F), EditAction::kBell},
      {"Up", X(scan::kUp), EditAction::kBell},
      {"Down", X(scan::kDown), EditAction::kBell},
      {"PgUp", X(scan::kPgUp), EditAction::kBell},
      {"PgDn", X(scan::kPgDn), EditAction::kBell},
      {"Shift-Tab", X(scan::kShiftTab), EditAction::kBell},
      {"Ctrl-Home", X(scan::kCtrlHome), EditAction::kBell},
      {"Ctrl-PgUp", X(scan::kCtrlPgUp), EditAction::kBell},
      {"Ctrl-PgDn", X(scan::kCtrlPgDn), EditAction::kBell},
      {"Ctrl-PrtSc", X(scan::kCtrlPrtSc), EditAction::kBell},
      {"Ctrl-2", X(scan::kCtrl2), EditAction::kBell},
      {"Alt-Q", X(0x10), EditAction::kBell},
      {"Alt-M", X(0x32), EditAction::kBell},
      {"Alt-1", X(scan::kAlt1), EditAction::kBell},
      {"Alt-equals", X(scan::kAltEquals), EditAction::kBell},
      {"Shift-F1", X(scan::kShiftF1), EditAction::kBell},
      {"Alt-F10", X(scan::kAltF10), EditAction::kBell},
      {"Shift-F11", X(scan::kShiftF11), EditAction::kBell},
      {"Alt-F12", X(scan::kAltF12), EditAction::kBell},
      {"F1", X(scan::kF1), EditAction::kIgnore},
      {"F10", X(scan::kF10), EditAction::kIgnore},
      {"F11", X(scan::kF11), EditAction::kIgnore},
      {"F12", X(scan::kF12), EditAction::kIgnore},
      {"Ctrl-Up", X(0x8D), EditAction::kIgnore},
      {"grey Left", Key{0xE0, scan::kLeft}, EditAction::kLeft},
      {"alpha typed", Key{0xE0, 0}, EditAction::kType},
  };
  for (const Case& k : cases) EXPECT_EQ(classify_key(k.key), k.action) << k.label;
}

TEST(LineEditor, BellKeysRing) {
  ConsoleRig rig;
  edit(rig, Script().text("a").key(X(scan::kUp)).key(K(7)).key(X(scan::kF1)).key(kEnter));
  EXPECT_EQ(rig.bells, 2);
}

TEST(LineEditor, FixedLengthTarget) {
  ConsoleRig rig;
  EXPECT_EQ(edit(rig, Script().text("abcdef").key(kEnter), 3), "abc");
  ConsoleRig rig2;
  EXPECT_EQ(edit(rig2, Script().text("ab").key(kEnter), 5), "ab   ");
}

TEST(LineEditor, FullLineRefusesWhatWouldLengthenIt) {
  struct Case {
    const char* label;
    Script more;
    std::string tail;  // the last bytes of the line
    int bells;
  } cases[] = {
      {"typed byte", Script().text("b"), "aaa", 1},
      {"Tab", Script().key(kTab), "aaa", 1},
      {"Right", Script().key(kRight), "aaa", 1},
      {"typed byte in insert mode", Script().key(kLeft).key(kIns).text("b"), "aaa", 1},
      {"overtype inside is accepted", Script().key(kLeft).text("b"), "aab", 0},
      {"Tab overtyping inside is accepted", Script().key(kLeft, 9).key(kTab), "a  aaaaaaa", 0},
  };
  for (const Case& k : cases) {
    ConsoleRig rig;
    Script s = Script().text(std::string(255, 'a'));
    s.keys.insert(s.keys.end(), k.more.keys.begin(), k.more.keys.end());
    std::string line = edit(rig, s.key(kEnter));
    EXPECT_EQ(line.size(), 255u) << k.label;
    EXPECT_EQ(line.substr(line.size() - k.tail.size()), k.tail) << k.label;
    EXPECT_EQ(rig.bells, k.bells) << k.label;
  }
}

TEST(LineEditor, TabStopsAtTheLimit) {
  ConsoleRig rig;
  std::string line = edit(rig, Script().text(std::string(250, 'a')).key(kTab).key(kEnter));
  EXPECT_EQ(line, std::string(250, 'a') + std::string(5, ' '));
  EXPECT_EQ(rig.bells, 1);
}

TEST(LineEditor, KeysTypedAtOnceAreAllTaken) {
  ConsoleRig rig;
  std::string typed;
  for (int i = 0; i < 40; ++i) typed.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(edit(rig, Script().text(typed).key(kLeft).text("XY").key(kEnter)),
            typed.substr(0, 39) + "XY");
}

// ---- The screen ---------------------------------------------------------------------------------

TEST(LineEditorScreen, EchoFollowsEveryChange) {
  ConsoleRig rig;
  edit(rig, Script().text("abcdef").key(kHome).key(kDel).key(kDel).key(kEnter));
  EXPECT_EQ(rig.row(5).substr(0, 8), "cdef    ");
  EXPECT_EQ(rig.console.cursor_row(), 6);
  EXPECT_EQ(rig.console.cursor_col(), 1);
}

TEST(LineEditorScreen, EnterTakesTheLineEndFromTheCursorRow) {
  ConsoleRig rig;
  edit(rig, Script().text(std::string(100, 'q')).key(kHome).key(kEnter));
  EXPECT_EQ(rig.console.cursor_row(), 6);  // the cursor stood on row 5
  ConsoleRig rig2;
  edit(rig2, Script().text(std::string(100, 'q')).key(kEnter));
  EXPECT_EQ(rig2.console.cursor_row(), 7);
}

TEST(LineEditorScreen, NoLineEndWithFlagTwo) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.locate(5, 10);
  rig.keyboard.type_text("ab");
  rig.keyboard.type(kEnter);
  EXPECT_EQ(input_line(rig.console, rig.program, "", 0, kNoLineEnd), "ab");
  EXPECT_EQ(rig.console.cursor_row(), 5);
  EXPECT_EQ(rig.console.cursor_col(), 12);
}

TEST(LineEditorScreen, PromptIsWrittenWithoutFitTest) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.locate(3, 75);
  rig.keyboard.type_text("x");
  rig.keyboard.type(kEnter);
  EXPECT_EQ(input_line(rig.console, rig.program, "Name:?", 0, 1), "x");
  // The prompt filled column 80, so the line begins on the next row.
  EXPECT_EQ(rig.row(3).substr(74), "Name:?");
  EXPECT_EQ(rig.row(4).substr(0, 2), "x ");
}

TEST(LineEditorScreen, LineFillingTheLastWindowRowScrolls) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.locate(24, 1);
  for (int i = 0; i < 80; ++i) rig.keyboard.type(K('m'));
  rig.keyboard.type(kBackspace);
  rig.keyboard.type(kEnter);
  EXPECT_EQ(input_line(rig.console, rig.program, "", 0, 1), std::string(79, 'm'));
  // The 80th byte filled column 80: the cursor could not rest in the pending wrap, so the window
  // scrolled and the line stands on row 23; the Backspace took the cursor back to row 23.
  EXPECT_EQ(rig.row(23), std::string(79, 'm') + " ");
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
  EXPECT_EQ(rig.console.cursor_row(), 24);
  EXPECT_EQ(rig.console.cursor_col(), 1);
}

// The prompt screen as the programs draw it, with the line typed at row 14, column 17.
void prompt_screen(ConsoleRig& rig) {
  rig.console.clear_screen();
  rig.console.locate(2, 23);
  rig.console.print_line("* ARCHEX - A  ARCHive EXamining Tool *");
  rig.console.locate(23, 5);
  rig.console.print_line("...Type [ END ] to Quit...");
  rig.console.locate(11, 16);
  rig.console.print_line("ENTER COMPLETE PATH OF DIRECTORY THAT HAS .ZIP FILES: ");
  rig.console.locate(12, 35);
  rig.console.print_line("[ c:\\temp ]");
  rig.console.locate(16, 22);
  rig.console.print_line("( Do not type  \\  at end of DIRECTORY )");
  rig.console.locate(14, 17);
}

TEST(LineEditorScreen, PromptScreenRow14) {
  struct Case {
    const char* golden;
    int length;
    int row_before_enter, col_before_enter;
    int row_after, col_after;
  } cases[] = {
      {"prompt_row14_63_bytes", 63, 14, 80, 15, 1},
      {"prompt_row14_64_bytes", 64, 15, 1, 16, 1},
  };
  for (const Case& k : cases) {
    std::string typed;
    for (int i = 0; i < k.length; ++i) typed.push_back(static_cast<char>('A' + i % 26));
    for (int flags : {kNoLineEnd, 1}) {
      ConsoleRig rig;
      prompt_screen(rig);
      rig.keyboard.type_text(typed);
      rig.keyboard.type(kEnter);
      EXPECT_EQ(input_line(rig.console, rig.program, "", 0, flags), typed) << k.golden;
      if (flags == kNoLineEnd) {  // where the cursor stood when Enter was pressed
        EXPECT_EQ(rig.console.cursor_row(), k.row_before_enter) << k.golden;
        EXPECT_EQ(rig.console.cursor_col(), k.col_before_enter) << k.golden;
      } else {
        EXPECT_EQ(rig.console.cursor_row(), k.row_after) << k.golden;
        EXPECT_EQ(rig.console.cursor_col(), k.col_after) << k.golden;
        expect_golden(k.golden, platform::dump_display(rig.display));
      }
    }
  }
}

TEST(LineEditorScreen, CtrlTDrawsTheKeyLabelLineAtTheNextClear) {
  ConsoleRig rig;
  prompt_screen(rig);
  rig.keyboard.type(K(0x14));
  rig.keyboard.type_text("END");
  rig.keyboard.type(kEnter);
  EXPECT_EQ(input_line(rig.console, rig.program, "", 0, 1), "END");
  EXPECT_TRUE(rig.console.key_labels());
  EXPECT_EQ(rig.row(25), std::string(80, ' '));  // nothing drawn yet
  rig.console.clear_screen();
  rig.console.print_line("next screen");
  expect_golden("key_label_line", platform::dump_display(rig.display));
  rig.console.clear_screen();
  EXPECT_EQ(rig.row(25).substr(0, 18), "1       2       3 ");
}

TEST(LineEditorScreen, LineStartingOnTheBottomRowContinuesOnTheWindowsLastRow) {
  ConsoleRig rig;
  rig.console.clear_screen();
  for (int r = 1; r <= 24; ++r) {
    rig.console.locate(r, 1);
    rig.console.print_line("row " + std::to_string(r));
  }
  rig.console.locate(25, 1);
  std::string typed;
  for (int i = 0; i < 90; ++i) typed.push_back(static_cast<char>('0' + i % 10));
  rig.keyboard.type_text(typed);
  rig.keyboard.type(kHome);
  rig.keyboard.type(kDel);
  rig.keyboard.type(kEnter);
  EXPECT_EQ(input_line(rig.console, rig.program, "", 0, 1), typed.substr(1));
  // Row 25 keeps the first 80 bytes (redrawn after the Del); the rest went to row 24 after the
  // text window scrolled; Enter on row 25 scrolled the window once more.
  expect_golden("bottom_row_line_scrolls_window", platform::dump_display(rig.display));
}

// ---- Cursor shapes during the wait --------------------------------------------------------------

// Records the cursor shape of every frame.
class ShapeRecorder final : public platform::Renderer {
 public:
  void present(const platform::DisplayMemory& mem) override {
    shapes.push_back(mem.cursor_shape());
  }
  void invalidate() override {}
  std::pair<int, int> query_cursor() override { return {0, 0}; }
  void release() override {}
  std::vector<CursorShape> shapes;
};

TEST(LineEditorWait, CursorShowsOnlyWhileWaiting) {
  platform::VirtualClock clock;
  platform::FakeKeyboard keyboard(&clock);
  platform::FakeStreams streams;
  platform::DisplayMemory display;
  ShapeRecorder renderer;
  Console console(display, renderer, keyboard, streams);
  Program program(keyboard, console_program_hooks(console, true, true));
  console.clear_screen();
  keyboard.type(K('a'), 1'000'000);
  keyboard.type(kIns, 2'000'000);
  keyboard.type(K('b'), 3'000'000);
  keyboard.type(kEnter, 4'000'000);
  renderer.shapes.clear();
  EXPECT_EQ(input_line(console, program, "", 0, 1), "ab");
  std::vector<CursorShape> want = {CursorShape::kUnderline, CursorShape::kUnderline,
                                   CursorShape::kHalfBlock, CursorShape::kHalfBlock,
                                   CursorShape::kHidden};
  EXPECT_EQ(renderer.shapes, want);
}

// ---- Break --------------------------------------------------------------------------------------

TEST(LineEditorBreak, CtrlCWritesBreakAfterTheTypedText) {
  for (Key k : {Key{3, 0x2E}, Key{0, 0}}) {
    ConsoleRig rig;
    rig.console.clear_screen();
    rig.console.locate(14, 17);
    rig.keyboard.type_text("C:\\TMP");
    rig.keyboard.type(kHome);
    rig.keyboard.type(kRight);
    rig.keyboard.type(k);
    rig.key_for_end_wait();
    EXPECT_THROW(input_line(rig.console, rig.program, "", 0, 1), ProgramEnd);
    EXPECT_EQ(rig.row(14).substr(16, 14), "C:\\TMP*Break* ");
    EXPECT_EQ(rig.row(15).substr(0, 31), "Hit any key to return to system");
    EXPECT_EQ(rig.keyboard.keys_left(), 0u);
  }
}

TEST(LineEditorBreak, BreakPollWritesBreakAtTheEditPosition) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.console.locate(14, 17);
  rig.keyboard.type_text("C:\\TMP");
  rig.keyboard.type(kLeft);
  rig.keyboard.type(kLeft);
  rig.keyboard.event(platform::kEventBreak, 1'000'000);
  rig.key_for_end_wait();
  EXPECT_THROW(input_line(rig.console, rig.program, "", 0, 1), ProgramEnd);
  EXPECT_EQ(rig.row(14).substr(16, 12), "C:\\T*Break* ");
}

TEST(LineEditorBreak, PrinterEchoSwitchedDuringTheWait) {
  ConsoleRig rig;
  rig.console.clear_screen();
  rig.keyboard.event(platform::kEventPrintScreen, 1'000'000);
  rig.keyboard.type_text("abc", 2'000'000);
  rig.keyboard.type(kEnter, 2'000'000);
  EXPECT_EQ(input_line(rig.console, rig.program, "", 0, 1), "abc");
  EXPECT_TRUE(rig.console.printer_echo());
  EXPECT_EQ(rig.streams.printer_bytes(), "abc\r\n");
}

// ---- Redirected streams -------------------------------------------------------------------------

TEST(LineEditorRedirected, StandardInputThroughTheEditingRules) {
  ConsoleRig rig({.stdin_console = false});
  rig.streams.set_stdin("abx\bc\ndef\rnext\r");
  rig.console.clear_screen();
  rig.console.locate(3, 1);
  EXPECT_EQ(input_line(rig.console, rig.program, "", 0, 1), "abcdef");
  EXPECT_EQ(rig.row(3).substr(0, 7), "abcdef ");
  EXPECT_EQ(input_line(rig.console, rig.program, "", 0, 1), "next");
  try {
    input_line(rig.console, rig.program, "", 0, 1);
    FAIL() << "no error at the end of standard input";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), kInputPastEnd);
  }
}

// Ctrl-C, or the Break code that Break left to the system puts in the buffer, typed at the keyboard
// breaks a line read from standard input before any of it is read.
TEST(LineEditorRedirected, BreakKeyTypedAtTheKeyboardBreaksTheLine) {
  struct Case {
    const char* label;
    bool ctrl_c;  // else Ctrl+Break left to the system
  } cases[] = {{"Ctrl-C", true}, {"Break code", false}};
  for (const Case& c : cases) {
    ConsoleRig rig({.stdin_console = false});
    rig.streams.set_stdin("abc\r");
    rig.console.clear_screen();
    if (c.ctrl_c) {
      rig.keyboard.type(platform::Key{3, 0x2E});
    } else {
      rig.keyboard.set_take_break(false);
      rig.keyboard.event(platform::kEventBreak);
    }
    EXPECT_THROW(input_line(rig.console, rig.program, "", 0, 1), ProgramEnd) << c.label;
    EXPECT_EQ(rig.row(1).substr(0, 8), "*Break* ") << c.label;
    EXPECT_EQ(rig.keyboard.keys_left(), 0u) << c.label;
  }
}

// Standard input that is a pipe which has sent nothing yet: every wait lets the time pass.
class EmptyPipe final : public platform::StdStreams {
 public:
  explicit EmptyPipe(platform::VirtualClock& clock) : clock_(clock) {}
  bool stdin_is_console() const override { return false; }
  bool stdout_is_console() const override { return true; }
  void write_stdout(std::string_view) override {}
  int read_stdin_byte() override {
    ADD_FAILURE() << "a read from a pipe that has nothing";
    return -1;
  }
  bool wait_stdin(std::chrono::nanoseconds timeout) override {
    clock_.advance(timeout);
    return false;
  }
  void write_printer(std::string_view) override {}

 private:
  platform::VirtualClock& clock_;
};

TEST(LineEditorRedirected, BreakPollRunsWhileStandardInputHasSentNothing) {
  platform::VirtualClock clock;
  platform::FakeKeyboard keyboard{&clock};
  EmptyPipe pipe{clock};
  platform::DisplayMemory display;
  platform::NullRenderer renderer;
  Console console(display, renderer, keyboard, pipe);
  Program program(keyboard, console_program_hooks(console, false, true));
  console.clear_screen();
  keyboard.event(platform::kEventBreak, 2'000'000'000);
  EXPECT_THROW(input_line(console, program, "", 0, 1), ProgramEnd);
  EXPECT_LT(clock.now_ns(), 2'100'000'000);  // taken at the first poll after it came
  EXPECT_EQ(display.row_text(1).substr(0, 7), "*Break*");
}

TEST(LineEditorRedirected, UnfinishedLastLineRaises62) {
  ConsoleRig rig({.stdin_console = false});
  rig.streams.set_stdin("abc");
  try {
    input_line(rig.console, rig.program, "", 0, 1);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), kInputPastEnd);
  }
}

TEST(LineEditorRedirected, StandardOutputGetsPromptAndLine) {
  ConsoleRig rig({.stdout_console = false});
  rig.console.clear_screen();
  rig.console.locate(5, 1);
  rig.keyboard.type_text("xyz");
  rig.keyboard.type(kEnter);
  EXPECT_EQ(input_line(rig.console, rig.program, "Dir: ", 0, 1), "xyz");
  EXPECT_EQ(rig.streams.stdout_bytes(), "Dir: xyz\r\n");
  EXPECT_EQ(rig.row(5).substr(0, 4), "xyz ");  // echoed on the screen while edited
  EXPECT_EQ(rig.console.cursor_row(), 6);
}

}  // namespace
}  // namespace archex
