// Where SCAN's report goes and the report file itself: a DOS path on the drives, created or
// replaced, never through a link and never anything but a regular file. What stands in the way
// raises Refusal (refusal.h) with the report named as unusable.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "platform/drives/drives.h"

namespace archex::tools {

// Where the report goes (its DOS path as DOS text).
struct ReportPlace {
  std::string dos_text;
  platform::HostLocation where;
};

// What stands at a host path when it is not a regular file ("a FIFO", "a directory" ...), for the
// lines that name it.
std::string kind_of(mode_t mode);

// The place of the report that /REPORT names (a DOS path as DOS text); refused where a directory
// or anything but a regular file stands at it.
ReportPlace locate_report(const platform::Drives& drives, const std::string& name);

// The report file, created or replaced; each line reaches the file as it is told.
std::FILE* create_report(const ReportPlace& place);

}  // namespace archex::tools
