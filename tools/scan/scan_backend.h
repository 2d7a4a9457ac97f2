// The engine SCAN examines the files with, and the lines that name it in the report: the ClamAV
// engine (the one the run keeps loaded, else loaded in this process from the database on drive
// Z: and the system's), or the ClamAV daemons that ARCHEX_CLAMD names, each checked for what its
// answers can vouch for. What cannot be had raises Refusal (refusal.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drives.h"
#include "tools/scan/clamav_scanner.h"
#include "tools/scan/nested_zip.h"
#include "tools/scan/scanner.h"

namespace archex::tools {

// The first line of the report and of what SCAN says on the console.
inline constexpr const char* kScanVersion = "ARCHEX SCAN 1.0";

// The engine that examines the files, with the lines that name it in the report.
struct Backend {
  std::unique_ptr<Scanner> scanner;  // null when no daemon can be reached; safe to call from
                                     // several threads at once
  std::vector<std::string> lines;
  std::string unreachable;  // why no daemon can be reached: the line that says so
  unsigned workers = 1;     // files examined at once
  bool test_only = false;   // only the shipped test signatures (as far as can be told)
  // What the results cannot vouch for: said in the header and again after the summary.
  std::vector<std::string> notices;
  NestedLimits limits;  // the bounds of what SCAN decodes itself inside ZIPs
  // Run once the files are examined and every worker has ended: what is left for the later SCAN
  // starts of the run.
  std::function<void(Backend&)> after_scan;
  // The engine is this process's own: several workers are processes forked from it.
  bool in_process = false;
};

// The backend the settings ask for: the daemons ARCHEX_CLAMD names, else the engine. threads:
// the files the run may examine at once.
Backend backend_from_environment(const platform::Drives& drives, const EngineLimits& limits,
                                 unsigned threads);

}  // namespace archex::tools
