#ifdef ARCHEX_HAVE_ALSA

#include "platform/sound/speaker_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <vector>

namespace archex::platform {
namespace {

// ALSA reports its own failures on stderr, over the text screen; the speaker stays quiet.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

constexpr snd_pcm_uframes_t kChunkFrames = 1024;
// How often the thread tops the device up while a stream runs.
constexpr auto kRefill = std::chrono::milliseconds(10);

}  // namespace

std::unique_ptr<AlsaSpeaker> AlsaSpeaker::open(const std::string& device) {
  snd_lib_error_set_handler(quiet_alsa_errors);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    return nullptr;
  }
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                         1 /* resample */, kLatencyUs) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::unique_ptr<AlsaSpeaker>(new AlsaSpeaker(pcm));
}

AlsaSpeaker::AlsaSpeaker(snd_pcm_t* pcm) : pcm_(pcm) {
  thread_ = std::thread([this] { run(); });
}

AlsaSpeaker::~AlsaSpeaker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
}

void AlsaSpeaker::play(uint16_t divisor, uint32_t periods, int64_t at_ns) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    schedule_.add(divisor, periods, at_ns);
  }
  changed_.notify_all();
}

void AlsaSpeaker::silence(int64_t) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    schedule_.clear();
    cut_ = true;
  }
  changed_.notify_all();
}

// The stream: frame k of a running stream carries the timeline at origin + k / rate; the device
// sounds it one buffer later. The stream starts when a note is due and stops once everything
// the last note put into the device has been heard.
void AlsaSpeaker::run() {
  std::vector<int16_t> buf(kChunkFrames);
  const int64_t latency_ns = static_cast<int64_t>(kLatencyUs) * 1000;
  bool streaming = false;
  int64_t origin = 0;
  int64_t frames = 0;
  int64_t last_end = 0;  // the end of the last note put into the stream
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (cut_) {
      cut_ = false;
      if (streaming) snd_pcm_drop(pcm_);
      streaming = false;
    }
    int64_t now = clock_.now_ns();
    if (!streaming) {
      schedule_.forget_until(now);
      if (schedule_.empty()) {
        changed_.wait(lock);
        continue;
      }
      if (snd_pcm_prepare(pcm_) < 0) {
        // The device is gone: nothing more is heard.
        schedule_.clear();
        changed_.wait(lock);
        continue;
      }
      streaming = true;
      origin = now;
      frames = 0;
      last_end = 0;
    }
    int64_t written_to = frame_time_ns(origin, frames, kRate);
    if (!schedule_.empty()) last_end = std::max(last_end, schedule_.end_ns());
    schedule_.forget_until(written_to);
    if (schedule_.empty()) {
      // Let the stream stop once what the device still holds is all silence.
      snd_pcm_sframes_t pending = 0;
      if (snd_pcm_delay(pcm_, &pending) < 0) pending = 0;
      if (frame_time_ns(origin, frames - pending, kRate) >= last_end) {
        snd_pcm_drop(pcm_);
        streaming = false;
        continue;
      }
    }
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
      if (snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0) {
        streaming = false;
        schedule_.clear();
      } else {
        // An underrun: go on from now, skipping what was missed.
        origin = clock_.now_ns();
        frames = 0;
      }
      continue;
    }
    // Keep no more than the latency in the device, so a later silence is heard soon.
    while (avail > 0 && written_to < now + 2 * latency_ns) {
      auto n = static_cast<snd_pcm_uframes_t>(avail) < kChunkFrames
                   ? static_cast<snd_pcm_uframes_t>(avail)
                   : kChunkFrames;
      schedule_.render(origin, frames, kRate, buf.data(), n);
      lock.unlock();
      snd_pcm_sframes_t w = snd_pcm_writei(pcm_, buf.data(), n);
      lock.lock();
      if (w < 0) {
        if (w != -EAGAIN && snd_pcm_recover(pcm_, static_cast<int>(w), 1) == 0) {
          origin = clock_.now_ns();
          frames = 0;
        }
        break;
      }
      frames += w;
      avail -= w;
      written_to = frame_time_ns(origin, frames, kRate);
      if (cut_ || stopping_) break;
    }
    changed_.wait_for(lock, kRefill);
  }
}

}  // namespace archex::platform

#endif  // ARCHEX_HAVE_ALSA
