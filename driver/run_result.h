// The run's closing object of the result file (ARCHEX_RESULT_FILE): after the end sequence the
// program appends one line that says how the run ended, below the lines SCAN wrote for each
// archive. A script reads the run's outcome from that one file; the exit code stays 0 and the
// screen and standard output are those of the DOS program.
//
// The object, its fields always in this order and always present (null where they do not apply):
//   "type"      "run"
//   "program"   "archex" or "archex-batch"
//   "target"    the target directory as the run took it (a DOS path, upper-cased), as UTF-8
//   "end"       "closing"  the closing sequence ran: every listed archive was processed
//               "alert"    one of the two alert screens ended the run (see "alert")
//               "fatal"    a run-time error ended the run with the fatal error report
//               "break"    Break ended the run ("*Break*")
//               "quit"     END was typed at the prompt
//   "alert"     "empty-listing" or "invalid-directory" for "end":"alert", else null
//   "error"     the run-time error number: for "fatal" the one the report named, for the
//               invalid-directory alert the error that sent the run to it; else null
//   "message"   that error's text ("Path/File access error"), or null
//   "line"      that error's line number, or null (also when its step carries none)
//   "archives"  how many archive names the run read from the listing (for "closing": all)
//   "archive_results"  [{"archive","folder_dos","folder","verdict"}]: each of those archives, its
//               folder (null for both when none was made for it) and the verdict SCAN's objects
//               of this run give it: the worst of "infected", "not fully examined", "no virus
//               database" and "clean" among the archive objects of its folder, and "not
//               examined" when SCAN left none (never scanned, or scanned without a record of
//               the archive and nothing found)
//   "folder"    for "closing", the host path of the target directory (null when it is gone)
//   "reason"    what the host refused that ended the run, as the line on standard error says it:
//               {"operation","dos","host","error","text"} (see driver/host_reason.h), or null
// A run that leaves no such line failed: it was killed, it stopped at start-up with a message, or
// the result file could not be written (the program says so on standard error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/main_routine.h"
#include "platform/drives/drives.h"
#include "platform/result_file.h"
#include "runtime/program.h"

namespace archex {

// What the run object is made of: the program's end and the main routine's view of it.
struct RunSummary {
  Deliverable program = Deliverable::kArchex;
  Text target_dir;
  ProgramEnd::Kind kind = ProgramEnd::Kind::kNormal;
  RunEnd run_end = RunEnd::kNone;
  // The fatal error, or the error the trap took for the invalid-directory alert.
  std::optional<RuntimeError> error;
  int archives = 0;
  std::string folder;  // host path of the final current directory; empty when it is gone
  struct ArchiveResult {
    Text name;                // "FOO.ZIP"
    Text folder_dos;          // empty when no folder was made for it
    std::string folder_host;  // the same, on the host
    std::string verdict;
  };
  std::vector<ArchiveResult> archive_results;
  std::optional<HostReason> reason;
};

// The verdict the result objects give the archive unpacked into the host folder (see
// "archive_results" above).
std::string archive_verdict(const std::vector<platform::JsonFields>& objects,
                            const std::string& folder_host);

// The summary of a finished run, from its ProgramEnd, its main routine, the drives it leaves and
// the result file's objects from byte results_from on (the lines SCAN wrote during the run).
RunSummary summarize_run(Deliverable which, const ProgramEnd& end, const MainRoutine& routine,
                         const platform::Drives& drives, uint64_t results_from);

// The run object, one line of JSON without the line end.
std::string run_result_object(const RunSummary& run);

// Appends the run object to the result file (nothing without ARCHEX_RESULT_FILE). The run is over
// and the screen handed back by then, so a failing write is told on standard error: standard
// output carries the DOS program's bytes alone.
void append_run_object(const RunSummary& run);

}  // namespace archex
