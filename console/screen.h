// The console: the programs' text screen. It keeps its own record of the cursor and the colours
// (the console state), writes characters straight into display memory and has the renderer bring
// the view in step at the end of every operation. clear_screen, locate, set_color and print_line
// are the driver's operations; system_write is the system's character output that the fatal
// error report and "*Break*" use; the rest is for the line editor, the end sequence and the
// program launcher.
//
// Rows and columns are 1-based. The cursor column may be W+1, the pending wrap: the last byte
// written filled column W and the next one starts a new line; meanwhile the visible cursor stays
// at column W.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/streams.h"
#include "platform/terminal/display.h"
#include "platform/terminal/keyboard.h"
#include "runtime/program.h"

namespace archex {

class Console {
 public:
  // Reads the text mode (rows and columns) from display memory; the start cursor is asked of the
  // renderer when first needed (display memory's cursor when the renderer does not know it);
  // colours 7 on 0, key label line and printer echo off; the redirected flags from the streams.
  Console(platform::DisplayMemory& display, platform::Renderer& renderer,
          platform::Keyboard& keyboard, platform::StdStreams& streams);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // ---- The driver's operations -------------------------------------------------------------

  // Blanks the text window and the bottom row (or draws the key label line there) in the
  // current attribute byte; cursor to row 1, column 1.
  void clear_screen();
  // Moves the cursor; an omitted value keeps its part. Raises 5 (cursor unmoved) for a value
  // outside 0-255, a row outside 1..H-1 other than H, row H while the key label line is on, or a
  // column outside 1..W.
  void locate(std::optional<int> row, std::optional<int> col);
  // Sets the colours for what is written or cleared afterwards. Raises 5 (nothing changed)
  // without any argument, for a value outside 0-255, foreground > 31, background or border > 15.
  void set_color(std::optional<int> fg, std::optional<int> bg, std::optional<int> border);
  // The fit test, the text, a line end. With standard output redirected the bytes go there.
  void print_line(std::string_view text);

  // ---- The system's character output --------------------------------------------------------

  // Standard output through the system: with standard output on the console, BIOS teletype
  // output into display memory at the cursor (CR, LF, BS, BEL, TAB; wrapping at once and
  // scrolling the whole screen); otherwise raw bytes to standard output.
  void system_write(std::string_view bytes);

  // ---- Program life ------------------------------------------------------------------------

  // Ctrl+PrtSc: switches the printer echo on or off.
  void toggle_printer_echo();
  // Ctrl-T: switches the key label line on or off; nothing is drawn until the next clear_screen.
  void toggle_key_labels();
  // End of program: the cursor shown again with its start shape at the current output position.
  void restore_cursor();
  // Before a child program runs: the cursor shown in its normal shape at the cursor position.
  void before_child();
  // After a child program: takes the cursor position the child left (1-based; a row of 0 keeps
  // the console's own). When that is the bottom row, a new line begins first. The cursor is
  // hidden again.
  void after_child(int row, int col);
  // The same with the position asked of the renderer when an operation first needs it (the
  // renderer is told the child has written meanwhile).
  void after_child();
  // Asks the renderer where the cursor is, when no operation has placed it since the start or a
  // child program; applies the new line of after_child.
  void ensure_cursor();

  // The bell. The tone player sets it: it waits for a tone still playing, then sounds the bell.
  // Without one the bell is silent.
  void set_bell(std::function<void()> bell) { bell_ = std::move(bell); }

  // ---- State -------------------------------------------------------------------------------

  int rows() const { return rows_; }  // H
  int cols() const { return cols_; }  // W
  int window_bottom() const { return rows_ - 1; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }  // 1..W+1
  int foreground() const { return fg_; }
  int background() const { return bg_; }
  int border() const { return border_; }
  uint8_t attribute() const { return attr_; }
  bool key_labels() const { return key_labels_; }
  bool printer_echo() const { return printer_echo_; }
  bool stdout_redirected() const { return stdout_redirected_; }
  bool stdin_redirected() const { return stdin_redirected_; }

  // ---- Primitives for the line editor ------------------------------------------------------

  // Runs once per operation that touches the screen: at the first one, hides the visible cursor
  // and applies the start rule (a cursor on the bottom row moves to row H-1 and the text window
  // scrolls up one row).
  void begin_screen_operation();
  // Writes one byte on the screen at the cursor, control bytes included (no printer echo).
  void put_byte(uint8_t b);
  // Writes one byte as console output: on the screen or, redirected, to standard output; and to
  // the printer while the echo is on.
  void write_byte(uint8_t b);
  // The line end: column 1; on the window's last row (or the bottom row) the text window scrolls
  // up one row, otherwise the cursor moves down one row.
  void line_end();
  // Places the cursor (row 1..H, column 1..W+1).
  void set_cursor(int row, int col);
  // Sends bytes to the printer (line ends as given); raises the device error number on failure.
  void echo_to_printer(std::string_view bytes);
  // Bytes to standard output as console output: 10 and 13 become CR LF, the fit-test count
  // follows.
  void write_redirected(std::string_view bytes);
  // Rings the bell through the hook.
  void bell();
  // Shows the visible cursor in the given shape at the cursor and brings the view in step.
  void show_cursor(platform::CursorShape shape);
  // Brings the view in step with display memory (cursor included).
  void present();

  platform::DisplayMemory& display() { return display_; }
  platform::Keyboard& keyboard() { return keyboard_; }
  platform::StdStreams& streams() { return streams_; }

 private:
  void teletype(uint8_t b);
  void sync_cursor();
  // An operation has placed the cursor: what the terminal says no longer matters.
  void cursor_placed();
  void draw_bottom_row();

  platform::DisplayMemory& display_;
  platform::Renderer& renderer_;
  platform::Keyboard& keyboard_;
  platform::StdStreams& streams_;
  std::function<void()> bell_;

  int rows_;
  int cols_;
  int row_ = 1;
  int col_ = 1;
  int fg_ = 7;
  int bg_ = 0;
  int border_ = 0;
  uint8_t attr_ = 7;
  bool key_labels_ = false;
  bool printer_echo_ = false;
  bool stdout_redirected_;
  bool stdin_redirected_;
  bool started_ = false;
  bool cursor_unknown_ = true;      // not placed since the start or a child program
  bool child_left_cursor_ = false;  // and a child program left it: after_child's new line due
  platform::CursorShape start_shape_;
  int redirected_count_ = 0;  // bytes written to standard output since its last line end
};

// The hooks the Program needs from the console, which is made first. give_back is left for the
// caller.
ProgramHooks console_program_hooks(Console& console, bool stdin_is_console, bool stdout_is_console);

}  // namespace archex
