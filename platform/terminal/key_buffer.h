// The keyboard buffer and the keyboard handler's rule for the chords, shared by every keyboard
// (the terminal's and the tests' scripted one):
// keys wait in the buffer in the order they arrived; Break, Pause and Ctrl+PrtSc are recorded as
// events, never buffered, except Break while Break is left to the system, which leaves the Break
// code (0, 0) in the buffer instead.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "platform/terminal/keyboard.h"

namespace archex::platform {

class KeyBuffer {
 public:
  // Whether Ctrl+Break is recorded as an event (true, the start) or left to the system.
  void set_take_break(bool take) { take_break_ = take; }

  // A key arrived; typed is what it came from, handed back with the keys not used.
  void put_key(Key k, std::string typed = {});
  // Chords arrived (a KeyEvent mask). A chord was the program's: it has nothing to hand back.
  void put_events(unsigned events);

  // The events recorded since the last call, as a KeyEvent mask; clears them.
  unsigned take_events();

  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }
  // Removes and returns the first key; only when not empty().
  Key take_key();
  // Removes the first Ctrl-C or Break code; whether there was one.
  bool take_break_key();
  // Discards every key.
  void clear() { keys_.clear(); }
  // Removes every key and returns what they were typed as, in order.
  std::string take_typed();

 private:
  struct Entry {
    Key key;
    std::string typed;
  };
  std::deque<Entry> keys_;
  unsigned events_ = 0;
  bool take_break_ = true;
};

// A keyboard whose keys and events wait in a KeyBuffer: a keyboard says only how its input
// arrives (pump), and the buffer's rule does the rest.
class BufferedKeyboard : public Keyboard {
 public:
  void set_take_break(bool take) final { buffer_.set_take_break(take); }
  unsigned take_events() final { return buffer_.take_events(); }
  bool key_waiting() final {
    pump();
    return !buffer_.empty();
  }
  Key read_key() final { return buffer_.take_key(); }
  bool take_break_key() final { return buffer_.take_break_key(); }

 protected:
  KeyBuffer buffer_;
};

}  // namespace archex::platform
