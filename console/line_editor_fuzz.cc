// libFuzzer target over the key decoder and the line editor: build with -DARCHEX_FUZZ=ON (clang),
// run build/console/line_editor_fuzz fuzz/corpus/line_editor_fuzz. The rules checked are in
// console/testing/line_editor_fuzz.h.
#include "console/testing/line_editor_fuzz.h"

ARCHEX_FUZZ_TARGET(archex::fuzzing::LineEditorFuzzer, "line_editor_fuzz")
