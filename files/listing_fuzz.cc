// libFuzzer target over the readers of the file service: build with -DARCHEX_FUZZ=ON (clang),
// run build/files/listing_fuzz. The rules checked are in files/testing/listing_fuzz.h.
#include <cstdio>

#include "files/testing/listing_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static archex::fuzzing::ListingFuzzer fuzzer;
  if (auto error = fuzzer.run(data, size)) {
    std::fprintf(stderr, "listing_fuzz: %s\n", error->c_str());
    __builtin_trap();
  }
  return 0;
}
