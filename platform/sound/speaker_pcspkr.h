// The PC speaker of the host, through the Linux input device of the pcspkr driver
// (/dev/input/by-path/*pcspkr*): an EV_SND / SND_TONE event with a frequency in Hz switches the
// speaker to that pitch, one with 0 switches it off. The device knows no lengths, so a small
// helper thread switches the tones on and off at the notes' start and end times; it only writes
// to the device. The calls of the tone player only change the timeline under a lock and never
// wait for the device.
//
// The speaker is not a DOS device: a refused write only loses that tone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host_fd.h"
#include "platform/process/clock.h"
#include "platform/sound/note_schedule.h"
#include "platform/sound/speaker.h"

namespace archex::platform {

class PcSpeaker final : public Speaker {
 public:
  static constexpr const char* kDevicePattern = "/dev/input/by-path/*pcspkr*";

  // Opens the first PC-speaker event device that may be written; nullptr when there is none.
  static std::unique_ptr<PcSpeaker> open();

  // Drives the event device open on fd (owned from now on) by the times of clock, which must be
  // safe to read from another thread (MonotonicClock is). Without the helper thread nothing is
  // written until update() is called (tests drive it with a virtual clock).
  PcSpeaker(int fd, Clock& clock, bool helper_thread = true);
  ~PcSpeaker() override;
  PcSpeaker(const PcSpeaker&) = delete;
  PcSpeaker& operator=(const PcSpeaker&) = delete;

  void play(uint16_t divisor, uint32_t periods, int64_t at_ns) override;
  void silence(int64_t at_ns) override;

  // Writes the tone due at now_ns if it is not the one the speaker sounds; returns the next time
  // at which the tone changes (INT64_MAX when none is due).
  int64_t update(int64_t now_ns);

  // The SND_TONE value for a divisor: the frequency in Hz that the driver turns back into the
  // same divisor, or 0 (off) for a pitch the driver does not sound.
  static int tone_value(uint16_t divisor);

 private:
  int64_t update_locked(int64_t now_ns);
  void write_tone(int value);
  void run();

  UniqueFd fd_;
  Clock& clock_;
  std::mutex mu_;
  std::condition_variable changed_;
  NoteSchedule schedule_;
  int sounding_value_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace archex::platform
