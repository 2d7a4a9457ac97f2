// A speaker that plays the notes through ALSA (the host's sound card or sound server): the
// timer's square wave, sampled at 44100 frames per second, mono. A helper thread keeps about a
// tenth of a second of samples in the device, opened non-blocking, so neither it nor the calls
// of the tone player ever wait for the device; the calls only change the timeline under a lock.
// While no note is due the thread lets the stream stop and sleeps.
//
// Only built where ALSA is (ARCHEX_HAVE_ALSA). The speaker is not a DOS device: when the device
// fails the speaker falls silent rather than failing the program.
#pragma once

#ifdef ARCHEX_HAVE_ALSA

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process/clock.h"
#include "platform/sound/note_schedule.h"
#include "platform/sound/speaker.h"

using snd_pcm_t = struct _snd_pcm;

namespace archex::platform {

class AlsaSpeaker final : public Speaker {
 public:
  static constexpr int kRate = 44100;
  static constexpr unsigned kLatencyUs = 100000;

  // Opens the ALSA playback device ("default": what the host's configuration names) without
  // printing ALSA's own diagnostics; nullptr when no device opens.
  static std::unique_ptr<AlsaSpeaker> open(const std::string& device = "default");
  ~AlsaSpeaker() override;
  AlsaSpeaker(const AlsaSpeaker&) = delete;
  AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;

  void play(uint16_t divisor, uint32_t periods, int64_t at_ns) override;
  void silence(int64_t at_ns) override;

 private:
  explicit AlsaSpeaker(snd_pcm_t* pcm);
  void run();

  snd_pcm_t* pcm_;
  MonotonicClock clock_;
  std::mutex mu_;
  std::condition_variable changed_;
  NoteSchedule schedule_;
  bool cut_ = false;  // a silence: drop what the device still holds
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace archex::platform

#endif  // ARCHEX_HAVE_ALSA
