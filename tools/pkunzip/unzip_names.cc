#include "tools/pkunzip/unzip_names.h"

#include <string>

#include "tools/common/tool_env.h"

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
  out.name = std::move(name);
  return out;
}

std::string printable(std::string_view stored) {
  std::string out(stored);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

std::string numbered_name(std::string_view name, unsigned n) {
  size_t dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string out(name.substr(0, dot));
  out += '~';
  out += std::to_string(n);
  out += name.substr(dot);
  return out;
}

void NameTable::add(std::string_view name) {
  used_.insert(upper(name));
}

bool NameTable::contains(std::string_view name) const {
  return used_.count(upper(name)) != 0;
}

std::string NameTable::claim(std::string_view name) {
  std::string chosen(name);
  for (unsigned n = 1; contains(chosen); ++n) chosen = numbered_name(name, n);
  add(chosen);
  return chosen;
}

}  // namespace archex::tools
