// libFuzzer target over PKUNZIP's names handling: build with -DARCHEX_FUZZ=ON (clang), run
// build/fuzz/unzip_names_fuzz on fuzz/corpus/unzip_names_fuzz. The rules checked are in
// tools/pkunzip/testing/unzip_names_fuzz.h.
#include "tools/pkunzip/testing/unzip_names_fuzz.h"

ARCHEX_FUZZ_TARGET(archex::fuzzing::UnzipNamesFuzzer, "unzip_names_fuzz")
