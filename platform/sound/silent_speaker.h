// The speaker of a host where none can be driven (or ARCHEX_SPEAKER=none): every note is
// accepted and nothing is heard. The tone player keeps its timing all the same.
#pragma once

#include "platform/sound/speaker.h"

namespace archex::platform {

class SilentSpeaker final : public Speaker {
 public:
  void play(uint16_t, uint32_t, int64_t) override {}
  void silence(int64_t) override {}
  bool sounds() const override { return false; }
};

}  // namespace archex::platform
