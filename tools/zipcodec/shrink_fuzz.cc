// Fuzz target: the shrink decoder on arbitrary packed data, in large blocks and in small ones.
#include "tools/zipcodec/testing/decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archex::zipcodec::fuzz_decoder_target(archex::zipcodec::testing::kDecoderTargets[0], data,
                                               size);
}
