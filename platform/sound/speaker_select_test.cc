#include "platform/sound/speaker_select.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/sound/silent_speaker.h"
#include "platform/sound/speaker_wav.h"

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
}

// A backend's speaker, named so that the test sees which one was chosen.
class NamedSpeaker final : public Speaker {
 public:
  explicit NamedSpeaker(std::string name) : name(std::move(name)) {}
  void play(uint16_t, uint32_t, int64_t) override {}
  void silence(int64_t) override {}
  std::string name;
};

std::string name_of(const std::unique_ptr<Speaker>& s) {
  if (auto* named = dynamic_cast<NamedSpeaker*>(s.get())) return named->name;
  return is<SilentSpeaker>(s) ? "silence" : "other";
}

TEST(SpeakerSelect, EachKindTriesItsBackendsInOrder) {
  struct Case {
    const char* kind;
    const char* wav_path;
    bool alsa_opens, pcspkr_opens, wav_opens;
    const char* chosen;
    const char* tried;  // the backends asked, in order
  } cases[] = {
      {"none", "x.wav", true, true, true, "silence", ""},
      {"wav", "x.wav", true, true, true, "wav", "wav"},
      {"wav", "x.wav", true, true, false, "silence", "wav"},
      {"wav", "", true, true, true, "silence", ""},
      {"alsa", "", true, true, true, "alsa", "alsa"},
      {"alsa", "x.wav", false, true, true, "silence", "alsa"},
      {"pcspkr", "", true, true, true, "pcspkr", "pcspkr"},
      {"pcspkr", "", true, false, true, "silence", "pcspkr"},
      {"auto", "x.wav", true, true, true, "wav", "wav"},
      {"auto", "x.wav", true, true, false, "silence", "wav"},
      {"auto", "", true, true, true, "alsa", "alsa"},
      {"auto", "", false, true, true, "pcspkr", "alsa pcspkr"},
      {"auto", "", false, false, true, "silence", "alsa pcspkr"},
      {"something else", "", false, true, true, "pcspkr", "alsa pcspkr"},
      {"something else", "x.wav", true, true, true, "wav", "wav"},
  };
  for (const Case& c : cases) {
    std::string tried;
    auto backend = [&](const char* name, bool opens) {
      if (!tried.empty()) tried += " ";
      tried += name;
      return opens ? std::make_unique<NamedSpeaker>(name) : nullptr;
    };
    std::string wav_asked;
    SpeakerBackends backends{
        [&]() -> std::unique_ptr<Speaker> { return backend("alsa", c.alsa_opens); },
        [&]() -> std::unique_ptr<Speaker> { return backend("pcspkr", c.pcspkr_opens); },
        [&](const std::string& path) -> std::unique_ptr<Speaker> {
          wav_asked = path;
          return backend("wav", c.wav_opens);
        }};
    std::string label =
        std::string(c.kind) + " wav=" + c.wav_path + " alsa=" + std::to_string(c.alsa_opens) +
        " pcspkr=" + std::to_string(c.pcspkr_opens) + " wavfile=" + std::to_string(c.wav_opens);
    EXPECT_EQ(name_of(open_speaker({c.kind, c.wav_path}, backends)), c.chosen) << label;
    EXPECT_EQ(tried, c.tried) << label;
    if (!wav_asked.empty()) {
      EXPECT_EQ(wav_asked, c.wav_path) << label;
    }
  }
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
