#include "platform/tty_keyboard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace archex::platform {
namespace {

// SIGINT: a count and a self-pipe that wakes a waiting poll, both safe to touch in a handler.
volatile sig_atomic_t g_sigints = 0;
int g_wake_pipe[2] = {-1, -1};

void on_sigint(int) {
  int saved_errno = errno;
  g_sigints = g_sigints + 1;
  if (g_wake_pipe[1] >= 0) {
    ssize_t ignored = write(g_wake_pipe[1], "i", 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void install_sigint_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

void drain_wake_pipe() {
  char buf[64];
  if (g_wake_pipe[0] < 0) return;
  while (read(g_wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

TtyKeyboard::TtyKeyboard(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {
  install_sigint_handler();
  terminal_.install_signal_handlers();
  sigints_seen_ = static_cast<uint64_t>(g_sigints);
  acquire();
}

TtyKeyboard::~TtyKeyboard() {
  release();
}

void TtyKeyboard::acquire() {
  terminal_.enter_raw();
  acquired_ = true;
}

void TtyKeyboard::release() {
  terminal_.leave_raw();
  acquired_ = false;
}

void TtyKeyboard::take(const DecodedInput& in) {
  if (in.event == 0) {
    buffer_.push_back(in.key);
    return;
  }
  unsigned ev = in.event;
  if ((ev & kEventBreak) && !take_break_) {
    ev &= ~static_cast<unsigned>(kEventBreak);
    buffer_.push_back(Key{0, scan::kBreak});
  }
  events_ |= ev;
}

void TtyKeyboard::pump() {
  if (!acquired_) acquire();
  auto sigints = static_cast<uint64_t>(g_sigints);
  if (sigints != sigints_seen_) {
    sigints_seen_ = sigints;
    drain_wake_pipe();
    take(DecodedInput{Key{}, kEventBreak});
  }
  std::string bytes;
  size_t got = terminal_.read_available(bytes);
  consumed_ += got;
  int64_t now = clock_.now_ns();
  if (got > 0) last_byte_ns_ = now;
  decoded_.clear();
  decoder_.feed(bytes, decoded_);
  if (decoder_.pending() &&
      now - last_byte_ns_ >= std::chrono::nanoseconds(KeyDecoder::kEscTimeout).count()) {
    decoder_.expire(decoded_);
  }
  for (const DecodedInput& in : decoded_) take(in);
}

unsigned TtyKeyboard::take_events() {
  unsigned e = events_;
  events_ = 0;
  return e;
}

bool TtyKeyboard::key_waiting() {
  pump();
  return !buffer_.empty();
}

Key TtyKeyboard::read_key() {
  Key k = buffer_.front();
  buffer_.pop_front();
  return k;
}

void TtyKeyboard::flush() {
  pump();
  buffer_.clear();
  decoder_.reset();
  terminal_.discard_input();
}

uint64_t TtyKeyboard::press_count() {
  return consumed_ + terminal_.pending_bytes();
}

void TtyKeyboard::wait(std::chrono::nanoseconds timeout) {
  if (!acquired_) acquire();
  if (decoder_.pending()) {
    auto left = std::chrono::nanoseconds(KeyDecoder::kEscTimeout).count() -
                (clock_.now_ns() - last_byte_ns_);
    timeout = std::min(timeout, std::chrono::nanoseconds(std::max<int64_t>(left, 0)));
  }
  if (static_cast<uint64_t>(g_sigints) != sigints_seen_) return;
  terminal_.wait_readable(timeout, g_wake_pipe[0]);
}

}  // namespace archex::platform
