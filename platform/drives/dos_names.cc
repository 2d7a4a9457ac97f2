#include "platform/drives/dos_names.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <string_view>

#include "platform/cp437.h"

namespace archex::platform {

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}
namespace {

bool all_dos_chars(std::string_view s) {
  for (char c : s)
    if (!is_dos_name_char(static_cast<unsigned char>(c))) return false;
  return true;
}

// The first max valid characters of s, upper-cased.
std::string valid_prefix(std::string_view s, size_t max) {
  std::string out;
  for (char c : s) {
    if (out.size() == max) break;
    if (is_dos_name_char(static_cast<unsigned char>(c))) out.push_back(ascii_upper(c));
  }
  return out;
}

// One part of an 8.3 name as the directory search compares it: padded with blanks to its width.
std::string fcb_part(std::string_view s, size_t width, bool pattern) {
  std::string out;
  for (char c : s) {
    if (out.size() == width) break;
    if (pattern && c == '*') {
      out.append(width - out.size(), '?');
      break;
    }
    out.push_back(ascii_upper(c));
  }
  out.append(width - out.size(), ' ');
  return out;
}

std::string fcb_name(std::string_view name, bool pattern) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  return fcb_part(base, 8, pattern) + fcb_part(ext, 3, pattern);
}

}  // namespace

bool is_dos_name_char(unsigned char c) {
  if (c >= 128) return c != 255;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool fits_8_3(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.size() > 8 || !all_dos_chars(base)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view ext = name.substr(dot + 1);
  return !ext.empty() && ext.size() <= 3 && all_dos_chars(ext);
}

std::string dos_spelling(std::string_view host_name) {
  bool plain = std::all_of(host_name.begin(), host_name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 128; });
  if (plain) return std::string(host_name);
  // Only a spelling that gives the same host name back is the name's own: two host names never
  // share one, and a character that merely looks alike (Greek beta for the sharp s) is not taken.
  if (std::string cp = utf8_to_cp437(host_name); host_spelling(cp) == host_name) return cp;
  std::string out(host_name);
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 128) c = '\x7f';
  return out;
}

std::string host_spelling(std::string_view dos_name) {
  return cp437_to_utf8(dos_name);
}

std::optional<std::string> dos_form(std::string_view component) {
  size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  if (base.empty() || !all_dos_chars(base) || !all_dos_chars(ext)) return std::nullopt;
  std::string out = ascii_upper(base.substr(0, 8));
  if (!ext.empty()) {
    out.push_back('.');
    out += ascii_upper(ext.substr(0, 3));
  }
  return out;
}

std::string alias_for(std::string_view spelling, int n) {
  assert(n >= 1);
  size_t dot = spelling.rfind('.');
  if (dot == 0) dot = std::string_view::npos;
  std::string_view base = spelling.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : spelling.substr(dot + 1);
  std::string tail = std::to_string(n);
  tail.insert(tail.begin(), '~');
  std::string out = valid_prefix(base, tail.size() < 8 ? 8 - tail.size() : 1);
  if (out.empty()) out.push_back('_');
  if (out.size() > 6) out.resize(6);
  out += tail;
  std::string e = valid_prefix(ext, 3);
  if (!e.empty()) {
    out.push_back('.');
    out += e;
  }
  return out;
}

namespace {

// The first two steps of naming a directory, on the names' DOS spellings: upper-case names that
// fit keep their names (distinct because host names are, and a spelling that fits is a name's
// own), then the other names that fit take their upper-case form while it is
// free. Gives the names so far (empty where an alias is still to come) and fills taken.
std::vector<std::string> fitting_names(const std::vector<std::string>& spellings,
                                       std::set<std::string>& taken) {
  std::vector<std::string> names(spellings.size());
  for (size_t i = 0; i < spellings.size(); ++i) {
    const std::string& h = spellings[i];
    if (fits_8_3(h) && ascii_upper(h) == h) {
      names[i] = h;
      taken.insert(h);
    }
  }
  for (size_t i = 0; i < spellings.size(); ++i) {
    const std::string& h = spellings[i];
    if (!names[i].empty() || !fits_8_3(h)) continue;
    std::string u = ascii_upper(h);
    if (taken.insert(u).second) names[i] = u;
  }
  return names;
}

// The lowest alias of h not yet taken, which it then takes. Names whose first alias is the same
// have the same aliases throughout, and every one below the number handed out last is still
// taken: the search for the next such name goes on from there (next_number, keyed by the first
// alias), so that thousands of names alike in their first characters cost no more than as many
// different names.
std::string lowest_free_alias(const std::string& h, std::set<std::string>& taken,
                              std::map<std::string, int>& next_number) {
  int& next = next_number[alias_for(h, 1)];
  if (next == 0) next = 1;
  for (;; ++next) {
    std::string a = alias_for(h, next);
    if (taken.insert(a).second) {
      ++next;
      return a;
    }
  }
}

// The number of an alias (the digits after its last '~', before the extension), or 0 when the
// name cannot be an alias.
int alias_number(std::string_view dos_name) {
  size_t dot = dos_name.find('.');
  std::string_view base = dos_name.substr(0, dot);
  size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == base.size()) return 0;
  std::string_view digits = base.substr(tilde + 1);
  if (digits[0] == '0' || digits.size() > 7) return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names) {
  std::vector<std::string> spellings;
  spellings.reserve(host_names.size());
  for (const std::string& h : host_names) spellings.push_back(dos_spelling(h));
  std::set<std::string> taken;
  std::vector<std::string> names = fitting_names(spellings, taken);
  // Everything else that is not hidden gets the lowest free alias.
  std::map<std::string, int> next_number;
  for (size_t i = 0; i < spellings.size(); ++i) {
    const std::string& h = spellings[i];
    if (names[i].empty() && !is_hidden_name(h)) names[i] = lowest_free_alias(h, taken, next_number);
  }
  return names;
}

