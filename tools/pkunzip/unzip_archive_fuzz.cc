// libFuzzer target over PKUNZIP's archive handling: build with -DARCHEX_FUZZ=ON (clang), run
// build/fuzz/unzip_archive_fuzz on the archives scripts/fuzz_seeds.py writes. The rules checked are
// in tools/pkunzip/testing/unzip_archive_fuzz.h.
#include "tools/pkunzip/testing/unzip_archive_fuzz.h"

ARCHEX_FUZZ_TARGET(archex::fuzzing::UnzipArchiveFuzzer, "unzip_archive_fuzz")
