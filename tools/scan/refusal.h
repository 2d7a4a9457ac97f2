// A failure that ends a SCAN run before any file is examined: the backend cannot be had or the
// report cannot be written. The run then says so and that nothing was scanned.
#pragma once

#include <string>

namespace archex::tools {

// A failure that ends the run before any file is examined, its text as shown text.
// report_unusable: the fault is the report itself, so the refusal goes to the console only.
struct Refusal {
  std::string text;
  bool report_unusable = false;
};

}  // namespace archex::tools
