// What every stand-in outside program needs from its start: the DOS command tail it was given, the
// folder of drive Z: it lives in, the drive table its parent handed down, and DOS wording for a
// host error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drives.h"

namespace archex::tools {

// The command tail: the arguments after the program name joined by one blank, leading and trailing
// blanks, tabs and a final CR dropped. The interpreter passes the tail as one argument; a caller
// from a shell may pass several.
std::string command_tail(int argc, char** argv);

// The tail cut at blanks and tabs into words; no quoting (DOS has none).
std::vector<std::string> split_words(std::string_view tail);

// a-z to A-Z, every other byte unchanged.
std::string upper(std::string_view text);

// The host folder of drive Z:: the folder that holds this program's executable (the working
// directory, ".", when that cannot be read).
std::string zdrive_folder();

// The drive table and current directories handed down by the parent, with the host working
// directory as drive C: when there is none.
platform::Drives drives_from_environment();

// A size or count in a setting: "123", "64K", "512M", "1G" (binary multiples, either case) as a
// positive number; nothing for anything else.
std::optional<uint64_t> parse_size(std::string_view text);

// The DOS wording of a host errno ("Access denied"), through the one errno table.
std::string host_error_text(int err);

}  // namespace archex::tools
