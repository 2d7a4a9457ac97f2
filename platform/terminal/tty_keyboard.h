// The real keyboard: the controlling terminal in raw mode, its byte sequences decoded into PC keys
// (key_decoder.h), and SIGINT sent from outside (kill -INT) taken as Ctrl+Break. Break, Pause and
// Ctrl+PrtSc are recorded as events, never buffered, except Break while Break is left to the
// system: then the Break code (0, 0) goes into the buffer.
//
// Raw mode is taken when the keyboard is made, as the PC's keyboard buffer takes keys from the
// start: a key typed before the program first reads one waits as what it is (in the terminal's
// own modes Enter would already have become a line feed, and the key would be echoed). It is
// given back by release() (around child programs and at the end) and taken again by acquire() or
// the next pump or wait. Without a terminal the keyboard reads nothing; SIGINT still gives Break.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/process/clock.h"
#include "platform/terminal/key_buffer.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/terminal.h"

namespace archex::platform {

class TtyKeyboard final : public BufferedKeyboard {
 public:
  // Installs the SIGINT handler and the terminal's signal handlers; takes raw mode.
  TtyKeyboard(Terminal& terminal, Clock& clock);
  ~TtyKeyboard() override;
  TtyKeyboard(const TtyKeyboard&) = delete;
  TtyKeyboard& operator=(const TtyKeyboard&) = delete;

  void pump() override;
  void flush() override;
  // Bytes taken from the terminal so far plus bytes arrived and not yet taken: a new press shows
  // without being consumed.
  uint64_t press_count() override;
  void wait(std::chrono::nanoseconds timeout) override;

  // Takes raw mode (again).
  void acquire();
  // Gives the user's terminal modes back around a child program, Ctrl-S and Ctrl-Q kept as keys
  // (Terminal::enter_child_modes). Keys read and not yet used go back into the terminal's input
  // as they were typed, for whoever reads next (the child, then this keyboard again); a chord
  // that has begun is waited for and taken whole.
  void release();
  // The same at the end of the program: the keys not used go back as the user's own terminal
  // modes would have taken them in (Enter as a line end), for the shell.
  void release_to_shell();

 private:
  // Takes in what has arrived: SIGINTs, bytes, keys and events.
  void take_in();
  void take(const DecodedInput& in, std::string bytes);
  void hand_back(bool to_shell);

  Terminal& terminal_;
  Clock& clock_;
  KeyDecoder decoder_;
  bool acquired_ = false;
  uint64_t consumed_ = 0;
  uint64_t sigints_seen_ = 0;
  int64_t last_byte_ns_ = 0;
  std::vector<DecodedInput> decoded_;
  std::vector<std::string> sources_;
};

}  // namespace archex::platform
