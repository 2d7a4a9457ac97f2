#include "console/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "console/pause.h"
#include "platform/sound/silent_speaker.h"
#include "platform/sound/speaker_wav.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/recording_speaker.h"

namespace archex {
namespace {

using platform::kCountsPerPeriod;
using platform::ns_from_counts;
using platform::RecordingSpeaker;
using Call = RecordingSpeaker::Call;

// The time of a count on the player's timeline of a run that began at origin_ns.
int64_t at_count(int64_t origin_ns, int64_t counts) {
  return origin_ns + ns_from_counts(counts);
}
constexpr int64_t P = kCountsPerPeriod;

class ToneTest : public ::testing::Test {
 protected:
  static ProgramHooks hooks(std::string* out) {
    ProgramHooks h;
    h.system_write = [out](std::string_view s) { *out += s; };
    h.stdin_is_console = false;  // no key wait at a Break
    h.stdout_is_console = false;
    return h;
  }
  // Runs f, which must raise the given error.
  void expect_error(uint16_t number, const std::function<void()>& f, const std::string& label) {
    try {
      f();
      ADD_FAILURE() << label << ": nothing raised";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), number) << label;
    }
  }
  void advance_ms(int64_t ms) { clock_.advance(std::chrono::milliseconds(ms)); }

  platform::VirtualClock clock_;
  platform::FakeKeyboard keyboard_{&clock_};
  RecordingSpeaker speaker_;
  std::string out_;
  Program program_{keyboard_, hooks(&out_)};
  TonePlayer player_{clock_, speaker_, program_};
};

// ---------------------------------------------------------------------------------------------
// The alert sequence and the wait rule

TEST_F(ToneTest, AlertSequenceQueuesBothNotesAtOnceBackToBackAndThePauseKeepsItsLength) {
  player_.tone(5000, 5.0f);
  EXPECT_EQ(clock_.now_ns(), 0);
  // The first note waits for the player's first period; the second is queued at once.
  EXPECT_EQ(player_.notes_waiting(), 1);
  player_.tone(4000, 5.0f);
  EXPECT_EQ(clock_.now_ns(), 0);
  EXPECT_EQ(speaker_.calls(),
            (std::vector<Call>{RecordingSpeaker::play_call(238, 165, at_count(0, P)),
                               RecordingSpeaker::play_call(298, 165, at_count(0, P + 165 * P))}));

  pause(clock_, keyboard_, 5);
  // The pause starts on a tick boundary and lasts its full 91 ticks while the notes sound.
  EXPECT_EQ(clock_.now_ns(), ns_from_counts(91 * platform::kCountsPerTick));
  EXPECT_FALSE(player_.sounding());
  EXPECT_EQ(speaker_.calls().size(), 2u);
}

TEST_F(ToneTest, SecondToneWaitsUntilTheSoundingNoteHasOnePeriodLeft) {
  player_.tone(5000, 5.0f);
  advance_ms(10);  // the first note has been taken out of the queue and sounds
  EXPECT_EQ(player_.notes_waiting(), 0);
  EXPECT_GT(player_.periods_left(), 1u);
  player_.tone(4000, 5.0f);
  // The wait ends when the first note has one period left: one period before its end.
  EXPECT_EQ(clock_.now_ns(), at_count(0, P + 164 * P));
  EXPECT_EQ(player_.periods_left(), 1u);
  EXPECT_EQ(player_.notes_waiting(), 1);
  EXPECT_EQ(speaker_.calls().back(), RecordingSpeaker::play_call(298, 165, at_count(0, 166 * P)));
}

TEST_F(ToneTest, ThirdToneWaitsWhileTwoNotesWait) {
  player_.tone(5000, 5.0f);
  player_.tone(4000, 5.0f);
  player_.tone(3000, 5.0f);
  // Two notes waited: the third is queued once the first has one period left.
  EXPECT_EQ(clock_.now_ns(), at_count(0, 165 * P));
  EXPECT_EQ(speaker_.calls().back(),
            RecordingSpeaker::play_call(397, 165, at_count(0, P + 2 * 165 * P)));
}

TEST_F(ToneTest, PlayerRestartsAfterRunningDry) {
  player_.tone(5000, 1.0f);  // 33 periods
  advance_ms(1000);
  EXPECT_FALSE(player_.sounding());
  player_.tone(4000, 1.0f);
  EXPECT_EQ(speaker_.calls().back(),
            RecordingSpeaker::play_call(298, 33, 1000000000 + ns_from_counts(P)));
}

