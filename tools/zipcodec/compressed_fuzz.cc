// Fuzz target: the decoders of whole compressed files (compress's LZW, lzip, LZMA alone, zstd,
// gzip, bzip2, xz) on arbitrary files; the rules checked are in
// tools/zipcodec/testing/compressed_fuzz.h.
#include "tools/zipcodec/testing/compressed_fuzz.h"

#include "platform/testing/fuzz_support.h"

ARCHEX_FUZZ_TARGET(archex::zipcodec::fuzzing::CompressedFileFuzzer, "compressed_fuzz")
