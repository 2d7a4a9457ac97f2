#include "driver/dos_ops.h"

#include "platform/drives/dos_names.h"
#include "runtime/condition_errors.h"
#include "runtime/runtime_error.h"

namespace archex {
Text command_tail(std::string_view raw_tail) {
  raw_tail = raw_tail.substr(0, kMaxRawTail);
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
  return platform::ascii_upper(text);
}

void change_dir(platform::Drives& drives, const Text& path, const RefusalSeen& seen) {
  try {
    drives.change_dir(path);
  } catch (const platform::DosFailure& f) {
    if (seen) seen(f);
    raise_error(error_number(Operation::kDirectory, f.condition()));
  }
}

void make_dir(platform::Drives& drives, const Text& path, const RefusalSeen& seen) {
  try {
    drives.make_dir(path);
  } catch (const platform::DosFailure& f) {
    if (seen) seen(f);
    raise_error(error_number(Operation::kDirectory, f.condition()));
  }
}

}  // namespace archex
