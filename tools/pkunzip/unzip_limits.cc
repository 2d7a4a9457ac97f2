#include "tools/pkunzip/unzip_limits.h"

#include <cstdlib>

#include "tools/tool_base/tool_env.h"

namespace archex::tools {

UnzipLimits limits_from_environment(std::string* bad) {
  UnzipLimits limits;
  struct Setting {
    const char* name;
    uint64_t* field;
  } settings[] = {
      {"ARCHEX_UNZIP_MAX_TOTAL", &limits.max_total},
      {"ARCHEX_UNZIP_MAX_ENTRY", &limits.max_entry},
      {"ARCHEX_UNZIP_MAX_FILES", &limits.max_files},
      {"ARCHEX_UNZIP_MAX_RATIO", &limits.max_ratio},
  };
  bad->clear();
  for (const Setting& s : settings) {
    const char* value = std::getenv(s.name);
    if (value == nullptr) continue;
    std::optional<uint64_t> parsed = parse_size(value);
    if (!parsed) {
      *bad = s.name;
      return limits;
    }
    *s.field = *parsed;
  }
  return limits;
}

}  // namespace archex::tools
