/*
 * Turns what the process was started with (its arguments, environment and executable's place) into
 * the values the tools work on. The functions keep no state and can be called in any order;
 * command_tail's result is what split_words is made to cut.
 */
#include "tools/tool_base/tool_env.h"

#include "platform/conditions.h"
#include "platform/drives/dos_names.h"
#include "platform/process/locations.h"
#include "platform/process/program_start.h"

namespace archex::tools {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string command_tail(int argc, char** argv) {
  std::string tail = platform::join_arguments(argc, argv);
  size_t begin = 0;
  while (begin < tail.size() && is_blank(tail[begin])) ++begin;
  // Stopping at begin makes a tail of nothing but blanks come out empty.
  size_t end = tail.size();
  while (end > begin && is_blank(tail[end - 1])) --end;
  return tail.substr(begin, end - begin);
}

std::vector<std::string> split_words(std::string_view tail) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && is_blank(tail[i])) ++i;
    size_t start = i;
    while (i < tail.size() && !is_blank(tail[i])) ++i;
    // Trailing blanks leave start at the end of the tail, and this test keeps them from adding an
    // empty word.
    if (i > start) words.emplace_back(tail.substr(start, i - start));
  }
  return words;
}

std::string upper(std::string_view text) {
  return platform::ascii_upper(text);
}

std::string zdrive_folder() {
  std::string folder = platform::executable_folder();
  return folder.empty() ? "." : folder;
}

platform::Drives drives_from_environment() {
  return platform::Drives::from_environment(platform::working_directory(), zdrive_folder());
}

std::optional<uint64_t> parse_size(std::string_view text) {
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
  // A lone "K" is empty after this and is refused below.
  if (shift != 0) text.remove_suffix(1);
  // Fifteen digits stay far below 2^64, so the loop cannot overflow.
  if (text.empty() || text.size() > 15) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // A multiple past 64 bits would wrap round to a small bound, or to 0 (a division by zero for
  // the ratio).
  if (value == 0 || value > (UINT64_MAX >> shift)) return std::nullopt;
  // For G the largest value is UINT64_MAX >> 30 = 17179869183; 17179869184 has already been
  // refused.
  return value << shift;
}

std::string host_error_text(int err) {
  return platform::condition_name(platform::condition_from_errno(err));
}

}  // namespace archex::tools
