#ifdef ARCHEX_HAVE_ALSA

#include "platform/sound/speaker_alsa.h"

#include <gtest/gtest.h>

namespace archex::platform {
namespace {

TEST(AlsaSpeaker, MissingDeviceGivesNoSpeakerAndPrintsNothing) {
  testing::internal::CaptureStderr();
  auto speaker = AlsaSpeaker::open("archex_no_such_device");
  EXPECT_EQ(speaker, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AlsaSpeaker, PlaysAndSilencesWithoutWaitingOnTheDevice) {
  // ALSA's null device takes samples like a sound card and sounds nothing.
  auto speaker = AlsaSpeaker::open("null");
  ASSERT_NE(speaker, nullptr);
  MonotonicClock clock;
  int64_t t = clock.now_ns();
  speaker->play(238, 165, t);
  speaker->play(298, 165, t + ns_from_counts(165 * kCountsPerPeriod));
  speaker->silence(clock.now_ns());
  speaker->play(238, 65535, clock.now_ns());
  speaker.reset();  // stops the helper thread in the middle of a note
}

}  // namespace
}  // namespace archex::platform

#endif  // ARCHEX_HAVE_ALSA
