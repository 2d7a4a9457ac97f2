/*
 * Escapes, splits and unescapes the fields of a tab-separated line. Splitting has to come before
 * unescaping: an escaped field holds no raw tab, so each tab that split_fields meets is a
 * separator.
 */
#include "tools/tool_base/record_fields.h"

namespace archex::tools {

std::string escape_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string unescape_field(std::string_view field, bool* well_formed) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    // This test guards the read of field[++i] below.
    if (i + 1 == field.size()) {
      if (well_formed != nullptr) *well_formed = false;
      out.push_back('\\');
      continue;
    }
    // Both characters are consumed together, so backslash, backslash, t gives a backslash and a t,
    // not a tab.
    char c = field[++i];
    if (c != 't' && c != 'n' && c != 'r' && c != '\\' && well_formed != nullptr)
      *well_formed = false;
    out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
  }
  return out;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // The views point into line, which must outlive them. An empty line gives one empty field.
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace archex::tools
