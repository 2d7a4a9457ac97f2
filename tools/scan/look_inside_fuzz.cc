// libFuzzer target over SCAN's look inside the files it examines: build with -DARCHEX_FUZZ=ON
// (clang), run build/fuzz/look_inside_fuzz on the archives scripts/fuzz_seeds.py writes. The
// rules checked are in tools/scan/testing/look_inside_fuzz.h.
#include "tools/scan/testing/look_inside_fuzz.h"

ARCHEX_FUZZ_TARGET(archex::fuzzing::LookInsideFuzzer, "look_inside_fuzz")
