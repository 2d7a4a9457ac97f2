// Progress and outcome of a run for the person at the terminal, without touching the DOS screen:
// the window title names the archive at work ("ARCHEX 181/1000 C:\ZIPS\FOO.ZIP"), and once the
// terminal is handed back a short summary on standard error counts the archives and names those
// found infected or not fully examined, with their reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/main_routine.h"
#include "driver/run_result.h"

namespace archex {

// The window title while the n-th archive of total (0: not known) is at work; dos_archive is its
// DOS path. Code page 437, as the renderer takes a title.
Text progress_title(Deliverable which, int n, int total, const Text& dos_archive);
// archex-batch's title during its one scan over the target directory.
Text batch_scan_title(const Text& target_dir, int archives);

// The number of archives a listing file announces on its count line ("  12 file(s) ..."), or 0
// when it has none.
int listing_total(std::string_view listing);

// The summary's lines (UTF-8), each without the program's name and line end, from the run's
// archive results; none when the run took no archive. At most kListed archives of each kind are
// named.
std::vector<std::string> summary_lines(const RunSummary& run);
inline constexpr size_t kListed = 20;

}  // namespace archex
