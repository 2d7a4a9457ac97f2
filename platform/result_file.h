// The result file for scripts: when the setting ARCHEX_RESULT_FILE names a file, the programs and
// SCAN append one JSON object per line to it (one per archive, one for the run), so that a script
// learns from one file whether a run was clean, infected, not fully examined or failed. Without
// the setting nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"

namespace archex::platform {

// The objects of the result file's lines from byte offset `from` on (lines that are not objects
// are passed over); none when the setting is unset or the file is gone. A failing read raises
// DosFailure.
std::vector<JsonFields> read_result_objects(uint64_t from);

// The size of the result file now (0 when the setting is unset or the file missing): where the
// lines of a run begin.
uint64_t result_file_size();

// Appends the line (one JSON object) to the file named by ARCHEX_RESULT_FILE, with one write in
// append mode; nothing when the setting is unset or empty. A failing write raises DosFailure.
void append_result_line(const std::string& json_object);

// At start-up, before any outside program runs: makes a relative ARCHEX_RESULT_FILE absolute
// (from start_dir) in the environment, so that the outside programs, which run in other folders,
// append to the same file, and checks that the file can be opened for appending (it is created
// when missing). Raises DosFailure when it cannot; nothing when the setting is unset or empty.
void prepare_result_file(const std::string& start_dir);

}  // namespace archex::platform
