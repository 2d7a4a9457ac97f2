// A speaker for tests: it sounds nothing and records every call with its arguments, so a test
// can see which notes the tone player handed over, with which start times, and when it silenced
// the speaker.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sound/speaker.h"

namespace archex::platform {

class RecordingSpeaker final : public Speaker {
 public:
  struct Call {
    enum Kind { kPlay, kSilence };
    Kind kind = kPlay;
    uint16_t divisor = 0;  // play only
    uint32_t periods = 0;  // play only
    int64_t at_ns = 0;
    bool operator==(const Call&) const = default;
  };
  static Call play_call(uint16_t divisor, uint32_t periods, int64_t at_ns) {
    return {Call::kPlay, divisor, periods, at_ns};
  }
  static Call silence_call(int64_t at_ns) { return {Call::kSilence, 0, 0, at_ns}; }

  void play(uint16_t divisor, uint32_t periods, int64_t at_ns) override;
  void silence(int64_t at_ns) override;

  const std::vector<Call>& calls() const { return calls_; }
  void clear() { calls_.clear(); }

 private:
  std::vector<Call> calls_;
};

}  // namespace archex::platform
