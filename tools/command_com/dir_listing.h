// DIR, the interpreter's built-in directory listing, in the classic DOS layout with CR LF lines:
// an empty line, the volume label line, the serial number line, "Directory of", an empty line, one
// line per matching entry, a count line with "file(s)" and a free-space line. No header line can
// hold a comma, and no entry line a blank inside its name, so a reader that splits the header at
// commas and takes each entry's name up to its first blank reads the listing as it is meant.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drives.h"

namespace archex::command_com {

// What DIR reads from outside the drives, replaceable in tests.
struct DirSources {
  // The setting ARCHEX_LABEL_<letter>, when set.
  std::function<std::optional<std::string>(char drive)> label_setting;
  // Free bytes on the file system that holds a host directory.
  std::function<uint64_t(const std::string& host_dir)> free_bytes;
};

// The sources of a real run: the process environment and statvfs.
DirSources system_dir_sources();

// What one DIR produced: the listing (standard output, which may be redirected) and a message
// for the console itself ("File not found" when nothing matches), either possibly empty.
struct DirOutput {
  std::string listing;
  std::string console;
};

// DIR with its argument text: a directory, a pattern with * and ?, or a directory and a pattern;
// a name without an extension is taken as NAME.*; nothing at all lists the current directory.
// /W lists in the wide layout (dir_wide_lines) between the same header and count lines; /P is
// accepted and ignored (the output does not stop for a key). A switch runs from / to the next blank
// or /
// ("C:\ZIPS/OLD" is C:\ZIPS with the switch /OLD): any other switch, or a second name, lists
// nothing and gives DOS's message in the listing ("Invalid switch - /OLD", "Too many parameters
// - B").
DirOutput dir_command(const platform::Drives& drives, std::string_view arguments,
                      const DirSources& sources);

// The volume label of a drive: the setting when given, else the name of the drive's host root
// folder; upper-cased, commas, blanks and control bytes dropped, at most 11 characters. Empty
// when the drive has no label.
std::string volume_label(std::string_view host_root, const std::optional<std::string>& setting);

// A serial number derived from the drive's host root, the same on every run.
uint32_t volume_serial(std::string_view host_root);

// The five header lines. directory is the full DOS path ("C:\TEMP").
std::string dir_header(char drive, std::string_view label, uint32_t serial,
                       std::string_view directory);

// One entry line, 39 columns: base padded to 8, a blank, extension padded to 3, a blank, the size
// right-aligned in 9 (or <DIR>), a blank, the date MM-DD-YY, a blank and the time right-aligned
// in 7 (" 9:05p"), all in local time.
std::string dir_entry_line(std::string_view dos_name, bool is_dir, uint64_t size, time_t mtime);

// One entry of the wide layout.
struct WideEntry {
  std::string dos_name;
  bool is_dir = false;
};

// The entries in the wide layout: five to a line, each in a column of 16 (the last of a line
// without its padding), NAME.EXT as it is typed, a directory's name in brackets ("[SUB]").
std::string dir_wide_lines(const std::vector<WideEntry>& entries);

// The count line and the free-space line.
std::string dir_totals(uint64_t count, uint64_t bytes, uint64_t free);

}  // namespace archex::command_com
