/*
 * Keeps notes in a queue ordered by time and answers which note covers an instant, when the next
 * edge comes and what samples a block of frames holds. add() keeps the intervals non-empty and
 * free of overlap, and the forward scans of the other methods rest on that. The class takes no
 * lock, so threads sharing a schedule need their own.
 */
#include "platform/sound/note_schedule.h"

#include <cstdint>

#include "platform/process/clock.h"

namespace archex::platform {

bool renderable(uint16_t divisor, int rate) {
  // timer / divisor < rate / 2
  return divisor != 0 && 2 * kTimerHz < static_cast<int64_t>(divisor) * rate;
}

void NoteSchedule::add(uint16_t divisor, uint32_t periods, int64_t at_ns) {
  if (!notes_.empty()) {
    int64_t prev_end = notes_.back().end_ns;
    // Overlaps and gaps under kJoinNs both snap to the previous end; a gap of exactly 1000 ns
    // stays.
    if (at_ns < prev_end + kJoinNs) at_ns = prev_end;
  }
  int64_t length = ns_from_counts(static_cast<int64_t>(periods) * kCountsPerPeriod);
  if (length <= 0) return;
  notes_.push_back({divisor, at_ns, at_ns + length});
}

void NoteSchedule::forget_until(int64_t t_ns) {
  while (!notes_.empty() && notes_.front().end_ns <= t_ns) notes_.pop_front();
}

const ScheduledNote* NoteSchedule::sounding_at(int64_t t_ns) const {
  for (const ScheduledNote& n : notes_) {
    if (t_ns < n.start_ns) return nullptr;
    if (t_ns < n.end_ns) return &n;
  }
  return nullptr;
}

int64_t NoteSchedule::next_change_after(int64_t t_ns) const {
  for (const ScheduledNote& n : notes_) {
    if (n.start_ns > t_ns) return n.start_ns;
    if (n.end_ns > t_ns) return n.end_ns;
  }
  return INT64_MAX;
}

int64_t frame_time_ns(int64_t origin_ns, int64_t frame, int rate) {
  return origin_ns + static_cast<int64_t>(static_cast<__int128>(frame) * 1000000000 / rate);
}

int64_t first_frame_at(int64_t origin_ns, int64_t t_ns, int rate) {
  __int128 num = static_cast<__int128>(t_ns - origin_ns) * rate;
  if (num <= 0) return 0;
  // Rounds up to undo the truncation in frame_time_ns: at 44100, frame 10 falls at 226757 ns, and
  // that time gives frame 10 again.
  return static_cast<int64_t>((num + 999999999) / 1000000000);
}

void NoteSchedule::render(int64_t origin_ns, int64_t first_frame, int rate, int16_t* out,
                          size_t n) const {
  auto note = notes_.begin();
  for (size_t i = 0; i < n; ++i) {
    int64_t t = frame_time_ns(origin_ns, first_frame + static_cast<int64_t>(i), rate);
    while (note != notes_.end() && note->end_ns <= t) ++note;
    int16_t v = 0;
    if (note != notes_.end() && note->start_ns <= t && renderable(note->divisor, rate)) {
      // Phase counts from the note's start, not the block's, so consecutive blocks join without a
      // jump.
      v = square_wave_high(note->divisor, counts_from_ns(t - note->start_ns)) ? kWaveAmplitude
                                                                              : -kWaveAmplitude;
    }
    out[i] = v;
  }
}

}  // namespace archex::platform
