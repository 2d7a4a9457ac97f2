// DOS names of host files. A DOS name is an upper-case 8.3 name: a base of 1 to 8 characters and
// an optional extension of 1 to 3, joined by one dot, each character a letter, a digit, one of
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ or a byte of the PC's code page from 128 to 254 (255 is a
// blank there). Host names that fit (after upper-casing) are seen under their upper-case form; the
// others get a short alias such as LONGNA~1.ZIP, numbered in a stable order for a given directory
// content. Host names that begin with a dot are hidden and have no DOS name.
//
// Host names are UTF-8 and DOS names are in the code page (437): a host name is seen in its DOS
// spelling, ÄRGER.TXT as the bytes 8E 52 47 45 52 ..., and a DOS name is created on the host in
// UTF-8 again. A host name that is not UTF-8, or holds a character the code page lacks, has no
// DOS spelling of its own: it is seen under an alias made of its ASCII characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archex::platform {

// Whether a byte may stand in a DOS name (letters of either case count).
bool is_dos_name_char(unsigned char c);

// DOS's case folding: a to z become A to Z; every other byte, those above 127 included, stays.
char ascii_upper(char c);
std::string ascii_upper(std::string_view s);

// Whether a DOS spelling fits 8.3 as it stands, once upper-cased.
bool fits_8_3(std::string_view name);

// The DOS spelling of a host name: the name in the code page when it is UTF-8 of characters the
// code page has, with ASCII as it is (names without bytes above 127 stay as they are); otherwise
// the name with every byte above 127 made 127, which no DOS name holds, so that it fits nowhere
// and its alias is made of its ASCII characters alone.
std::string dos_spelling(std::string_view host_name);

// The host name of a DOS spelling: bytes above 127 as the UTF-8 of their glyphs, the others as
// they are. dos_spelling(host_spelling(n)) == n for every DOS name n.
std::string host_spelling(std::string_view dos_name);

// Host names beginning with a dot ("." and ".." included) are hidden.
inline bool is_hidden_name(std::string_view host_name) {
  return !host_name.empty() && host_name[0] == '.';
}

// The DOS name a typed component stands for: upper-cased, the base cut to 8 characters and the
// extension to 3, as DOS shortens what it is given. nullopt when it cannot be a DOS name (empty
// base, a second dot, a character DOS refuses, a wildcard).
std::optional<std::string> dos_form(std::string_view component);

// The alias of a host name's DOS spelling with number n: the first valid characters of the base
// (up to 6, fewer when n has several digits), "~n", and the first 3 valid characters of the
// extension (the part after the last dot). A base with no valid character becomes "_".
std::string alias_for(std::string_view spelling, int n);

// The DOS names of a directory's host names, one per input name, in the same order; hidden names
// get the empty string. host_names must be sorted bytewise and distinct. All is decided on the
// names' DOS spellings: upper-case names that fit 8.3 keep their names; then, in order, the other
// names that fit take their upper-case form if it is still free; every remaining name gets the
// lowest-numbered alias not yet taken.
std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names);

// The host name that assign_dos_names gives dos_name (an upper-case DOS name), or nullopt when
// none has it; host_names in any order. Only the names that could hold it are given aliases, so
// finding one name among thousands costs about one pass over them, with no sorting of them all.
std::optional<std::string> find_dos_name(const std::vector<std::string>& host_names,
                                         std::string_view dos_name);

// DOS-style wildcard match of a pattern (which may hold * and ?) against a DOS name, as the
// directory search does: both are split into an 8-character base and a 3-character extension; a
// * fills the rest of its part with ?, and a ? matches any character or none. So "*.*" matches
// every name and "*" only names without an extension. Letters are compared without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view dos_name);

// Whether a component holds * or ?.
inline bool has_wildcard(std::string_view component) {
  return component.find_first_of("*?") != std::string_view::npos;
}

}  // namespace archex::platform
