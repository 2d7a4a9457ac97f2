/*
 * Picks one speaker from the settings and a set of openers, and falls back on silence when the
 * choice gives nothing. The environment is read first, the openers are gathered as functions, and
 * just those the choice needs are called, so the other devices and files stay untouched.
 */
#include "platform/sound/speaker_select.h"

#include <cstdlib>

#include "platform/sound/silent_speaker.h"
#include "platform/sound/speaker_alsa.h"
#include "platform/sound/speaker_pcspkr.h"
#include "platform/sound/speaker_wav.h"

namespace archex::platform {
namespace {

std::unique_ptr<Speaker> open_alsa() {
#ifdef ARCHEX_HAVE_ALSA
  return AlsaSpeaker::open();
#else
  // Null lets the automatic choice go on to the PC speaker.
  return nullptr;
#endif
}

}  // namespace

SpeakerSettings speaker_settings_from_environment() {
  SpeakerSettings s;
  // An empty value counts as unset and leaves auto in place.
  if (const char* kind = std::getenv("ARCHEX_SPEAKER"); kind && *kind) s.kind = kind;
  if (const char* wav = std::getenv("ARCHEX_SPEAKER_WAV")) s.wav_path = wav;
  return s;
}

SpeakerBackends host_speaker_backends() {
  return {
      open_alsa, [] { return std::unique_ptr<Speaker>(PcSpeaker::open()); },
      [](const std::string& path) { return std::unique_ptr<Speaker>(WavSpeaker::create(path)); }};
}

std::unique_ptr<Speaker> open_speaker(const SpeakerSettings& settings,
                                      const SpeakerBackends& backends) {
  auto wav = [&]() -> std::unique_ptr<Speaker> {
    if (settings.wav_path.empty()) return nullptr;
    return backends.wav(settings.wav_path);
  };
  std::unique_ptr<Speaker> speaker;
  if (settings.kind == "none") {
    // silence
  } else if (settings.kind == "wav") {
    speaker = wav();
  } else if (settings.kind == "alsa") {
    speaker = backends.alsa();
  } else if (settings.kind == "pcspkr") {
    speaker = backends.pcspkr();
  } else if (!settings.wav_path.empty()) {
    // Auto and unknown kinds come here. A WAV path wins over the devices, and if its file does not
    // open the result is silence, not ALSA.
    speaker = wav();
  } else {
    speaker = backends.alsa();
    if (!speaker) speaker = backends.pcspkr();
  }
  if (!speaker) speaker = std::make_unique<SilentSpeaker>();
  return speaker;
}

std::unique_ptr<Speaker> open_speaker(const SpeakerSettings& settings) {
  return open_speaker(settings, host_speaker_backends());
}

std::unique_ptr<Speaker> open_speaker() {
  return open_speaker(speaker_settings_from_environment());
}

}  // namespace archex::platform
