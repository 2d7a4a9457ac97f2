// What the programs learn of the terminal type that TERM names, from its compiled terminfo entry
// (the files of Debian's ncurses-base and ncurses-term), read here without a terminal library.
// Only the facts the renderer needs: whether the terminal's erases paint the current background.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archex::platform {

// The folders searched for an entry, in order: $TERMINFO, ~/.terminfo, each of $TERMINFO_DIRS
// (an empty member standing for the system folders), then /etc/terminfo, /lib/terminfo and
// /usr/share/terminfo.
std::vector<std::string> terminfo_folders();

// The bytes of the entry for term, found in folders under the first letter of its name (or that
// letter in hexadecimal); none for a name that could leave the folder or when no entry is found.
std::optional<std::string> read_terminfo_entry(std::string_view term,
                                               const std::vector<std::string>& folders);

// The boolean capabilities of a compiled entry, in their standard order; none when the bytes are
// not an entry in either of the two formats (16-bit or 32-bit numbers).
std::optional<std::vector<bool>> terminfo_booleans(std::string_view entry);

// The index of "bce" (back_color_erase) among the boolean capabilities.
inline constexpr size_t kTerminfoBackColorErase = 28;

// Whether the terminal type's erases (ED, EL, scrolling) paint the current background colour.
// False for a type without an entry: a terminal not known to do so may erase in its own default.
bool erases_in_current_colours(std::string_view term);

}  // namespace archex::platform
