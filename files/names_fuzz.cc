// libFuzzer target over DOS names and name resolution: build with -DARCHEX_FUZZ=ON (clang), run
// build/files/names_fuzz fuzz/corpus/names_fuzz. The rules checked are in
// files/testing/names_fuzz.h.
#include "files/testing/names_fuzz.h"

ARCHEX_FUZZ_TARGET(archex::fuzzing::NamesFuzzer, "names_fuzz")
