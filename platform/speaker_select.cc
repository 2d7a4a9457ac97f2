#include "platform/speaker_select.h"

#include <cstdlib>

#include "platform/silent_speaker.h"
#include "platform/speaker_alsa.h"
#include "platform/speaker_pcspkr.h"
#include "platform/speaker_wav.h"

namespace archex::platform {
namespace {

std::unique_ptr<Speaker> open_alsa() {
#ifdef ARCHEX_HAVE_ALSA
  return AlsaSpeaker::open();
#else
  return nullptr;
#endif
}

std::unique_ptr<Speaker> open_wav(const std::string& path) {
  if (path.empty()) return nullptr;
  return WavSpeaker::create(path);
}

}  // namespace

SpeakerSettings speaker_settings_from_environment() {
  SpeakerSettings s;
  if (const char* kind = std::getenv("ARCHEX_SPEAKER"); kind && *kind) s.kind = kind;
  if (const char* wav = std::getenv("ARCHEX_SPEAKER_WAV")) s.wav_path = wav;
  return s;
}

std::unique_ptr<Speaker> open_speaker(const SpeakerSettings& settings) {
  std::unique_ptr<Speaker> speaker;
  if (settings.kind == "none") {
    // silence
  } else if (settings.kind == "wav") {
    speaker = open_wav(settings.wav_path);
  } else if (settings.kind == "alsa") {
    speaker = open_alsa();
  } else if (settings.kind == "pcspkr") {
    speaker = PcSpeaker::open();
  } else if (!settings.wav_path.empty()) {
    speaker = open_wav(settings.wav_path);
  } else {
    speaker = open_alsa();
    if (!speaker) speaker = PcSpeaker::open();
  }
  if (!speaker) speaker = std::make_unique<SilentSpeaker>();
  return speaker;
}

std::unique_ptr<Speaker> open_speaker() {
  return open_speaker(speaker_settings_from_environment());
}

}  // namespace archex::platform
