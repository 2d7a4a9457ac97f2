#include "platform/terminal/tty_keyboard.h"

#include "platform/terminal/break_signal.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace archex::platform {

TtyKeyboard::TtyKeyboard(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {
  install_break_signal();
  terminal_.install_signal_handlers();
  sigints_seen_ = break_signals();
  acquire();
}

TtyKeyboard::~TtyKeyboard() {
  if (acquired_) release_to_shell();
}

void TtyKeyboard::acquire() {
  terminal_.enter_raw();
  acquired_ = true;
}

void TtyKeyboard::release() {
  hand_back(false);
}

void TtyKeyboard::release_to_shell() {
  hand_back(true);
}

void TtyKeyboard::hand_back(bool to_shell) {
  // The screen is being handed over: no redraw now (take_in, not pump).
  if (acquired_ && terminal_.raw()) {
    take_in();
    if (decoder_.pending()) {
      // Half a chord or sequence: the rest is on its way.
      terminal_.wait_readable(KeyDecoder::kEscTimeout);
      take_in();
      decoded_.clear();
      sources_.clear();
      decoder_.expire(decoded_, &sources_);
      for (size_t i = 0; i < decoded_.size(); ++i) take(decoded_[i], sources_[i]);
    }
    terminal_.give_back_input(buffer_.take_typed(), to_shell);
  }
  if (to_shell) {
    terminal_.leave_raw();
  } else {
    terminal_.enter_child_modes();
  }
  acquired_ = false;
}

void TtyKeyboard::take(const DecodedInput& in, std::string bytes) {
  if (in.event == 0) {
    buffer_.put_key(in.key, std::move(bytes));
  } else {
    buffer_.put_events(in.event);
  }
}

void TtyKeyboard::pump() {
  if (!acquired_) acquire();
  terminal_.redraw_if_asked();
  take_in();
}

void TtyKeyboard::take_in() {
  uint64_t sigints = break_signals();
  if (sigints != sigints_seen_) {
    consumed_ += sigints - sigints_seen_;
    sigints_seen_ = sigints;
    drain_break_wake();
    take(DecodedInput{Key{}, kEventBreak}, {});
  }
  std::string bytes;
  size_t got = terminal_.read_available(bytes);
  consumed_ += got;
  int64_t now = clock_.now_ns();
  if (got > 0) last_byte_ns_ = now;
  decoded_.clear();
  sources_.clear();
  decoder_.feed(bytes, decoded_, &sources_);
  if (decoder_.pending() &&
      now - last_byte_ns_ >= std::chrono::nanoseconds(KeyDecoder::kEscTimeout).count()) {
    decoder_.expire(decoded_, &sources_);
  }
  for (size_t i = 0; i < decoded_.size(); ++i) take(decoded_[i], std::move(sources_[i]));
}

void TtyKeyboard::flush() {
  pump();
  buffer_.clear();
  decoder_.reset();
  terminal_.discard_input();
}

uint64_t TtyKeyboard::press_count() {
  // A Break sent from outside is a press too: it ends a pause as the chord does.
  return consumed_ + terminal_.pending_bytes() + (break_signals() - sigints_seen_);
}

void TtyKeyboard::wait(std::chrono::nanoseconds timeout) {
  if (!acquired_) acquire();
  if (decoder_.pending()) {
    auto left = std::chrono::nanoseconds(KeyDecoder::kEscTimeout).count() -
                (clock_.now_ns() - last_byte_ns_);
    timeout = std::min(timeout, std::chrono::nanoseconds(std::max<int64_t>(left, 0)));
  }
  if (break_signals() != sigints_seen_) return;
  terminal_.wait_readable(timeout, break_wake_fd());
  terminal_.redraw_if_asked();
}

}  // namespace archex::platform