TEST_F(ToneTest, BreakPollRunsOnlyWhileWaiting) {
  keyboard_.event(platform::kEventBreak, 0);
  player_.tone(5000, 5.0f);  // no wait, so no poll: the Break stays noted
  player_.tone(4000, 5.0f);
  EXPECT_EQ(out_, "");
  try {
    player_.tone(3000, 5.0f);  // waits, polls, and the Break ends the program
    ADD_FAILURE() << "the program did not end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.exit_code, 0);
  }
  EXPECT_EQ(out_, "*Break*");
  // The end list silenced the speaker, at the first poll, and nothing more was queued.
  EXPECT_EQ(speaker_.calls().size(), 3u);
  EXPECT_EQ(speaker_.calls().back(), RecordingSpeaker::silence_call(0));
}

TEST_F(ToneTest, BreakDuringTheWaitIsTakenWithinAPollInterval) {
  player_.tone(5000, 5.0f);
  player_.tone(4000, 5.0f);
  keyboard_.event(platform::kEventBreak, 100000000);
  EXPECT_THROW(player_.tone(3000, 5.0f), ProgramEnd);
  EXPECT_GE(clock_.now_ns(), 100000000);
  EXPECT_LE(clock_.now_ns(), 100000000 + TonePlayer::kPollIntervalNs);
  EXPECT_EQ(speaker_.calls().back().kind, Call::kSilence);
  EXPECT_FALSE(player_.sounding());
}

// ---------------------------------------------------------------------------------------------
// Arguments

TEST_F(ToneTest, ZeroDurationStopsAtOnceAndTinyDurationDoesNothing) {
  player_.tone(5000, 0.01f);  // 0.01 x 22 rounds to 0
  player_.tone(20, 0.01f);    // the frequency is never looked at
  player_.tone(5000, 0.0f);   // idle: nothing to silence
  player_.tone(-1, 0.0f);
  EXPECT_TRUE(speaker_.calls().empty());

  player_.tone(5000, 5.0f);
  player_.tone(4000, 5.0f);
  advance_ms(100);
  player_.tone(5000, 0.0f);
  EXPECT_EQ(speaker_.calls().back(), RecordingSpeaker::silence_call(100000000));
  EXPECT_FALSE(player_.sounding());
  // The queue is empty: the next note starts a new run at once.
  player_.tone(3000, 5.0f);
  EXPECT_EQ(clock_.now_ns(), 100000000);
  EXPECT_EQ(speaker_.calls().back(), RecordingSpeaker::play_call(397, 165, at_count(100000000, P)));
}

TEST_F(ToneTest, FailingArgumentsRaise5AndQueueNothing) {
  struct Case {
    int16_t frequency;
    float duration;
    const char* label;
  } cases[] = {
      {20, 5.0f, "frequency 20"},
      {36, 5.0f, "frequency 36"},
      {1, 5.0f, "frequency 1"},
      {-1, 5.0f, "frequency -1"},
      {-32768, 5.0f, "frequency -32768"},
      {5000, -1.0f, "duration -1"},
      {5000, -0.0f, "duration -0"},
      {5000, -0.001f, "duration -0.001"},
      {5000, 65536.0f, "duration 65536"},
      {5000, 65535.5f, "duration 65535.5 (rounds to 65536)"},
      {5000, std::numeric_limits<float>::infinity(), "duration infinity"},
      {5000, std::numeric_limits<float>::quiet_NaN(), "duration NaN"},
  };
  for (const Case& c : cases) {
    expect_error(
        5, [&] { player_.tone(c.frequency, c.duration); }, c.label);
  }
  EXPECT_TRUE(speaker_.calls().empty());
  EXPECT_FALSE(player_.sounding());
}

TEST_F(ToneTest, FrequencyIsTestedOnlyAfterTheWait) {
  player_.tone(5000, 5.0f);
  advance_ms(10);
  expect_error(
      5, [&] { player_.tone(20, 5.0f); }, "frequency 20 after a wait");
  EXPECT_EQ(clock_.now_ns(), at_count(0, 165 * P));
  EXPECT_EQ(speaker_.calls().size(), 1u);
}

