// The text of a line record that one program leaves for another (PKUNZIP's unpacking record,
// SCAN's memory of the daemons it reached): fields joined by tabs, each with its tabs, line ends
// and backslashes escaped, so that any text stays one field on one line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace archex::tools {

std::string escape_field(std::string_view field);

// The field's text. An escape that names nothing gives the character after its backslash, and a
// backslash that ends the field is kept; *well_formed (when given) is then set to false, and left
// alone otherwise.
std::string unescape_field(std::string_view field, bool* well_formed = nullptr);

// The fields of a line, split at its tabs, still escaped.
std::vector<std::string_view> split_fields(std::string_view line);

}  // namespace archex::tools
