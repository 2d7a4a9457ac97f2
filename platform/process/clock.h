// Monotonic time, the stand-in for the PC's interval timer. Real runs read CLOCK_MONOTONIC; tests
// use a virtual clock that only moves when told to.
#pragma once

#include <chrono>
#include <cstdint>

namespace archex::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since an arbitrary fixed start.
  virtual int64_t now_ns() = 0;
  // Blocks for the given time (the virtual clock advances instead).
  virtual void sleep(std::chrono::nanoseconds d) = 0;
};

// The PC timer's time bases.
inline constexpr int64_t kTimerHz = 1193182;
inline constexpr int64_t kCountsPerTick = 65536;
inline constexpr int64_t kCountsPerPeriod = 2048;

// Whole timer counts elapsed in ns nanoseconds.
inline int64_t counts_from_ns(int64_t ns) {
  return static_cast<int64_t>(static_cast<__int128>(ns) * kTimerHz / 1000000000);
}
// Nanoseconds taken by the given number of timer counts (rounded up).
inline int64_t ns_from_counts(int64_t counts) {
  return static_cast<int64_t>((static_cast<__int128>(counts) * 1000000000 + kTimerHz - 1) /
                              kTimerHz);
}

class MonotonicClock final : public Clock {
 public:
  int64_t now_ns() override;
  void sleep(std::chrono::nanoseconds d) override;
};

// A clock for tests: time moves only through advance() and sleep().
class VirtualClock final : public Clock {
 public:
  int64_t now_ns() override { return now_; }
  void sleep(std::chrono::nanoseconds d) override { now_ += d.count(); }
  void advance(std::chrono::nanoseconds d) { now_ += d.count(); }

 private:
  int64_t now_ = 0;
};

}  // namespace archex::platform
