// Which speaker the programs sound their notes on, chosen once at start-up from the environment.
//
// Settings (environment variables):
//
//   ARCHEX_SPEAKER      auto | alsa | pcspkr | wav | none         (default: auto)
//       auto    the WAV file when ARCHEX_SPEAKER_WAV is set; otherwise ALSA when its default
//               playback device opens; otherwise the PC speaker when its input device
//               (/dev/input/by-path/*pcspkr*) may be written; otherwise silence.
//       alsa    ALSA's default playback device (silence when it does not open).
//       pcspkr  the PC speaker's input device (silence when none may be written).
//       wav     the WAV file named by ARCHEX_SPEAKER_WAV (silence when it is not set).
//       none    silence.
//       Any other value counts as auto.
//   ARCHEX_SPEAKER_WAV  a host path: the notes are written there as a 16-bit mono 44100 Hz WAV
//               file instead of being heard. The file is created (or emptied) at start-up, in the
//               directory the program was started in when the path is relative, and is a valid
//               WAV file at every moment; silence when it cannot be created.
//
// The notes keep their timing whichever speaker sounds them, silence included.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/sound/speaker.h"

namespace archex::platform {

struct SpeakerSettings {
  std::string kind = "auto";  // the value of ARCHEX_SPEAKER
  std::string wav_path;       // the value of ARCHEX_SPEAKER_WAV; empty when not set
};

// The settings as the environment gives them.
SpeakerSettings speaker_settings_from_environment();

// How each kind of speaker is opened; each gives nullptr when it does not open.
struct SpeakerBackends {
  std::function<std::unique_ptr<Speaker>()> alsa;
  std::function<std::unique_ptr<Speaker>()> pcspkr;
  std::function<std::unique_ptr<Speaker>(const std::string& path)> wav;
};

// The host's own: ALSA (where built with it), the PC speaker's input device, a WAV file.
SpeakerBackends host_speaker_backends();

// The speaker the settings choose among the backends; never null (silence when nothing else
// opens).
std::unique_ptr<Speaker> open_speaker(const SpeakerSettings& settings,
                                      const SpeakerBackends& backends);

// open_speaker(settings, host_speaker_backends()).
std::unique_ptr<Speaker> open_speaker(const SpeakerSettings& settings);

// open_speaker(speaker_settings_from_environment()).
std::unique_ptr<Speaker> open_speaker();

}  // namespace archex::platform
