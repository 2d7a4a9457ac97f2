#include "tools/command_com/command_line.h"
#include "platform/drives/dos_names.h"

namespace archex::command_com {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (platform::ascii_upper(a[i]) != platform::ascii_upper(b[i])) return false;
  return true;
}

ParsedCommand parse_command_line(std::string_view line) {
  ParsedCommand cmd;
  std::string rest;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c != '<' && c != '>') {
      rest.push_back(c);
      ++i;
      continue;
    }
    bool output = c == '>';
    bool append = output && i + 1 < line.size() && line[i + 1] == '>';
    i += append ? 2 : 1;
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '<' && line[i] != '>') ++i;
    std::string name(line.substr(start, i - start));
    if (output) {
      cmd.output = name;
      cmd.append = append;
    } else {
      cmd.input = name;
    }
  }

  size_t start = 0;
  while (start < rest.size() &&
         (is_blank(rest[start]) || rest[start] == ',' || rest[start] == ';' || rest[start] == '='))
    ++start;
  size_t end = start;
  while (end < rest.size() && !is_blank(rest[end]) && rest[end] != '/' && rest[end] != ',' &&
         rest[end] != ';' && rest[end] != '=')
    ++end;
  cmd.name = rest.substr(start, end - start);
  cmd.tail = rest.substr(end);
  return cmd;
}

}  // namespace archex::command_com
