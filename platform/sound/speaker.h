// The PC speaker as a sink of notes. The tone player decides when notes start and how long they
// last; a speaker backend only makes them heard (or recorded).
#pragma once

#include <cstdint>

namespace archex::platform {

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Sounds the square wave of timer clock / divisor from at_ns (monotonic clock time) for the given
  // number of player periods (2048 timer counts each). Notes are handed over in order and back to
  // back.
  virtual void play(uint16_t divisor, uint32_t periods, int64_t at_ns) = 0;
  // Silence at once; notes handed over and not yet played are dropped.
  virtual void silence(int64_t at_ns) = 0;
  // Whether anything is heard or kept: false for silence, where the bell falls back on the
  // terminal's own.
  virtual bool sounds() const { return true; }
};

}  // namespace archex::platform
