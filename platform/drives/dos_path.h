// DOS path text to a drive and components: the one parser behind every service that takes a DOS
// path (the file service's names, change_dir and make_dir). It only reads the text; finding the
// path on the host is Drives::locate's work.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace archex::platform {

// A DOS path made absolute: a drive and the components below its root. "." and ".." are gone.
struct DosPath {
  char drive = 'C';
  std::vector<std::string> components;
  // "C:\FOO\BAR", or "C:\" for the root.
  std::string text() const;
};

// What parse_dos_path found. A ".." above the root is reported, not refused: what it means
// depends on the operation (a bad file name for the file service, a missing path for change_dir).
struct ParsedDosPath {
  DosPath path;
  bool above_root = false;    // a ".." went above the root; path holds what came before it
  bool ends_in_name = false;  // the last component was named in the text (not left by a "..")
};

// Each component named in the text, in order, to the form kept; it may throw to refuse one.
using DosComponentFilter = std::function<std::string(std::string_view component)>;
// The current directory of a drive as its components.
using CurrentDirOf = std::function<const std::vector<std::string>&(char drive)>;

// The text after a leading drive letter and colon (the whole text when it has none).
std::string_view without_drive(std::string_view text);

// A leading letter and colon names the drive (upper-cased; whether it exists is the caller's
// question), otherwise current_drive; a path not starting with \ or / is taken from that drive's
// current directory; \ and / separate; empty components and "." are dropped; ".." removes the
// component before it. Parsing stops at a ".." above the root. Components are kept as filter
// returns them (as given without one).
ParsedDosPath parse_dos_path(std::string_view text, char current_drive,
                             const CurrentDirOf& current_dir,
                             const DosComponentFilter& filter = nullptr);

}  // namespace archex::platform