std::optional<std::string> find_dos_name(const std::vector<std::string>& host_names,
                                         std::string_view dos_name) {
  // The upper-case form belongs to an upper-case name of that name, else to the first name in
  // sorted order (of the host names) that fits and has that form. An alias of number n can only
  // belong to a name whose alias of number n it is (the group): a name that does not fit, or one
  // that fits but lost its upper-case form to another. Whether one of the group holds the alias
  // depends on the aliases that it and the group's names before it try up to number n: these have
  // as many digits as n or fewer, so a longer prefix of the same characters, and only the group
  // can have tried them, besides the upper-case forms of names that fit, which are all taken.
  // Everything is judged on DOS spellings; the order is the host names'.
  struct Name {
    const std::string* host;
    std::string spelling;
  };
  const int n = alias_number(dos_name);
  auto extension = [](std::string_view name) {
    return name.substr(std::min(name.find('.'), name.size()));
  };
  std::string_view ext = extension(dos_name);
  std::string_view prefix = dos_name.substr(0, dos_name.substr(0, dos_name.find('.')).rfind('~'));
  // The holder of an upper-case form among the names that fit: an exact name, else the first.
  auto better_holder = [](const Name& h, const std::string& u, const Name* held) {
    if (held == nullptr) return true;
    if (held->spelling == u) return false;
    return h.spelling == u || *h.host < *held->host;
  };
  std::vector<Name> names;
  names.reserve(host_names.size());
  for (const std::string& h : host_names)
    if (!is_hidden_name(h)) names.push_back(Name{&h, dos_spelling(h)});
  const Name* variant = nullptr;
  std::set<std::string> taken;
  std::vector<const Name*> group;
  std::map<std::string, const Name*> holders;  // for the upper-case forms of fitting names in the
                                               // group: who holds them
  for (const Name& h : names) {
    if (!fits_8_3(h.spelling)) {
      if (n != 0 && alias_for(h.spelling, n) == dos_name) group.push_back(&h);
      continue;
    }
    std::string u = ascii_upper(h.spelling);
    if (u == dos_name && better_holder(h, u, variant)) variant = &h;
    if (n == 0 || extension(u) != ext) continue;
    // A name that fits is in the group only when it loses its upper-case form; its alias is made
    // of its own characters, so it begins with the alias's prefix.
    if (u.compare(0, prefix.size(), prefix) == 0 && alias_for(h.spelling, n) == dos_name) {
      group.push_back(&h);
      holders.emplace(u, nullptr);
    }
    // Only forms with a '~' and the same extension can be among the group's aliases.
    if (u.find('~') != std::string::npos) taken.insert(std::move(u));
  }
  if (variant != nullptr) return *variant->host;
  if (!holders.empty()) {
    for (const Name& h : names) {
      if (!fits_8_3(h.spelling)) continue;
      auto it = holders.find(ascii_upper(h.spelling));
      if (it != holders.end() && better_holder(h, it->first, it->second)) it->second = &h;
    }
    std::erase_if(group, [&](const Name* h) {
      auto it = holders.find(ascii_upper(h->spelling));
      return it != holders.end() && it->second == h;  // keeps its upper-case form: no alias
    });
  }
  std::sort(group.begin(), group.end(),
            [](const Name* a, const Name* b) { return *a->host < *b->host; });
  std::map<std::string, int> next_number;
  for (const Name* h : group)
    if (lowest_free_alias(h->spelling, taken, next_number) == dos_name) return *h->host;
  return std::nullopt;
}

bool wildcard_match(std::string_view pattern, std::string_view dos_name) {
  std::string p = fcb_name(pattern, true);
  std::string n = fcb_name(dos_name, false);
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

}  // namespace archex::platform
