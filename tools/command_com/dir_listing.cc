#include "tools/command_com/dir_listing.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>

#include "platform/conditions.h"
#include "platform/drives/dos_names.h"

namespace archex::command_com {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kInvalidDrive = "Invalid drive";
constexpr size_t kLabelLength = 11;

std::string pad_right(std::string_view s, size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string pad_left(std::string_view s, size_t width) {
  std::string out;
  if (s.size() < width) out.append(width - s.size(), ' ');
  out += s;
  return out;
}

bool is_separator(char c) {
  return c == ' ' || c == '\t';
}

// DIR's argument text taken apart: one name (a directory, a pattern, or both), and the switches.
// A switch runs from / to the next blank or /, so "C:\ZIPS/OLD" is the name C:\ZIPS and the
// switch /OLD, as the other programs read their command tails. DIR knows /W (the wide layout) and
// /P (accepted; nothing waits for a key here); anything else, or a second name, is refused with
// the message DOS gives, and nothing is listed: DIR never lists a directory other than the one
// it was given.
struct DirArguments {
  std::string name;
  bool wide = false;
  std::string refusal;  // "Invalid switch - /X" or "Too many parameters - X"; empty when none
};

DirArguments parse_arguments(std::string_view args) {
  DirArguments out;
  size_t i = 0;
  while (i < args.size() && out.refusal.empty()) {
    if (is_separator(args[i])) {
      ++i;
      continue;
    }
    bool is_switch = args[i] == '/';
    size_t start = is_switch ? ++i : i;
    while (i < args.size() && !is_separator(args[i]) && args[i] != '/') ++i;
    std::string_view word = args.substr(start, i - start);
    if (is_switch) {
      char letter = word.size() == 1 ? platform::ascii_upper(word[0]) : '\0';
      if (letter == 'W') {
        out.wide = true;
      } else if (letter != 'P') {
        out.refusal = "Invalid switch - /" + std::string(word);
      }
    } else if (out.name.empty()) {
      out.name = word;
    } else {
      out.refusal = "Too many parameters - " + std::string(word);
    }
  }
  return out;
}

// A directory path as the header shows it when it cannot be found: upper-cased, commas dropped.
std::string shown_path(const platform::DosPath& path) {
  std::string out = std::string(1, path.drive) + ":\\";
  for (size_t i = 0; i < path.components.size(); ++i) {
    if (i > 0) out += "\\";
    for (char c : path.components[i])
      if (c != ',') out.push_back(platform::ascii_upper(c));
  }
  return out;
}

std::string dos_path_text(char drive, const std::vector<std::string>& components) {
  std::string out = std::string(1, drive) + ":\\";
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += "\\";
    out += components[i];
  }
  return out;
}

std::string header_for(const platform::Drives& drives, const DirSources& sources, char drive,
                       std::string_view directory) {
  const std::string& root = drives.host_root(drive);
  std::optional<std::string> setting;
  if (sources.label_setting) setting = sources.label_setting(drive);
  return dir_header(drive, volume_label(root, setting), volume_serial(root), directory);
}

}  // namespace

