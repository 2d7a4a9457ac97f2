// A Renderer on the controlling terminal. It keeps a front grid of what the terminal shows and,
// at each present, sends only the cells that differ from display memory, with ECMA-48 sequences
// built into one buffer and written in one write per frame. The 16 text colours and blinking
// become SGR colours, code page 437 becomes UTF-8. A terminal smaller than display memory shows
// what fits; a larger one shows it at its top left, with nothing beside or below it after every
// clear. Erases paint blanks only on a terminal that erases in the current colours; elsewhere
// blanks are written as characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/display.h"
#include "platform/terminal/terminal.h"

namespace archex::platform {

class TerminalRenderer final : public Renderer {
 public:
  // Cursor shapes use DECSCUSR, or the Linux console's own sequence when linux_console; ED and
  // EL stand for blanks only when erases_in_colour (the terminal paints what it erases in the
  // current background, not in its own default).
  TerminalRenderer(Terminal& terminal, bool linux_console, bool erases_in_colour = true);
  // Decides both from TERM and its terminfo entry.
  explicit TerminalRenderer(Terminal& terminal);
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  void present(const DisplayMemory& mem) override;
  void invalidate() override;
  // Asks the terminal (CSI 6n) and waits for its report: at most kFirstReportWaitMs until the
  // terminal has answered once, kReportWaitMs after; never again once it has stayed silent.
  std::pair<int, int> query_cursor() override;
  void release() override;
  void release_to_child() override;
  void set_title(std::string_view title) override;
  // The terminal's own bell (BEL).
  void bell() override;

  // The bytes a present would send now, without sending them (and without updating the grid).
  std::string frame_for(const DisplayMemory& mem);
  // Bytes sent to the terminal so far.
  uint64_t bytes_sent() const { return bytes_sent_; }

  static constexpr int kReportWaitMs = 200;
  static constexpr int kFirstReportWaitMs = 100;

 private:
  struct TermState {
    int row = -1, col = -1;  // where the terminal's cursor is; -1 unknown
    int attr = -1;           // the SGR state as an attribute byte; -1 unknown
    int visible = -1;        // cursor shown; -1 unknown
    int shape = -1;          // CursorShape last sent; -1 unknown
  };
  // The bytes of one frame, the cheaper of: the cells that differ, or the screen erased first.
  std::string frame(const DisplayMemory& mem, std::vector<int32_t>& front, TermState& st,
                    bool full) const;
  // The cells that differ from front; with erase_first, after erasing the whole terminal.
  std::string build(const DisplayMemory& mem, std::vector<int32_t>& front, TermState& st,
                    bool& full, bool erase_first) const;
  void send(const std::string& bytes);
  // Whether the next frame draws every cell anew: asked for, or a clear (every cell written)
  // over a terminal that someone else has written on.
  bool whole_screen_written(const DisplayMemory& mem) const;
  // The bytes that bring the window title in step: the small-window notice, the program's title
  // or the user's own.
  std::string retitle(int rows, int cols);
  // While foreign_: the bytes that scroll the terminal as display memory scrolled since the last
  // present, with front scrolled alike, and the cells written since marked unknown in front.
  std::string catch_up(const DisplayMemory& mem, std::vector<int32_t>& front, TermState& st,
                       bool full) const;

  Terminal& terminal_;
  bool linux_console_;
  bool erases_in_colour_;
  std::vector<int32_t> front_;  // ch | attr << 8 per cell, -1 where unknown
  bool full_redraw_ = true;
  // The terminal has been written by someone else (a child program) since the last full redraw:
  // the front grid is not what it shows, so each cell written is sent whatever it held.
  bool foreign_ = false;
  uint64_t presented_writes_ = 0;   // display memory's write count at the last present
  uint64_t presented_scrolls_ = 0;  // and its scroll count
  TermState state_;
  int last_cursor_row_ = 0, last_cursor_col_ = 0;  // display memory's cursor at the last present
  uint64_t bytes_sent_ = 0;
  const DisplayMemory* last_mem_ = nullptr;  // what the last present showed, for a redraw
  bool answered_ = false;                    // the terminal has answered a cursor question
  bool silent_ = false;                      // and one went unanswered
  uint8_t child_attr_ = 7;     // the colours a child was last given: for one that follows at once
  std::string program_title_;  // UTF-8; empty: the user's own
  std::string shown_title_;    // what the terminal's title was last set to; empty: the user's
  bool title_pushed_ = false;  // the user's title is on the terminal's title stack
};

// The window title that tells of a window smaller than the screen.
std::string small_window_title(int rows, int cols, int screen_rows, int screen_cols);

}  // namespace archex::platform
