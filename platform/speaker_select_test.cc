#include "platform/speaker_select.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/silent_speaker.h"
#include "platform/speaker_pcspkr.h"
#include "platform/speaker_wav.h"

namespace archex::platform {
namespace {

template <typename T>
bool is(const std::unique_ptr<Speaker>& s) {
  return dynamic_cast<T*>(s.get()) != nullptr;
}

TEST(SpeakerSelect, SettingsChooseTheSpeaker) {
  std::string wav = testing::TempDir() + "/speaker_select.wav";
  std::string bad_wav = testing::TempDir() + "/no/such/dir/x.wav";
  EXPECT_TRUE(is<SilentSpeaker>(open_speaker({"none", wav})));
  EXPECT_TRUE(is<WavSpeaker>(open_speaker({"wav", wav})));
  EXPECT_TRUE(is<SilentSpeaker>(open_speaker({"wav", ""})));
  EXPECT_TRUE(is<SilentSpeaker>(open_speaker({"wav", bad_wav})));
  // auto takes the WAV file whenever one is named, and falls silent when it cannot be made.
  EXPECT_TRUE(is<WavSpeaker>(open_speaker({"auto", wav})));
  EXPECT_TRUE(is<WavSpeaker>(open_speaker({"something else", wav})));
  EXPECT_TRUE(is<SilentSpeaker>(open_speaker({"auto", bad_wav})));
  // The PC speaker only where the host has a writable device.
  auto pc = open_speaker({"pcspkr", ""});
  EXPECT_TRUE(is<PcSpeaker>(pc) || is<SilentSpeaker>(pc));
  EXPECT_NE(open_speaker({"alsa", ""}), nullptr);
}

TEST(SpeakerSelect, SettingsComeFromTheEnvironment) {
  ::setenv("ARCHEX_SPEAKER", "wav", 1);
  ::setenv("ARCHEX_SPEAKER_WAV", "/tmp/x.wav", 1);
  SpeakerSettings s = speaker_settings_from_environment();
  EXPECT_EQ(s.kind, "wav");
  EXPECT_EQ(s.wav_path, "/tmp/x.wav");
  ::unsetenv("ARCHEX_SPEAKER");
  ::unsetenv("ARCHEX_SPEAKER_WAV");
  s = speaker_settings_from_environment();
  EXPECT_EQ(s.kind, "auto");
  EXPECT_EQ(s.wav_path, "");
  ::setenv("ARCHEX_SPEAKER", "", 1);
  EXPECT_EQ(speaker_settings_from_environment().kind, "auto");
  ::unsetenv("ARCHEX_SPEAKER");
}

}  // namespace
}  // namespace archex::platform
