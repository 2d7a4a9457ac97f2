// Fuzz target: the ZIP container reader on whole archives and on archives made from a recipe;
// the rules checked are in tools/zipcodec/testing/zip_reader_fuzz.h.
#include "tools/zipcodec/testing/zip_reader_fuzz.h"

ARCHEX_FUZZ_TARGET(archex::zipcodec::fuzzing::ZipReaderFuzzer, "zip_reader_fuzz")