DirSources system_dir_sources() {
  DirSources s;
  s.label_setting = [](char drive) -> std::optional<std::string> {
    std::string name = "ARCHEX_LABEL_" + std::string(1, drive);
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  s.free_bytes = [](const std::string& host_dir) -> uint64_t {
    struct statvfs vfs {};
    if (statvfs(host_dir.c_str(), &vfs) != 0) platform::throw_errno();
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  };
  return s;
}

std::string volume_label(std::string_view host_root, const std::optional<std::string>& setting) {
  std::string_view source;
  if (setting) {
    source = *setting;
  } else {
    std::string_view root = host_root;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    size_t slash = root.rfind('/');
    source = slash == std::string_view::npos ? root : root.substr(slash + 1);
  }
  std::string label;
  for (char c : source) {
    auto b = static_cast<unsigned char>(c);
    if (c == ',' || c == ' ' || b < 32 || b == 127) continue;
    label.push_back(platform::ascii_upper(c));
    if (label.size() == kLabelLength) break;
  }
  return label;
}

uint32_t volume_serial(std::string_view host_root) {
  // FNV-1a: a fixed function of the root's path, so a drive keeps its number.
  uint32_t h = 2166136261u;
  for (char c : host_root) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

std::string dir_header(char drive, std::string_view label, uint32_t serial,
                       std::string_view directory) {
  std::string out(kCrLf);
  out += " Volume in drive " + std::string(1, drive);
  out += label.empty() ? std::string(" has no label") : " is " + std::string(label);
  out += kCrLf;
  char buf[64];
  std::snprintf(buf, sizeof buf, " Volume Serial Number is %04X-%04X", serial >> 16,
                serial & 0xFFFF);
  out += buf;
  out += kCrLf;
  out += " Directory of " + std::string(directory);
  out += kCrLf;
  out += kCrLf;
  return out;
}

std::string dir_entry_line(std::string_view dos_name, bool is_dir, uint64_t size, time_t mtime) {
  size_t dot = dos_name.find('.');
  std::string_view base = dos_name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? "" : dos_name.substr(dot + 1);
  std::string out = pad_right(base, 8) + " " + pad_right(ext, 3) + " ";
  out += is_dir ? pad_right("<DIR>", 9) : pad_left(std::to_string(size), 9);
  struct tm t {};
  localtime_r(&mtime, &t);
  int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char date[32];
  std::snprintf(date, sizeof date, " %02d-%02d-%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  char time[32];
  std::snprintf(time, sizeof time, "%d:%02d%c", hour12, t.tm_min, t.tm_hour < 12 ? 'a' : 'p');
  out += date + pad_left(time, 7);
  out += kCrLf;
  return out;
}

std::string dir_wide_lines(const std::vector<WideEntry>& entries) {
  constexpr size_t kColumns = 5;
  constexpr size_t kColumnWidth = 16;
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const WideEntry& e = entries[i];
    std::string shown = e.is_dir ? "[" + e.dos_name + "]" : e.dos_name;
    bool last_of_line = i % kColumns == kColumns - 1 || i + 1 == entries.size();
    out += last_of_line ? shown : pad_right(shown, kColumnWidth);
    if (last_of_line) out += kCrLf;
  }
  return out;
}

std::string dir_totals(uint64_t count, uint64_t bytes, uint64_t free) {
  std::string out = pad_left(std::to_string(count), 8) + " file(s)" +
                    pad_left(std::to_string(bytes), 8) + " bytes";
  out += kCrLf;
  out += pad_left(std::to_string(free), 21) + " bytes free";
  out += kCrLf;
  return out;
}

DirOutput dir_command(const platform::Drives& drives, std::string_view arguments,
                      const DirSources& sources) {
  DirOutput result;
  DirArguments parsed = parse_arguments(arguments);
  if (!parsed.refusal.empty()) {
    // On standard output, as DOS writes it: a listing file then holds the message alone, which
    // no reader takes for a listing.
    result.listing = parsed.refusal + std::string(kCrLf);
    return result;
  }
  const std::string& target = parsed.name;
  if (target.size() >= 2 && target[1] == ':' &&
      !drives.has_drive(platform::ascii_upper(target[0]))) {
    result.console = std::string(kInvalidDrive) + std::string(kCrLf);
    return result;
  }

  // Split the argument into the directory to list and the pattern to match in it.
  platform::DosPath dir =
      drives.absolute(target.size() >= 2 && target[1] == ':' ? target.substr(0, 2) : std::string());
  std::string pattern = "*.*";
  bool dir_found = true;
  std::vector<std::string> dir_names;
  platform::HostLocation where;
  try {
    platform::DosPath full = drives.absolute(target);
    dir = full;
    if (!full.components.empty()) {
      std::string last = full.components.back();
      bool names_dir = false;
      if (!platform::has_wildcard(last)) {
        platform::HostLocation whole = drives.locate(full);
        names_dir = whole.exists && whole.is_dir;
      }
      if (!names_dir) {
        dir.components.pop_back();
        pattern = last.find('.') == std::string::npos ? last + ".*" : last;
      }
    }
    where = drives.locate(dir);
    dir_found = where.exists && where.is_dir;
  } catch (const platform::DosFailure& f) {
    // A directory on the way that does not exist is what DIR reports as "File not found"; any
    // other refusal is not DIR's to explain.
    if (f.condition() != platform::DosCondition::kPathNotFound &&
        f.condition() != platform::DosCondition::kFileNotFound) {
      throw;
    }
    dir_found = false;
  }

  if (!dir_found) {
    result.listing = header_for(drives, sources, dir.drive, shown_path(dir));
    result.listing += std::string(kFileNotFound) + std::string(kCrLf);
    return result;
  }

  result.listing =
      header_for(drives, sources, dir.drive, dos_path_text(dir.drive, where.dos_components));
  uint64_t count = 0;
  uint64_t bytes = 0;
  std::vector<WideEntry> wide;
  for (const platform::DosEntry& e : drives.list(where.host_path)) {
    if (e.hidden || e.dos_name.empty()) continue;
    if (!platform::wildcard_match(pattern, e.dos_name)) continue;
    uint64_t size = e.is_dir ? 0 : e.size;
    if (parsed.wide) {
      wide.push_back({e.dos_name, e.is_dir});
    } else {
      result.listing += dir_entry_line(e.dos_name, e.is_dir, size, static_cast<time_t>(e.modified));
    }
    ++count;
    bytes += size;
  }
  result.listing += dir_wide_lines(wide);
  if (count == 0) {
    // The listing keeps its header; the message is for the person at the console.
    result.console = std::string(kFileNotFound) + std::string(kCrLf);
    return result;
  }
  uint64_t free = sources.free_bytes ? sources.free_bytes(where.host_path) : 0;
  result.listing += dir_totals(count, bytes, free);
  return result;
}

}  // namespace archex::command_com
