// libFuzzer target over DIR's listing as the driver reads it: build with -DARCHEX_FUZZ=ON
// (clang), run build/fuzz/dir_listing_fuzz fuzz/corpus/dir_listing_fuzz. The rules checked are
// in tools/command_com/dir_listing_fuzz.h.
#include "tools/command_com/dir_listing_fuzz.h"

ARCHEX_FUZZ_TARGET(archex::fuzzing::DirListingFuzzer, "dir_listing_fuzz")
