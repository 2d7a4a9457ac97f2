// A speaker that writes what it would sound into a WAV file: 16-bit mono PCM at 44100 frames per
// second, the timer's square wave for each note and silence between notes as their start times
// say. The file starts at the first note. The header is rewritten after every call, so the file
// is a valid WAV at any moment; a later silence cuts a note short by shortening the file.
//
// A sound file is not a DOS device: when the file cannot be written the speaker falls silent
// (failed() says so) rather than failing the program, as the PC speaker never fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_fd.h"
#include "platform/sound/speaker.h"

namespace archex::platform {

class WavSpeaker final : public Speaker {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kHeaderBytes = 44;

  // Creates (or empties) the host file and writes an empty WAV; nullptr when it cannot.
  static std::unique_ptr<WavSpeaker> create(const std::string& host_path);
  ~WavSpeaker() override;
  WavSpeaker(const WavSpeaker&) = delete;
  WavSpeaker& operator=(const WavSpeaker&) = delete;

  void play(uint16_t divisor, uint32_t periods, int64_t at_ns) override;
  void silence(int64_t at_ns) override;

  // Frames in the file so far.
  int64_t frames() const { return frames_; }
  bool failed() const { return failed_; }

 private:
  explicit WavSpeaker(UniqueFd fd) : fd_(std::move(fd)) {}
  void write_at(int64_t offset, const unsigned char* bytes, size_t n);
  void patch_header();

  UniqueFd fd_;
  bool started_ = false;
  int64_t origin_ns_ = 0;  // the time of frame 0: the start of the first note
  int64_t frames_ = 0;
  bool have_last_ = false;  // whether last_end_ns_ is the end of the file's last note
  int64_t last_end_ns_ = 0;
  bool failed_ = false;
};

}  // namespace archex::platform
