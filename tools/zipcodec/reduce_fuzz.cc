// Fuzz target: the reduce decoder on arbitrary packed data, in large blocks and in small ones, at
// the compression factor that the lowest two bits of the flags choose.
#include "tools/zipcodec/testing/decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archex::zipcodec::fuzz_decoder_target(archex::zipcodec::testing::kDecoderTargets[1], data,
                                               size);
}
