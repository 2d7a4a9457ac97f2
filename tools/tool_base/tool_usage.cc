/*
 * Answers a lone --help or --version, and tells the caller through its result whether it did.
 */
#include "tools/tool_base/tool_usage.h"

#include <cstdio>
#include <string>

#include "platform/process/install_layout.h"

namespace archex::tools {

bool answer_help_or_version(int argc, char** argv, std::string_view name, std::string_view usage) {
  if (argc != 2) return false;
  std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help") {
    // No newline is added here, unlike for the version, so usage must bring its own.
    text = "Usage: " + std::string(usage);
  } else if (arg == "--version") {
    text = std::string(name) + " (ARCHEX " + std::string(platform::kVersion) + ")\n";
  } else {
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace archex::tools
