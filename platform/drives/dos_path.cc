/*
 * Turns DOS path text into a drive and a component list by text alone. The drive is settled first,
 * because it decides whose current directory a relative path starts from; the rest is then walked
 * once, with the component list used as a stack.
 */
#include "platform/drives/dos_path.h"

#include "platform/drives/dos_names.h"

namespace archex::platform {
namespace {

bool has_drive_letter(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

}  // namespace

std::string DosPath::text() const {
  std::string s(1, drive);
  s += ":";
  if (components.empty()) return s + "\\";
  for (const auto& c : components) {
    s.push_back('\\');
    s += c;
  }
  return s;
}

std::string_view without_drive(std::string_view text) {
  return has_drive_letter(text) ? text.substr(2) : text;
}

ParsedDosPath parse_dos_path(std::string_view text, char current_drive,
                             const CurrentDirOf& current_dir, const DosComponentFilter& filter) {
  ParsedDosPath r;
  DosPath& p = r.path;
  p.drive = current_drive;
  if (has_drive_letter(text)) p.drive = ascii_upper(text[0]);
  std::string_view rest = without_drive(text);
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) p.components = current_dir(p.drive);
  size_t start = 0;
  // The bound includes size(), so empty text still gets one pass, whose empty component is
  // dropped; start then becomes size() + 1 and ends the loop.
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view c = rest.substr(start, end - start);
    start = end + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (p.components.empty()) {
        r.above_root = true;
        return r;
      }
      p.components.pop_back();
      // For "x\.." in C:\TEMP this leaves TEMP as the last component, which the text never named.
      r.ends_in_name = false;
      continue;
    }
    p.components.push_back(filter ? filter(c) : std::string(c));
    r.ends_in_name = true;
  }
  return r;
}

}  // namespace archex::platform
