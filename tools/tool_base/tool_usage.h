// --help and --version for the stand-in outside programs, as a person at a shell asks for them.
// Kept apart from the rest of tools/tool_base so that the command interpreter, which starts for
// every outside program, links only this.
#pragma once

#include <string_view>

namespace archex::tools {

// --help or --version as the whole command line: prints the usage (with "Usage: " before it) or
// the name and version on standard output and gives true; the program then ends with exit code 0.
// Any other command line is a DOS command tail, and nothing is printed.
bool answer_help_or_version(int argc, char** argv, std::string_view name, std::string_view usage);

}  // namespace archex::tools
