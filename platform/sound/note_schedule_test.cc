/*
 * Checks the wave formula, the pitch limit, the timeline's edges and the rendered samples at fixed
 * times, with no thread or real clock. Expected times come from the same ns_from_counts that add()
 * uses, so edges compare exactly; the rendered pitch is measured by counting level changes.
 */
#include "platform/sound/note_schedule.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/process/clock.h"

namespace archex::platform {
namespace {

TEST(SquareWave, HighForTheFirstHalfOfEachDivisorRoundedUp) {
  struct Case {
    uint16_t divisor;
    // The high part is (divisor + 1) / 2 counts: for 3 that is counts 0 and 1, leaving count 2
    // low.
    int64_t high_counts;
  } cases[] = {{238, 119}, {298, 149}, {3, 2}, {1331, 666}, {2, 1}};
  for (const Case& c : cases) {
    for (int64_t cycle : {0, 5}) {
      int64_t base = cycle * c.divisor;
      EXPECT_TRUE(square_wave_high(c.divisor, base)) << c.divisor;
      EXPECT_TRUE(square_wave_high(c.divisor, base + c.high_counts - 1)) << c.divisor;
      EXPECT_FALSE(square_wave_high(c.divisor, base + c.high_counts)) << c.divisor;
      EXPECT_FALSE(square_wave_high(c.divisor, base + c.divisor - 1)) << c.divisor;
    }
  }
}

TEST(SquareWave, PitchesAboveHalfTheRateAreSilence) {
  EXPECT_FALSE(renderable(18, 44100));  // the frequency-0 note, about 66 kHz
  // 54 * 44100 = 2381400 stays under 2 * 1193182 = 2386364, while 55 * 44100 = 2425500 exceeds it.
  EXPECT_FALSE(renderable(54, 44100));  // 22096 Hz
  EXPECT_TRUE(renderable(55, 44100));   // 21694 Hz
  EXPECT_TRUE(renderable(238, 44100));
}

TEST(NoteSchedule, NotesJoinBackToBackAndAreForgottenOnceOver) {
  NoteSchedule s;
  int64_t len = ns_from_counts(165 * kCountsPerPeriod);
  s.add(238, 165, 1000);
  // Starts 1 ns late, so it is moved back to 1000 + len and ends at exactly 1000 + 2 * len.
  s.add(298, 165, 1000 + len + 1);            // the player's rounding: joined
  s.add(397, 165, 1000 + 2 * len + 5000000);  // a real gap
  EXPECT_EQ(s.sounding_at(999), nullptr);
  EXPECT_EQ(s.sounding_at(1000)->divisor, 238);
  EXPECT_EQ(s.sounding_at(1000 + len)->divisor, 298);
  EXPECT_EQ(s.sounding_at(1000 + 2 * len), nullptr);
  EXPECT_EQ(s.next_change_after(0), 1000);
  EXPECT_EQ(s.next_change_after(1000), 1000 + len);
  EXPECT_EQ(s.next_change_after(1000 + 2 * len), 1000 + 2 * len + 5000000);
  EXPECT_EQ(s.end_ns(), 1000 + 3 * len + 5000000);
  s.forget_until(1000 + 2 * len);
  EXPECT_EQ(s.next_change_after(0), 1000 + 2 * len + 5000000);
  s.forget_until(s.end_ns());
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.next_change_after(0), INT64_MAX);
}

TEST(NoteSchedule, RenderSamplesTheWaveAndSilenceAround) {
  NoteSchedule s;
  const int rate = 44100;
  int64_t start = frame_time_ns(0, 10, rate);
  s.add(238, 165, start);
  s.add(18, 10, s.end_ns());  // inaudible: silence
  std::vector<int16_t> out(20000);
  s.render(0, 0, rate, out.data(), out.size());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0) << i;
  // The end is exclusive, so this is the first frame past the note, less the 10 silent frames
  // before it.
  int64_t note_frames = first_frame_at(0, s.sounding_at(start)->end_ns, rate) - 10;
  EXPECT_NEAR(note_frames, ns_from_counts(165 * kCountsPerPeriod) * 1e-9 * rate, 1);
  int changes = 0;
  for (int64_t i = 10; i < 10 + note_frames; ++i) {
    ASSERT_NE(out[i], 0) << i;
    if (i > 10 && (out[i] > 0) != (out[i - 1] > 0)) ++changes;
  }
  // A cycle has two level changes, so half the count per second is the pitch, about 5013 Hz.
  EXPECT_NEAR(changes / 2.0 / (note_frames / double(rate)), 1193182.0 / 238, 10);
  for (size_t i = 10 + note_frames; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  // A later chunk continues the same stream.
  std::vector<int16_t> part(100);
  // Frame 500 lies inside the first note, so a match shows that phase does not restart with the
  // block.
  s.render(0, 500, rate, part.data(), part.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), out.begin() + 500));
}

}  // namespace
}  // namespace archex::platform
