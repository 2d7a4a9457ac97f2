/*
 * Writes a tone event whenever the pitch due now differs from the last one written. play() and
 * silence() change the schedule and wake the helper thread, which writes what is due and sleeps
 * until the next edge; update() takes the same step for a caller without the thread. The schedule,
 * the stop flag and the sounding value share one mutex.
 */
#include "platform/sound/speaker_pcspkr.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace archex::platform {

std::unique_ptr<PcSpeaker> PcSpeaker::open() {
  // PcSpeaker keeps only a reference to its clock, so the clock has to outlive the speaker
  // returned here.
  static MonotonicClock clock;
  glob_t g{};
  std::unique_ptr<PcSpeaker> speaker;
  if (::glob(kDevicePattern, 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc && !speaker; ++i) {
      int fd = ::open(g.gl_pathv[i], O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) speaker = std::make_unique<PcSpeaker>(fd, clock);
    }
  }
  ::globfree(&g);
  return speaker;
}

PcSpeaker::PcSpeaker(int fd, Clock& clock, bool helper_thread) : fd_(fd), clock_(clock) {
  if (helper_thread) thread_ = std::thread([this] { run(); });
}

PcSpeaker::~PcSpeaker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    schedule_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // A tone has no length of its own and would go on; after the join no helper thread can write
  // another.
  if (sounding_value_ != 0) write_tone(0);
}

int PcSpeaker::tone_value(uint16_t divisor) {
  // The driver sounds 21 to 32766 Hz and sets the divisor timer / value.
  if (divisor == 0) return 0;
  // Divisor 238 gives 5013, and 1193182 / 5013 is 238 again; 36 gives 33143, which is too high, so
  // 0.
  int64_t hz = kTimerHz / divisor;
  return hz > 20 && hz < 32767 ? static_cast<int>(hz) : 0;
}

void PcSpeaker::play(uint16_t divisor, uint32_t periods, int64_t at_ns) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    schedule_.add(divisor, periods, at_ns);
  }
  changed_.notify_all();
}

void PcSpeaker::silence(int64_t) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    schedule_.clear();
  }
  changed_.notify_all();
}

int64_t PcSpeaker::update(int64_t now_ns) {
  std::lock_guard<std::mutex> lock(mu_);
  return update_locked(now_ns);
}

int64_t PcSpeaker::update_locked(int64_t now_ns) {
  schedule_.forget_until(now_ns);
  const ScheduledNote* note = schedule_.sounding_at(now_ns);
  int value = note ? tone_value(note->divisor) : 0;
  // Back-to-back notes of equal pitch cause no write; after a refused write the values still
  // differ, so the next call tries again.
  if (value != sounding_value_) write_tone(value);
  return schedule_.next_change_after(now_ns);
}

void PcSpeaker::write_tone(int value) {
  input_event ev{};
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = value;
  ssize_t w;
  do {
    w = ::write(fd_.get(), &ev, sizeof ev);
  } while (w < 0 && errno == EINTR);
  // What was written is what sounds; a refused write leaves the speaker as it was.
  if (w == static_cast<ssize_t>(sizeof ev)) sounding_value_ = value;
}

void PcSpeaker::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    int64_t now = clock_.now_ns();
    // The lock stays held from here into the wait, so a note added in between cannot have its
    // wake-up missed.
    int64_t next = update_locked(now);
    if (next == INT64_MAX) {
      changed_.wait(lock);
    } else {
      changed_.wait_for(lock, std::chrono::nanoseconds(next - now));
    }
  }
}

}  // namespace archex::platform
