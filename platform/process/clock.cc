#include "platform/process/clock.h"

#include <time.h>

namespace archex::platform {

int64_t MonotonicClock::now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void MonotonicClock::sleep(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return;
  timespec ts{static_cast<time_t>(d.count() / 1000000000),
              static_cast<long>(d.count() % 1000000000)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace archex::platform
