// A scripted keyboard for tests. Keys, key-less presses (Shift and the like) and handler events
// arrive at given times on a virtual clock; wait() moves the clock on to the next arrival instead
// of sleeping. Without a clock everything has arrived at once. Only the arrivals are scripted:
// what becomes of them is the keyboard buffer's rule (key_buffer.h), as on the real keyboard.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/process/clock.h"
#include "platform/terminal/key_buffer.h"
#include "platform/terminal/keyboard.h"

namespace archex::platform {

class FakeKeyboard final : public BufferedKeyboard {
 public:
  explicit FakeKeyboard(VirtualClock* clock = nullptr) : clock_(clock) {}

  // Scripts a key that arrives at at_ns (virtual time).
  void type(Key k, int64_t at_ns = 0) { arrive({at_ns, Kind::kKey, k, 0}); }
  // Scripts one key per byte (character byte, scan code 0).
  void type_text(std::string_view bytes, int64_t at_ns = 0);
  // Scripts a handler event (Break, Pause, Ctrl+PrtSc chord) at at_ns. A Break while Break is
  // left to the system buffers the Break code instead.
  void event(unsigned events, int64_t at_ns = 0) { arrive({at_ns, Kind::kEvent, Key{}, events}); }
  // Scripts a press that puts nothing in the buffer (Shift, Ctrl, Alt).
  void press_only(int64_t at_ns = 0) { arrive({at_ns, Kind::kPress, Key{}, 0}); }

  void pump() override;
  void flush() override;
  uint64_t press_count() override;
  void wait(std::chrono::nanoseconds timeout) override;

  // Keys still buffered or not yet arrived (what the next reader after the program would get).
  size_t keys_left() const;
  int flushes() const { return flushes_; }

 private:
  enum class Kind { kKey, kEvent, kPress };
  struct Arrival {
    int64_t at_ns;
    Kind kind;
    Key key;
    unsigned events;
  };
  int64_t now() const { return clock_ ? clock_->now_ns() : INT64_MAX; }
  // Scripts are mostly written in time order: they are sorted only when one is not.
  void arrive(const Arrival& a) {
    if (!arrivals_.empty() && a.at_ns < arrivals_.back().at_ns) unsorted_ = true;
    arrivals_.push_back(a);
  }

  VirtualClock* clock_;
  std::deque<Arrival> arrivals_;
  bool unsorted_ = false;
  uint64_t presses_ = 0;
  int flushes_ = 0;
};

}  // namespace archex::platform
