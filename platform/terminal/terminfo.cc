#include "platform/terminal/terminfo.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace archex::platform {
namespace {

// The compiled format: a header of six little-endian 16-bit numbers (magic, the sizes of the
// names, booleans, numbers, string offsets and string table), then the names, then one byte per
// boolean capability. The magic says whether the numbers further on are 16 or 32 bits wide; the
// booleans come first either way.
constexpr unsigned kMagic16 = 0432;
constexpr unsigned kMagic32 = 01036;
constexpr size_t kHeaderSize = 12;
// Larger than any entry ncurses writes (32768 bytes in the 32-bit format).
constexpr std::streamsize kMaxEntrySize = 65536;

unsigned le16(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) |
         static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(kMaxEntrySize), '\0');
  in.read(bytes.data(), kMaxEntrySize);
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<std::string> terminfo_folders() {
  static const char* const kSystem[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  std::vector<std::string> folders;
  if (const char* t = std::getenv("TERMINFO"); t && *t) folders.emplace_back(t);
  if (const char* home = std::getenv("HOME"); home && *home)
    folders.push_back(std::string(home) + "/.terminfo");
  bool system_named = false;
  if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs && *dirs) {
    std::string_view rest(dirs);
    for (;;) {
      size_t colon = rest.find(':');
      std::string_view one = rest.substr(0, colon);
      if (one.empty()) {
        for (const char* s : kSystem) folders.emplace_back(s);
        system_named = true;
      } else {
        folders.emplace_back(one);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (!system_named)
    for (const char* s : kSystem) folders.emplace_back(s);
  return folders;
}

std::optional<std::string> read_terminfo_entry(std::string_view term,
                                               const std::vector<std::string>& folders) {
  // TERM comes from outside: a name with a slash, or one of the folder names, would reach files
  // that are no entry.
  if (term.empty() || term.find('/') != std::string_view::npos || term == "." || term == "..")
    return std::nullopt;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(term[0]));
  for (const std::string& folder : folders) {
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      if (auto bytes = read_small_file(folder + "/" + sub + "/" + std::string(term))) return bytes;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<bool>> terminfo_booleans(std::string_view entry) {
  if (entry.size() < kHeaderSize) return std::nullopt;
  unsigned magic = le16(entry, 0);
  if (magic != kMagic16 && magic != kMagic32) return std::nullopt;
  size_t names = le16(entry, 2);
  size_t count = le16(entry, 4);
  // 0xFFFF stands for a missing section; a boolean section that does not fit is no entry.
  if (names == 0xFFFF || count == 0xFFFF) return std::nullopt;
  size_t start = kHeaderSize + names;
  if (start + count > entry.size()) return std::nullopt;
  std::vector<bool> flags(count);
  for (size_t i = 0; i < count; ++i) flags[i] = entry[start + i] == 1;
  return flags;
}

bool erases_in_current_colours(std::string_view term) {
  std::optional<std::string> entry = read_terminfo_entry(term, terminfo_folders());
  if (!entry) return false;
  std::optional<std::vector<bool>> flags = terminfo_booleans(*entry);
  return flags && flags->size() > kTerminfoBackColorErase && (*flags)[kTerminfoBackColorErase];
}

}  // namespace archex::platform
