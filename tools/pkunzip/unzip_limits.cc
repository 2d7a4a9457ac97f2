#include "tools/pkunzip/unzip_limits.h"

#include <cstdlib>

namespace archex::tools {

std::optional<uint64_t> parse_limit(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t shift = 0;
  switch (text.back()) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
  }
  if (shift != 0) text.remove_suffix(1);
  if (text.empty() || text.size() > 15) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value << shift;
}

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
    std::optional<uint64_t> parsed = parse_limit(value);
    if (!parsed) {
      *bad = s.name;
      return limits;
    }
    *s.field = *parsed;
  }
  return limits;
}

}  // namespace archex::tools
