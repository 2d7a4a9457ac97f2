// File patterns matched as DOS matches them: name and extension are two fields of 8 and 3
// characters; '?' matches any character (or the end of a field), '*' matches the rest of its
// field, and letters match without regard to case. "*.*" matches every name.
#pragma once

#include <string_view>

namespace archex::tools {

// Whether a name holds '*' or '?'.
bool has_wildcards(std::string_view name);

// Whether a DOS name (8.3, as the drive table shows it) matches the pattern.
bool dos_match(std::string_view pattern, std::string_view dos_name);

}  // namespace archex::tools