TEST_F(ToneTest, NotesTheArgumentsGive) {
  struct Case {
    int16_t frequency;
    float duration;
    uint16_t divisor;
    uint32_t periods;
  } cases[] = {
      {5000, 5.0f, 238, 165},       {4000, 5.0f, 298, 165},
      {0, 5.0f, 18, 165},           {37, 1.0f, 32248, 33},
      {32767, 1.0f, 36, 33},        {5000, 65535.0f, 238, 65535},  // about 112.5 s
      {5000, 65534.5f, 238, 65535},  // rounds to 65534 (halves to even): accepted
      {5000, 1.0f / 22, 238, 1},     // count 1
      {5000, 1.5f / 22, 238, 3},     // count 1.5 rounds to 2
      {5000, 2.5f / 22, 238, 3},     // count 2.5 rounds to 2
      {5000, 1000.0f, 238, 33000},   // count 22000
  };
  for (const Case& c : cases) {
    platform::VirtualClock clock;
    RecordingSpeaker speaker;
    TonePlayer player(clock, speaker, program_);
    player.tone(c.frequency, c.duration);
    ASSERT_EQ(speaker.calls().size(), 1u) << c.frequency << " " << c.duration;
    EXPECT_EQ(speaker.calls()[0],
              RecordingSpeaker::play_call(c.divisor, c.periods, ns_from_counts(P)))
        << c.frequency << " " << c.duration;
  }
  // The half-way products really are half-way in single precision.
  EXPECT_EQ(1.5f / 22 * 22.0f, 1.5f);
  EXPECT_EQ(2.5f / 22 * 22.0f, 2.5f);
}

TEST_F(ToneTest, SilentNoteDelaysTheNextByItsLength) {
  player_.tone(0, 5.0f);
  player_.tone(5000, 5.0f);
  EXPECT_EQ(speaker_.calls(),
            (std::vector<Call>{RecordingSpeaker::play_call(18, 165, at_count(0, P)),
                               RecordingSpeaker::play_call(238, 165, at_count(0, 166 * P))}));
  // 165 periods: 0.283 s.
  EXPECT_NEAR(ns_from_counts(165 * P) / 1e9, 0.2833, 0.0001);
}

// ---------------------------------------------------------------------------------------------
// End and reset lists, the bell

TEST_F(ToneTest, EndOfProgramSilencesTheSpeaker) {
  player_.tone(5000, 5.0f);
  player_.tone(4000, 5.0f);
  advance_ms(50);
  EXPECT_THROW(program_.end_program(), ProgramEnd);
  EXPECT_EQ(speaker_.calls().back(), RecordingSpeaker::silence_call(50000000));
  EXPECT_FALSE(player_.sounding());
}

TEST_F(ToneTest, ResetDropsQueuedNotesAndTheSoundingNotePlaysOn) {
  player_.tone(5000, 5.0f);
  player_.tone(4000, 5.0f);
  advance_ms(50);  // the first note sounds, the second waits
  speaker_.clear();
  program_.reset_state();
  uint32_t left = 165 - static_cast<uint32_t>((platform::counts_from_ns(50000000) - P) / P);
  int64_t period_start = at_count(0, P + (165 - left) * P);
  EXPECT_EQ(speaker_.calls(),
            (std::vector<Call>{RecordingSpeaker::silence_call(50000000),
                               RecordingSpeaker::play_call(238, left, period_start)}));
  EXPECT_EQ(player_.notes_waiting(), 0);
  EXPECT_EQ(player_.periods_left(), left);
  player_.wait_until_quiet();
  EXPECT_EQ(clock_.now_ns(), at_count(0, 166 * P));
}

TEST_F(ToneTest, BellWaitsForTheToneThenBeeps) {
  player_.bell();  // idle: at once
  EXPECT_EQ(speaker_.calls(), (std::vector<Call>{RecordingSpeaker::play_call(1331, 291, 0)}));
  int64_t after_beep = ns_from_counts(291 * P);
  EXPECT_EQ(clock_.now_ns(), after_beep);
  EXPECT_NEAR(after_beep / 1e9, 0.4995, 0.0001);

  speaker_.clear();
  int64_t start = clock_.now_ns();
  player_.tone(5000, 5.0f);
  player_.bell();
  int64_t tone_end = at_count(start, 166 * P);
  EXPECT_EQ(speaker_.calls().back(), RecordingSpeaker::play_call(1331, 291, tone_end));
  EXPECT_EQ(clock_.now_ns(), tone_end + after_beep);
}

TEST(ToneBellFallback, WithoutASpeakerThatSoundsTheTerminalsBellRingsAtOnce) {
  platform::VirtualClock clock;
  platform::FakeKeyboard keyboard{&clock};
  platform::SilentSpeaker silent;
  std::string out;
  Program program{keyboard, {}};
  TonePlayer player{clock, silent, program};
  int rung = 0;
  player.set_fallback_bell([&] { ++rung; });
  player.tone(5000, 5.0f);
  EXPECT_EQ(rung, 1);  // the note's own bell
  player.bell();       // after the tone, as the beep would be, but without the beep's half second
  EXPECT_EQ(rung, 2);
  EXPECT_EQ(clock.now_ns(), at_count(0, 166 * P));
  player.bell();
  EXPECT_EQ(rung, 3);
  EXPECT_EQ(clock.now_ns(), at_count(0, 166 * P));
}

