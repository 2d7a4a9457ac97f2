// The notes a sounding speaker backend has been handed, as a timeline on the monotonic clock, and
// the square wave of the PC timer that sounds them. The backends that make sound as time passes
// (ALSA, the PC-speaker device) keep one and read it from their helper thread under their own
// lock; the WAV backend shares the wave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace archex::platform {

// The timer in square-wave mode: high for the first ceil(divisor / 2) of every divisor counts.
inline bool square_wave_high(uint16_t divisor, int64_t counts) {
  return divisor == 0 || counts % divisor < (divisor + 1) / 2;
}

// Whether the square wave of timer / divisor can be sampled at rate frames per second (it lies
// below half the rate). Higher pitches are silence, as on the PC, where the speaker cannot
// follow them (the divisor 18 of a frequency-0 note); sampling them would only alias.
bool renderable(uint16_t divisor, int rate);

// The level of a high or low half-wave in the 16-bit samples the sampling backends write.
inline constexpr int16_t kWaveAmplitude = 8192;

struct ScheduledNote {
  uint16_t divisor = 0;
  int64_t start_ns = 0;
  int64_t end_ns = 0;  // exclusive
};

class NoteSchedule {
 public:
  // A note that starts this close to the end of the previous one continues it: the player's
  // start times and a backend's sum of note lengths differ by rounding only.
  static constexpr int64_t kJoinNs = 1000;

  // Appends a note of the given player periods from at_ns (earlier starts are moved to the end
  // of the previous note: notes never overlap).
  void add(uint16_t divisor, uint32_t periods, int64_t at_ns);
  void clear() { notes_.clear(); }
  // Drops the notes that have ended by t_ns.
  void forget_until(int64_t t_ns);
  bool empty() const { return notes_.empty(); }
  // The end of the last note; only when not empty.
  int64_t end_ns() const { return notes_.back().end_ns; }
  // The note sounding at t_ns, or nullptr.
  const ScheduledNote* sounding_at(int64_t t_ns) const;
  // The first note start or end after t_ns; INT64_MAX when there is none.
  int64_t next_change_after(int64_t t_ns) const;
  // Fills out[0..n) with the samples of frames first_frame.. of a stream whose frame 0 is at
  // origin_ns, at rate frames per second.
  void render(int64_t origin_ns, int64_t first_frame, int rate, int16_t* out, size_t n) const;

 private:
  std::deque<ScheduledNote> notes_;
};

// The time of frame k of a stream whose frame 0 is at origin_ns.
int64_t frame_time_ns(int64_t origin_ns, int64_t frame, int rate);
// The first frame at or after t_ns.
int64_t first_frame_at(int64_t origin_ns, int64_t t_ns, int rate);

}  // namespace archex::platform
