// The controlling terminal (/dev/tty, not standard output: the screen stays a screen when standard
// output is redirected), shared by the renderer and the keyboard. It owns the descriptor, the
// switch between the user's modes and raw mode, bytes read on someone else's behalf (typed while
// the renderer waited for a cursor report), and the signal handlers that give the terminal back
// when the program dies of a signal.
//
// Without a terminal (no /dev/tty) is_open() is false: nothing is written, nothing is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host_fd.h"

struct termios;

namespace archex::platform {

class Terminal {
 public:
  // Opens /dev/tty for reading and writing, or without a controlling terminal the terminal that
  // standard input, output or error is; a Terminal that is not open when there is none.
  static std::unique_ptr<Terminal> open_controlling();
  // Over a descriptor that is already open (a pty in tests); closed with the Terminal if owned.
  explicit Terminal(int fd, bool owned = false);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Raw mode: the user's modes are saved the first time, then every key reaches the program
  // byte by byte, unechoed, with no signal keys. leave_raw puts the saved modes back.
  void enter_raw();
  void leave_raw();
  bool raw() const { return raw_; }
  // Around a child program: the user's modes, except that Ctrl-S and Ctrl-Q stay keys (no
  // IXON). A chord typed while the child runs (Ctrl+Alt+S is ESC, Ctrl-S) then waits whole for
  // the keyboard, instead of its second half stopping the terminal's output under the child and
  // its ESC reaching the next reader alone. leave_raw and enter_raw end it too.
  void enter_child_modes();

  // Writes every byte (one write unless the terminal takes less). Errors are dropped: a terminal
  // that has gone away shows nothing.
  void write_all(std::string_view bytes);

  // Rows and columns of the terminal window; {0, 0} when it does not say.
  std::pair<int, int> size() const;

  // Reads what has arrived, without waiting; appends it to out and returns the count.
  size_t read_available(std::string& out);
  // Bytes that have arrived and are not yet read (FIONREAD), the kept bytes included.
  size_t pending_bytes() const;
  // Waits until input arrives, extra_fd (when not -1) becomes readable or the time is up.
  // Returns whether terminal input is waiting.
  bool wait_readable(std::chrono::nanoseconds timeout, int extra_fd = -1);
  // Discards what has been typed and not yet read.
  void discard_input();

  // Puts bytes back into the terminal's input (TIOCSTI), after whatever is waiting there, for the
  // next reader. With as_user_modes, as the user's saved modes would have taken them in: CR as
  // ICRNL, IGNCR and INLCR say; the signal keys are left out, as they would have signalled the
  // program they were typed at instead of reaching the next one. Where the system refuses (a
  // terminal that is not the controlling one, for a user without the right), they are lost.
  void give_back_input(std::string_view bytes, bool as_user_modes);

  // Keeps bytes read on the keyboard's behalf; read_available hands them out first.
  void keep_input(std::string_view bytes) { kept_.append(bytes); }

  // The terminal shows the program's screen (the renderer has drawn): a fatal signal also resets
  // the colours and shows the cursor.
  void mark_screen_used();
  // The renderer has put the window title on the terminal's title stack (and shows its own): a
  // fatal signal puts the user's title back too.
  void mark_title_kept(bool kept);
  // Whether the title is still kept: a stop signal puts the user's title back.
  bool title_kept() const;

  // Handlers for every signal whose default action ends the process (SIGTERM, SIGHUP, SIGUSR1,
  // SIGALRM, SIGPIPE, the real-time signals ...; not SIGXFSZ, and none that was ignored at start)
  // that give the terminal back (modes, cursor, colours) and then die of the signal with its
  // default action; SIGTSTP gives it back before stopping and takes raw mode again on continuing.
  // SIGWINCH and continuing ask for a full redraw (take_redraw_request). Installed once.
  void install_signal_handlers();

  // Whether the terminal asked for a full redraw since the last call (size change, continue).
  static bool take_redraw_request();
  // Who redraws when asked (the renderer), and the call that has it redraw now if asked; the
  // keyboard makes that call whenever it looks for input.
  void set_redraw_handler(std::function<void()> handler) { redraw_ = std::move(handler); }
  void redraw_if_asked();

 private:
  void publish_restore_record();
  bool save_user_modes();
  // Sets modes other than the user's, noted where a signal handler finds them.
  bool set_modes(const struct termios& t);

  int fd_;
  UniqueFd owned_;  // fd_ when the terminal closes it at its end
  bool raw_ = false;
  bool saved_ = false;
  bool modes_set_ = false;  // modes other than the user's are on (raw or the child's)
  std::string kept_;
  std::function<void()> redraw_;
};

}  // namespace archex::platform
