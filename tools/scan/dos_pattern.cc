#include "tools/scan/dos_pattern.h"

#include <array>

namespace archex::tools {

namespace {

constexpr size_t kNameField = 8;
constexpr size_t kExtField = 3;
using Fields = std::array<char, kNameField + kExtField>;

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Fills one field from text: '*' turns the rest of the field into '?', blanks pad it.
void fill(std::string_view text, char* field, size_t width) {
  size_t i = 0;
  for (char c : text) {
    if (i == width) break;
    if (c == '*') {
      while (i < width) field[i++] = '?';
      break;
    }
    field[i++] = fold(c);
  }
  while (i < width) field[i++] = ' ';
}

// The two fields of a name or pattern; "." and ".." have no extension.
Fields fields_of(std::string_view text) {
  Fields f;
  size_t dot = text.rfind('.');
  if (text == "." || text == ".." || dot == std::string_view::npos || dot == 0) {
    fill(text, f.data(), kNameField);
    fill("", f.data() + kNameField, kExtField);
  } else {
    fill(text.substr(0, dot), f.data(), kNameField);
    fill(text.substr(dot + 1), f.data() + kNameField, kExtField);
  }
  return f;
}

}  // namespace

bool has_wildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool dos_match(std::string_view pattern, std::string_view dos_name) {
  Fields p = fields_of(pattern);
  Fields n = fields_of(dos_name);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

}  // namespace archex::tools
