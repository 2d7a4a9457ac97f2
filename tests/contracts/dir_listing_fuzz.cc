// libFuzzer target over DIR's listing as the driver reads it: build with -DARCHEX_FUZZ=ON
// (clang), or run scripts/fuzz.sh SECONDS dir_listing_fuzz. The rules checked are in
// tests/contracts/dir_listing_fuzz.h.
#include "tests/contracts/dir_listing_fuzz.h"

ARCHEX_FUZZ_TARGET(archex::fuzzing::DirListingFuzzer, "dir_listing_fuzz")
