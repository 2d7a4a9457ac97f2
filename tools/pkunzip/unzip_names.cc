#include "tools/pkunzip/unzip_names.h"

#include <cstdint>
#include <string>

#include "tools/tool_base/tool_env.h"

namespace archex::tools {

namespace {

// Control bytes, DEL and the characters DOS does not allow in a file name.
bool refused_byte(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return true;
  static constexpr std::string_view kRefused = "\"*+,:;<=>?[]|";
  return kRefused.find(static_cast<char>(c)) != std::string_view::npos;
}

// DOS opens these names, with any extension, as devices rather than files.
bool is_device_name(std::string_view upper_name) {
  std::string_view base = upper_name.substr(0, upper_name.find('.'));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (std::string_view d : kDevices) {
    if (base == d) return true;
  }
  return base.size() == 4 && (base.substr(0, 3) == "COM" || base.substr(0, 3) == "LPT") &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

SafeName safe_leaf(std::string_view stored) {
  SafeName out;
  size_t cut = stored.find_last_of("/\\");
  std::string_view leaf = cut == std::string_view::npos ? stored : stored.substr(cut + 1);
  out.had_path = cut != std::string_view::npos && cut + 1 < stored.size();
  if (leaf.empty()) return out;  // a folder entry
  // A drive prefix ("C:NAME") names a place outside the directory: drop it like a folder.
  if (leaf.size() > 2 && leaf[1] == ':' &&
      ((leaf[0] >= 'A' && leaf[0] <= 'Z') || (leaf[0] >= 'a' && leaf[0] <= 'z'))) {
    leaf.remove_prefix(2);
    out.had_path = true;
  }
  if (leaf == "." || leaf == "..") {
    out.refused = true;
    return out;
  }
  // DOS cannot show a name that begins with a dot, and drops dots and blanks at the end of a
  // name: "ARX.RPT." and "ARX.RPT " would be the report, ".HIDDEN.COM" a file DIR never shows.
  size_t first = leaf.find_first_not_of(". ");
  size_t last = leaf.find_last_not_of(". ");
  if (first == std::string_view::npos) {
    out.refused = true;
    return out;
  }
  if (first != 0 || last + 1 != leaf.size()) {
    out.trimmed = true;
    leaf = leaf.substr(first, last + 1 - first);
  }
  std::string name = upper(leaf);
  for (char& c : name) {
    if (refused_byte(static_cast<unsigned char>(c))) {
      c = '_';
      out.replaced = true;
    }
  }
  if (is_device_name(name)) {
    name.insert(0, "_");
    out.replaced = true;
    out.device = true;
  }
  if (name.size() > kMaxLeaf) {
    // Keep a short extension; cut at a character boundary.
    size_t dot = name.find_last_of('.');
    std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    size_t keep = kMaxLeaf - ext.size();
    // Back to the start of a character: at most three bytes in UTF-8 (bytes that are not UTF-8
    // are cut where they stand).
    for (size_t back = 0;
         back < 3 && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80; ++back)
      --keep;
    if ((static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) keep = kMaxLeaf - ext.size();
    name = name.substr(0, keep) + ext;
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    out.shortened = true;
    if (name.empty()) {
      out.refused = true;
      return out;
    }
  }
  out.name = std::move(name);
  return out;
}

std::string numbered_name(std::string_view name, unsigned n) {
  size_t dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string suffix = "~" + std::to_string(n);
  std::string_view base = name.substr(0, dot);
  std::string_view ext = name.substr(dot);
  // A long name gives up the end of its base for the number, a character at a time, so that the
  // numbered name is no longer than a created name may be; the base keeps its first character,
  // and a long extension gives up its own end after that.
  auto drop_last_char = [](std::string_view& part) {
    for (int k = 0;
         k < 3 && part.size() > 1 && (static_cast<unsigned char>(part.back()) & 0xc0) == 0x80; ++k)
      part.remove_suffix(1);
    part.remove_suffix(1);
  };
  auto first_char_size = [](std::string_view part) {
    size_t n = 1;
    while (n < part.size() && (static_cast<unsigned char>(part[n]) & 0xc0) == 0x80) ++n;
    return n;
  };
  while (base.size() > first_char_size(base) && base.size() + suffix.size() + ext.size() > kMaxLeaf)
    drop_last_char(base);
  while (!ext.empty() && base.size() + suffix.size() + ext.size() > kMaxLeaf) drop_last_char(ext);
  // DOS drops dots and blanks at the end of a name: a cut extension must not end in one.
  while (!ext.empty() && (ext.back() == '.' || ext.back() == ' ')) ext.remove_suffix(1);
  return std::string(base) + suffix + std::string(ext);
}

void NameTable::add(std::string_view name) {
  used_.insert(upper(name));
}

bool NameTable::contains(std::string_view name) const {
  return used_.count(upper(name)) != 0;
}

std::string NameTable::claim(std::string_view name) {
  std::string chosen = choose(name);
  add(chosen);
  return chosen;
}

std::string NameTable::choose(std::string_view name) {
  std::string chosen(name);
  if (contains(chosen)) {
    // Names are only ever added, so every number below the one handed out last for this name is
    // still taken: the search goes on from there, and an archive of one name repeated stays linear.
    unsigned& next = next_number_[upper(name)];
    if (next == 0) next = 1;
    do {
      chosen = numbered_name(name, next++);
    } while (contains(chosen));
  }
  return chosen;
}

}  // namespace archex::tools
