// The timed pause: waits a number of seconds, counted in clock ticks of the PC (65536 timer
// counts, about 18.2 a second), or until a key is pressed.
//
// The ticks are the clock's tick boundaries, multiples of the tick length since the clock's zero;
// the pause counts the boundaries that pass from its start and ends on the limit-th, so it lasts
// between limit - 1 and limit tick lengths. A key press is a growth of the keyboard's press count
// (Shift and the like included); keys already waiting do not count, and the key stays for the
// next reader. There is no Break poll during a pause.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/process/clock.h"
#include "platform/terminal/keyboard.h"

namespace archex {

// The pause's limit in clock ticks: 18 x seconds + seconds / 5, one more when seconds mod 5 is 3
// or 4; 0 (no limit) for 0, a negative number and 131072 and more.
int64_t pause_limit_ticks(int32_t seconds);

// Returns when the limit has run out or a key has been pressed; without a limit only on a key.
// on_wake, when given, runs every time the pause wakes to look (at least every 100 ms).
void pause(platform::Clock& clock, platform::Keyboard& keyboard, int32_t seconds,
           const std::function<void()>& on_wake = {});

}  // namespace archex
