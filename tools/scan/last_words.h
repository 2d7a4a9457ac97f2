// What SCAN leaves behind when the process is ended from inside by a fault it cannot catch: the
// engine's library aborts when an allocation fails under a memory limit, and a crash in it ends
// the process too. Once armed, such an end writes one last line to the report and the console
// and one object to the result file, saying that the scan stopped, so that neither the report nor
// the result file reads as if the scan had ended; then the process ends by the same signal.
#pragma once

#include <string>

namespace archex::tools {

// Arms the last words: line goes to report_fd (-1 for none), ended by CR LF, and to standard
// output on a line of its own; result_object (one JSON object) to the file result_path names
// (empty for none). Called before the files are examined; the texts are made now, as nothing may
// be allocated when they are needed.
void arm_last_words(int report_fd, const std::string& line, const std::string& result_path,
                    const std::string& result_object);

// The scan has ended by itself: a fault from now on says nothing more.
void disarm_last_words();

}  // namespace archex::tools
