#include "console/pause.h"

#include <algorithm>
#include <chrono>

namespace archex {
namespace {

using platform::kCountsPerTick;

// The clock tick under way at t_ns.
int64_t tick_at(int64_t t_ns) {
  return platform::counts_from_ns(t_ns) / kCountsPerTick;
}

// When nothing else wakes the pause, it looks at the keyboard at least this often.
constexpr std::chrono::milliseconds kLongestWait{100};
// A keyboard wait that returns early without a press is topped up to this much with a sleep, so
// input that is not a press cannot make the pause spin.
constexpr std::chrono::milliseconds kIdleSleep{1};

}  // namespace

int64_t pause_limit_ticks(int32_t seconds) {
  if (seconds <= 0 || seconds >= 131072) return 0;
  int64_t s = seconds;
  int64_t ticks = 18 * s + s / 5;
  if (s % 5 == 3 || s % 5 == 4) ++ticks;
  return ticks;
}

void pause(platform::Clock& clock, platform::Keyboard& keyboard, int32_t seconds,
           const std::function<void()>& on_wake) {
  const int64_t limit = pause_limit_ticks(seconds);
  const uint64_t presses = keyboard.press_count();
  const int64_t end_tick = tick_at(clock.now_ns()) + limit;
  const int64_t end_ns = platform::ns_from_counts(end_tick * kCountsPerTick);
  for (;;) {
    if (on_wake) on_wake();
    if (keyboard.press_count() != presses) return;
    int64_t now = clock.now_ns();
    if (limit != 0 && tick_at(now) >= end_tick) return;
    std::chrono::nanoseconds timeout = kLongestWait;
    if (limit != 0)
      timeout = std::min<std::chrono::nanoseconds>(timeout, std::chrono::nanoseconds(end_ns - now));
    keyboard.wait(timeout);
    std::chrono::nanoseconds waited{clock.now_ns() - now};
    if (waited < kIdleSleep && waited < timeout && keyboard.press_count() == presses) {
      clock.sleep(std::min<std::chrono::nanoseconds>(kIdleSleep, timeout - waited));
    }
  }
}

}  // namespace archex