TEST(ToneBellFallback, TheAlertsTwoNotesRingTheTerminalsBellEachAsItStarts) {
  platform::VirtualClock clock;
  platform::FakeKeyboard keyboard{&clock};
  platform::SilentSpeaker silent;
  Program program{keyboard, {}};
  TonePlayer player{clock, silent, program};
  std::vector<int64_t> rung;
  player.set_fallback_bell([&] { rung.push_back(clock.now_ns()); });

  player.tone(5000, 5.0f);
  player.tone(4000, 5.0f);
  ASSERT_EQ(rung.size(), 1u);  // the second note starts when the first is over
  pause(clock, keyboard, 5, [&] { player.ring_due_bells(); });
  ASSERT_EQ(rung.size(), 2u);
  // The second bell rings as its note starts (166 periods in), the pause looking at least every
  // 100 ms.
  EXPECT_GE(rung[1], at_count(0, 166 * P));
  EXPECT_LE(rung[1], at_count(0, 166 * P) + 100'000'000);

  // A silent note rings nothing; notes dropped before they start ring nothing.
  rung.clear();
  player.tone(0, 5.0f);
  player.tone(5000, 5.0f);
  player.stop();
  clock.advance(std::chrono::seconds(1));
  player.ring_due_bells();
  EXPECT_TRUE(rung.empty());
}

// ---------------------------------------------------------------------------------------------
// What is heard: the alert sequence rendered to a WAV file and measured

struct Wave {
  int rate = 0;
  std::vector<int16_t> samples;
};

Wave read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  Wave w;
  if (b.size() < 44) return w;
  auto u32 = [&](size_t i) {
    return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t{b[i + 3]} << 24;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), b.size() - 8);
  EXPECT_EQ(u32(40), b.size() - 44);
  w.rate = static_cast<int>(u32(24));
  for (size_t i = 44; i + 1 < b.size(); i += 2) {
    w.samples.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
  }
  return w;
}

// The frequency of a square wave from its sign changes.
double measured_hz(const Wave& w, size_t from, size_t to) {
  int changes = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if ((w.samples[i] > 0) != (w.samples[i - 1] > 0)) ++changes;
  }
  return changes / 2.0 / ((to - from) / static_cast<double>(w.rate));
}

TEST_F(ToneTest, AlertSoundsAbout5013ThenAbout4004HzWithoutAGap) {
  std::string path = testing::TempDir() + "/tone_alert.wav";
  {
    auto wav = platform::WavSpeaker::create(path);
    ASSERT_NE(wav, nullptr);
    TonePlayer player(clock_, *wav, program_);
    player.tone(5000, 5.0f);
    player.tone(4000, 5.0f);
    pause(clock_, keyboard_, 5);
  }
  Wave w = read_wav(path);
  ASSERT_EQ(w.rate, 44100);
  const double note_s = ns_from_counts(165 * P) / 1e9;
  EXPECT_NEAR(note_s, 0.283, 0.0005);
  // The file holds the two notes and nothing else: 0.5664 s, never silent.
  EXPECT_NEAR(w.samples.size() / 44100.0, 2 * note_s, 0.0001);
  for (size_t i = 0; i < w.samples.size(); ++i) {
    ASSERT_NE(w.samples[i], 0) << "a gap at frame " << i;
  }
  auto split = static_cast<size_t>(note_s * 44100);
  EXPECT_NEAR(measured_hz(w, 0, split), 5013, 25);
  EXPECT_NEAR(measured_hz(w, split, w.samples.size()), 4004, 20);
  // The change of pitch lies at 0.283 s: the half-waves are 4 or 5 frames long before it and 5 or
  // 6 after it.
  auto run_at = [&](size_t i) {
    size_t a = i, b = i;
    while (a > 0 && (w.samples[a - 1] > 0) == (w.samples[i] > 0)) --a;
    while (b + 1 < w.samples.size() && (w.samples[b + 1] > 0) == (w.samples[i] > 0)) ++b;
    return b - a + 1;
  };
  for (size_t i = 20; i + 20 < split; i += 97) EXPECT_LE(run_at(i), 5u) << i;
  for (size_t i = split + 20; i + 20 < w.samples.size(); i += 97) EXPECT_GE(run_at(i), 5u) << i;
}

}  // namespace
}  // namespace archex
