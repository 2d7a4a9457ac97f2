#include "platform/sound/speaker_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/process/clock.h"
#include "platform/sound/note_schedule.h"

namespace archex::platform {
namespace {

constexpr size_t kChunkFrames = 8192;
// The largest data chunk a 32-bit RIFF size can describe, in whole frames.
constexpr int64_t kMaxFrames = (0xFFFFFFFFLL - 36) / 2;

void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

}  // namespace

std::unique_ptr<WavSpeaker> WavSpeaker::create(const std::string& host_path) {
  UniqueFd fd(::open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return nullptr;
  std::unique_ptr<WavSpeaker> s(new WavSpeaker(std::move(fd)));
  s->patch_header();
  if (s->failed_) return nullptr;
  return s;
}

WavSpeaker::~WavSpeaker() {
  patch_header();
}

void WavSpeaker::write_at(int64_t offset, const unsigned char* bytes, size_t n) {
  while (n > 0 && !failed_) {
    ssize_t w = ::pwrite(fd_.get(), bytes, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = true;
      return;
    }
    bytes += w;
    offset += w;
    n -= static_cast<size_t>(w);
  }
}

void WavSpeaker::patch_header() {
  unsigned char h[kHeaderBytes] = {
      'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 0,   0,   0, 0, 0, 0,
      0,   0,   0,   0,   0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  auto data_bytes = static_cast<uint32_t>(frames_ * 2);
  put32(h + 4, 36 + data_bytes);
  put32(h + 16, 16);         // fmt chunk size
  put16(h + 20, 1);          // PCM
  put16(h + 22, 1);          // mono
  put32(h + 24, kRate);      // frames per second
  put32(h + 28, kRate * 2);  // bytes per second
  put16(h + 32, 2);          // bytes per frame
  put16(h + 34, 16);         // bits per sample
  put32(h + 40, data_bytes);
  write_at(0, h, sizeof h);
}

void WavSpeaker::play(uint16_t divisor, uint32_t periods, int64_t at_ns) {
  if (failed_ || periods == 0) return;
  if (!started_) {
    started_ = true;
    origin_ns_ = at_ns;
  }
  if (have_last_ && at_ns < last_end_ns_ + NoteSchedule::kJoinNs) at_ns = last_end_ns_;
  int64_t end_ns = at_ns + ns_from_counts(static_cast<int64_t>(periods) * kCountsPerPeriod);
  int64_t start_frame = first_frame_at(origin_ns_, at_ns, kRate);
  int64_t end_frame = std::min(first_frame_at(origin_ns_, end_ns, kRate), kMaxFrames);
  bool audible = renderable(divisor, kRate);

  std::vector<unsigned char> buf;
  buf.reserve(kChunkFrames * 2);
  // Frames from the end of the file: silence up to the note's start, then the note. A note
  // whose start has already passed (the file has moved on) sounds from the end of the file.
  for (int64_t k = frames_; k < end_frame && !failed_;) {
    buf.clear();
    int64_t chunk_start = k;
    for (; k < end_frame && buf.size() < kChunkFrames * 2; ++k) {
      int16_t v = 0;
      if (k >= start_frame && audible) {
        int64_t since = std::max<int64_t>(0, frame_time_ns(origin_ns_, k, kRate) - at_ns);
        v = square_wave_high(divisor, counts_from_ns(since)) ? kWaveAmplitude : -kWaveAmplitude;
      }
      buf.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v)));
      buf.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
    }
    write_at(kHeaderBytes + chunk_start * 2, buf.data(), buf.size());
  }
  if (failed_) return;
  frames_ = std::max(frames_, end_frame);
  have_last_ = true;
  last_end_ns_ = end_ns;
  patch_header();
}

void WavSpeaker::silence(int64_t at_ns) {
  if (failed_ || !started_) return;
  int64_t f = first_frame_at(origin_ns_, at_ns, kRate);
  if (f < frames_) {
    frames_ = f;
    if (::ftruncate(fd_.get(), kHeaderBytes + frames_ * 2) != 0) failed_ = true;
  }
  have_last_ = false;
  patch_header();
}

}  // namespace archex::platform
