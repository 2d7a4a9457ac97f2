#include "platform/sound/speaker_pcspkr.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace archex::platform {
namespace {

// The PC speaker driven into a pipe, which shows the events the device would get.
class PcSpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  void TearDown() override { ::close(fds_[0]); }

  // The SND_TONE values written so far (reads what the pipe holds without waiting).
  std::vector<int> tones() {
    std::vector<int> values;
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    input_event ev{};
    while (::read(fds_[0], &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) {
      EXPECT_EQ(ev.type, EV_SND);
      EXPECT_EQ(ev.code, SND_TONE);
      values.push_back(ev.value);
    }
    return values;
  }
  // The next SND_TONE value, waiting for the helper thread to write it.
  int next_tone() {
    ::fcntl(fds_[0], F_SETFL, 0);
    input_event ev{};
    EXPECT_EQ(::read(fds_[0], &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    return ev.value;
  }

  int fds_[2] = {-1, -1};
  VirtualClock clock_;
};

TEST_F(PcSpeakerTest, ToneValuesGiveBackTheDivisor) {
  struct Case {
    uint16_t divisor;
    int value;
  } cases[] = {{238, 5013},
               {298, 4003},
               {1331, 896},
               {36, 0 /* 33144 Hz */},
               {18, 0},
               {0, 0},
               {65535, 0 /* 18 Hz */},
               {56818, 21}};
  for (const Case& c : cases) {
    EXPECT_EQ(PcSpeaker::tone_value(c.divisor), c.value) << c.divisor;
    // The driver sets the divisor timer / value.
    if (c.value != 0) {
      EXPECT_EQ(kTimerHz / c.value, c.divisor) << c.divisor;
    }
  }
}

TEST_F(PcSpeakerTest, SwitchesTonesAtTheNotesStartsAndEnds) {
  PcSpeaker speaker(fds_[1], clock_, /*helper_thread=*/false);
  int64_t p165 = ns_from_counts(165 * kCountsPerPeriod);
  int64_t start = 1000;
  speaker.play(238, 165, start);
  speaker.play(298, 165, start + p165);
  speaker.play(18, 165, start + 2 * p165);  // silent note
  speaker.play(298, 165, start + 3 * p165);
  EXPECT_EQ(speaker.update(0), start);
  EXPECT_EQ(tones(), std::vector<int>{});
  EXPECT_EQ(speaker.update(start), start + p165);
  EXPECT_EQ(speaker.update(start + 10), start + p165);  // no change: nothing written
  EXPECT_EQ(speaker.update(start + p165), start + 2 * p165);
  EXPECT_EQ(speaker.update(start + 2 * p165), start + 3 * p165);
  EXPECT_EQ(speaker.update(start + 3 * p165), start + 4 * p165);
  EXPECT_EQ(speaker.update(start + 4 * p165), INT64_MAX);
  EXPECT_EQ(tones(), (std::vector<int>{5013, 4003, 0, 4003, 0}));
}

TEST_F(PcSpeakerTest, SilenceSwitchesOffAndDropsWhatIsQueued) {
  PcSpeaker speaker(fds_[1], clock_, /*helper_thread=*/false);
  speaker.play(238, 165, 0);
  speaker.play(298, 165, ns_from_counts(165 * kCountsPerPeriod));
  speaker.update(0);
  speaker.silence(5);
  EXPECT_EQ(speaker.update(5), INT64_MAX);
  EXPECT_EQ(tones(), (std::vector<int>{5013, 0}));
}

TEST_F(PcSpeakerTest, HelperThreadWritesWithoutBeingAsked) {
  MonotonicClock clock;
  auto speaker = std::make_unique<PcSpeaker>(fds_[1], clock);
  speaker->play(238, 65535, clock.now_ns());  // sounds for a long while...
  EXPECT_EQ(next_tone(), 5013);
  speaker->silence(clock.now_ns());  // ...until silenced
  EXPECT_EQ(next_tone(), 0);
  speaker->play(298, 65535, clock.now_ns());
  EXPECT_EQ(next_tone(), 4003);
  speaker.reset();  // closing switches the speaker off
  EXPECT_EQ(tones(), std::vector<int>{0});
}

}  // namespace
}  // namespace archex::platform
