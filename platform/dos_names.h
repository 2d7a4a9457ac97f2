// DOS names of host files. A DOS name is an upper-case 8.3 name: a base of 1 to 8 characters and
// an optional extension of 1 to 3, joined by one dot, each character a letter, a digit or one of
// ! # $ % & ' ( ) - @ ^ _ ` { } ~. Host names that fit (after upper-casing) are seen under their
// upper-case form; the others get a short alias such as LONGNA~1.ZIP, numbered in a stable order
// for a given directory content. Host names that begin with a dot are hidden and have no DOS name.
//
// Bytes above 127 never fit: host names are UTF-8 and DOS names are in the PC's code page, and
// the two are not translated, so such a name is seen under an alias without those bytes.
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

// Whether a host name fits 8.3 as it stands, once upper-cased.
bool fits_8_3(std::string_view host_name);

// Host names beginning with a dot ("." and ".." included) are hidden.
inline bool is_hidden_name(std::string_view host_name) {
  return !host_name.empty() && host_name[0] == '.';
}

// The DOS name a typed component stands for: upper-cased, the base cut to 8 characters and the
// extension to 3, as DOS shortens what it is given. nullopt when it cannot be a DOS name (empty
// base, a second dot, a character DOS refuses, a wildcard).
std::optional<std::string> dos_form(std::string_view component);

// The alias of a host name with number n: the first valid characters of the base (up to 6, fewer
// when n has several digits), "~n", and the first 3 valid characters of the extension (the part
// after the last dot). A base with no valid character becomes "_".
std::string alias_for(std::string_view host_name, int n);

// The DOS names of a directory's host names, one per input name, in the same order; hidden names
// get the empty string. host_names must be sorted bytewise and distinct. Upper-case host names
// that fit 8.3 keep their names; then, in order, the other names that fit take their upper-case
// form if it is still free; every remaining name gets the lowest-numbered alias not yet taken.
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
