#include "driver/dos_ops.h"

#include "runtime/runtime_error.h"

namespace archex {
namespace {

uint16_t directory_error(const platform::DosFailure& f) {
  using platform::DosCondition;
  switch (f.condition()) {
    case DosCondition::kAccessDenied:
    case DosCondition::kExists:
    case DosCondition::kNoRoom:
      return kPathFileAccessError;
    default:
      break;
  }
  if (int n = platform::device_error_number(f.condition())) return static_cast<uint16_t>(n);
  return kPathNotFound;
}

}  // namespace

Text command_tail(std::string_view raw_tail) {
  size_t i = 0;
  while (i < raw_tail.size() && raw_tail[i] == ' ') ++i;
  Text out;
  for (; i < raw_tail.size(); ++i) {
    char c = raw_tail[i];
    if (c == '\0' || c == '\r') break;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

Text to_upper(std::string_view text) {
  Text out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void change_dir(platform::Drives& drives, const Text& path) {
  try {
    drives.change_dir(path);
  } catch (const platform::DosFailure& f) {
    raise_error(directory_error(f));
  }
}

void make_dir(platform::Drives& drives, const Text& path) {
  try {
    drives.make_dir(path);
  } catch (const platform::DosFailure& f) {
    raise_error(directory_error(f));
  }
}

}  // namespace archex
