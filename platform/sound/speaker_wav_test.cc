#include "platform/sound/speaker_wav.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process/clock.h"

#include <unistd.h>

#include <cstdio>

namespace archex::platform {
namespace {

class WavSpeakerTest : public ::testing::Test {
 protected:
  // One file per test process: CTest runs the cases of this fixture side by side.
  std::string path_ = testing::TempDir() + "/speaker_wav_test." + std::to_string(getpid()) + ".wav";
  void TearDown() override { std::remove(path_.c_str()); }

  // The file's bytes, checked to be one valid WAV file of 16-bit mono PCM; returns the samples.
  std::vector<int16_t> samples() {
    std::ifstream in(path_, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44) return {};
    auto u16 = [&](size_t i) { return uint32_t{b[i]} | uint32_t{b[i + 1]} << 8; };
    auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32(4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);  // PCM
    EXPECT_EQ(u16(22), 1u);  // mono
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u32(28), 88200u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32(40), b.size() - 44);
    std::vector<int16_t> s;
    for (size_t i = 44; i + 1 < b.size(); i += 2) s.push_back(static_cast<int16_t>(u16(i)));
    return s;
  }
  static int64_t frames_for(uint32_t periods) {
    return (ns_from_counts(int64_t{periods} * kCountsPerPeriod) * 44100 + 999999999) / 1000000000;
  }
};

TEST_F(WavSpeakerTest, EmptyAtFirstAndValidAfterEveryCall) {
  auto wav = WavSpeaker::create(path_);
  ASSERT_NE(wav, nullptr);
  EXPECT_TRUE(samples().empty());
  const int64_t start = 123456789;  // the file starts at the first note
  wav->play(238, 165, start);
  EXPECT_EQ(static_cast<int64_t>(samples().size()), frames_for(165));
  int64_t end = start + ns_from_counts(165 * kCountsPerPeriod);
  wav->play(298, 165, end + 1);  // back to back, up to rounding
  std::vector<int16_t> s = samples();
  EXPECT_EQ(static_cast<int64_t>(s.size()), frames_for(330));
  for (size_t i = 0; i < s.size(); ++i) ASSERT_NE(s[i], 0) << "gap at " << i;
  EXPECT_FALSE(wav->failed());
}

TEST_F(WavSpeakerTest, GapsAreSilenceAndSilenceCutsANoteShort) {
  auto wav = WavSpeaker::create(path_);
  ASSERT_NE(wav, nullptr);
  wav->play(238, 33, 0);
  int64_t second = 1000000000;       // one second later
  wav->play(298, 6000, second);      // about 10 s
  wav->silence(second + 100000000);  // 0.1 s into the long note
  std::vector<int16_t> s = samples();
  ASSERT_EQ(s.size(), 44100u + 4410u);
  int64_t first_end = frames_for(33);
  for (int64_t i = 0; i < first_end; ++i) ASSERT_NE(s[i], 0) << i;
  for (int64_t i = first_end; i < 44100; ++i) ASSERT_EQ(s[i], 0) << i;
  for (size_t i = 44100; i < s.size(); ++i) ASSERT_NE(s[i], 0) << i;
  // A silence after the notes have ended changes nothing; a later note follows a gap.
  wav->silence(5 * second);
  EXPECT_EQ(samples().size(), 44100u + 4410u);
  wav->play(18, 33, 6 * second);  // the inaudible divisor: silence for its length
  EXPECT_EQ(static_cast<int64_t>(samples().size()), 6 * 44100 + frames_for(33));
}

TEST_F(WavSpeakerTest, NoteWhoseStartHasPassedSoundsFromTheEndOfTheFile) {
  auto wav = WavSpeaker::create(path_);
  ASSERT_NE(wav, nullptr);
  wav->play(238, 165, 0);
  wav->silence(100000000);
  wav->play(238, 100, 50000000);  // the rest of the note, handed over again
  int64_t end = 50000000 + ns_from_counts(100 * kCountsPerPeriod);
  std::vector<int16_t> s = samples();
  EXPECT_EQ(static_cast<int64_t>(s.size()), (end * 44100 + 999999999) / 1000000000);
  for (size_t i = 0; i < s.size(); ++i) ASSERT_NE(s[i], 0) << i;
}

TEST_F(WavSpeakerTest, UnwritablePathGivesNoSpeaker) {
  EXPECT_EQ(WavSpeaker::create(testing::TempDir() + "/no/such/dir/x.wav"), nullptr);
}

}  // namespace
}  // namespace archex::platform
