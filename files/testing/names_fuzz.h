// The body of the names fuzz target: DOS names over a real directory of host names, and the
// name resolution of the drives and of the file service.
//
// The input is text, one item a line. Lines up to a line "=" are host entries created in C:\SUB
// (the first byte says what: "d" a directory, "l" a symbolic link that leads outside the drive,
// anything else a plain file; the rest of the line is the host name). Lines after it are DOS
// paths, resolved from the current directory C:\SUB. Checked:
// - assign_dos_names gives distinct upper-case 8.3 names (hidden names none), upper-case 8.3 host
//   names keep theirs, and the directory listing shows the same names;
// - every listed name is found again by Drives::locate, on the host entry it belongs to, except
//   a link that leads outside the drive, which is never found;
// - Drives::absolute refuses only with path-not-found and leaves no empty, "." or ".." component;
//   whatever Drives::locate gives lies inside the drive once links are followed;
// - Files::resolve_name raises only 64; its result is "X:\" and upper-case components, resolves
//   to itself again and agrees with Drives::absolute;
// - dos_form gives 8.3 names that are their own dos_form, and "*.*" matches every DOS name.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/channels.h"
#include "platform/drives/dos_names.h"
#include "platform/drives/drives.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/fuzz_support.h"
#include "platform/testing/host_testing.h"
#include "runtime/program.h"
#include "runtime/runtime_error.h"

namespace archex::fuzzing {

class NamesFuzzer {
 public:
  static constexpr size_t kMaxEntries = 12;
  static constexpr size_t kMaxPaths = 8;

  NamesFuzzer() {
    root_ = tmp_.mkdir("root");
    tmp_.mkdir("outside");
    tmp_.write("outside/SECRET", "x");
    root_real_ = real(root_).value_or(root_);
    drives_.add_drive('C', root_);
  }

  std::optional<std::string> run(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = split_lines(bytes, kMaxEntries + kMaxPaths + 1, 120);
    std::vector<std::string> entry_lines, paths;
    bool in_paths = false;
    for (const std::string& l : lines) {
      if (!in_paths && l == "=") {
        in_paths = true;
      } else if (in_paths) {
        if (paths.size() < kMaxPaths) paths.push_back(l);
      } else if (entry_lines.size() < kMaxEntries) {
        entry_lines.push_back(l);
      }
    }
    fresh_sub();
    drives_.set_current_drive('C');
    drives_.change_dir("\\SUB");
    std::optional<std::string> error = entries(entry_lines);
    for (size_t i = 0; !error && i < paths.size(); ++i) error = path(paths[i]);
    return error;
  }

 private:
  enum class Kind { kFile, kDir, kOutsideLink };

  static std::optional<std::string> real(const std::string& p) {
    std::unique_ptr<char, decltype(&std::free)> r(realpath(p.c_str(), nullptr), &std::free);
    if (!r) return std::nullopt;
    return std::string(r.get());
  }

  bool inside(const std::string& host_path) const {
    std::optional<std::string> r = real(host_path);
    if (!r) return false;
    return *r == root_real_ ||
           (r->size() > root_real_.size() && r->compare(0, root_real_.size(), root_real_) == 0 &&
            (*r)[root_real_.size()] == '/');
  }

  static bool has_lower(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  }

  static std::string upper(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }

  void fresh_sub() {
    std::error_code ec;
    std::filesystem::remove_all(root_ + "/SUB", ec);
    ::mkdir((root_ + "/SUB").c_str(), 0777);
  }

  // ---- The entries of C:\SUB ----------------------------------------------------------------

  std::optional<std::string> entries(const std::vector<std::string>& lines) {
    std::map<std::string, Kind> made;
    const std::string sub = root_ + "/SUB";
    for (const std::string& l : lines) {
      if (l.empty()) continue;
      Kind kind = l[0] == 'd' ? Kind::kDir : l[0] == 'l' ? Kind::kOutsideLink : Kind::kFile;
      std::string name = l.substr(1);
      for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
      if (name.empty() || name == "." || name == ".." || made.count(name)) continue;
      std::string p = sub + "/" + name;
      bool ok = kind == Kind::kDir           ? ::mkdir(p.c_str(), 0777) == 0
                : kind == Kind::kOutsideLink ? ::symlink("../../outside", p.c_str()) == 0
                                             : tmp_.write("root/SUB/" + name, "") == p;
      if (ok) made[name] = kind;
    }
    std::vector<std::string> host_names;
    for (const auto& [name, kind] : made) host_names.push_back(name);  // sorted bytewise
    std::vector<std::string> dos = platform::assign_dos_names(host_names);
    std::set<std::string> seen;
    for (size_t i = 0; i < host_names.size(); ++i) {
      const std::string& h = host_names[i];
      const std::string& d = dos[i];
      std::string what = "host name " + printable_bytes(h) + " as " + printable_bytes(d);
      if (platform::is_hidden_name(h)) {
        if (!d.empty()) return what + ": a hidden name has a DOS name";
        continue;
      }
      if (!platform::fits_8_3(d) || has_lower(d)) return what + ": not an upper-case 8.3 name";
      if (!seen.insert(d).second) return what + ": DOS name given twice";
      std::string spelling = platform::dos_spelling(h);
      if (platform::fits_8_3(spelling) && upper(spelling) == spelling && d != spelling)
        return what + ": lost its own name";
      if (!platform::wildcard_match("*.*", d)) return what + ": *.* does not match it";
      if (!platform::wildcard_match(d, d)) return what + ": does not match itself";
    }
    std::vector<platform::DosEntry> listed = drives_.list(sub);
    if (listed.size() != host_names.size()) return std::string("listing lost an entry");
    for (size_t i = 0; i < listed.size(); ++i) {
      if (listed[i].host_name != host_names[i] || listed[i].dos_name != dos[i])
        return "listing differs at " + printable_bytes(host_names[i]);
    }
    // Every DOS name leads back to its own host entry.
    for (size_t i = 0; i < host_names.size(); ++i) {
      if (dos[i].empty()) continue;
      std::string what = "C:\\SUB\\" + dos[i] + " (host " + printable_bytes(host_names[i]) + ")";
      std::optional<platform::HostLocation> loc;
      try {
        loc = drives_.locate(drives_.absolute("C:\\SUB\\" + dos[i]));
      } catch (const platform::DosFailure&) {
      }
      if (made[host_names[i]] == Kind::kOutsideLink) {
        if (loc) return what + ": a link out of the drive was followed";
        continue;
      }
      if (!loc || !loc->exists) return what + ": not found";
      if (loc->host_path != sub + "/" + host_names[i]) return what + ": found another entry";
      if (loc->dos_components.back() != dos[i]) return what + ": shown under another name";
    }
    return std::nullopt;
  }

  // ---- One DOS path -------------------------------------------------------------------------

  std::optional<std::string> path(const std::string& p) {
    std::string what = "path " + printable_bytes(p);
    std::optional<platform::DosPath> abs;
    try {
      abs = drives_.absolute(p);
    } catch (const platform::DosFailure& f) {
      if (f.condition() != platform::DosCondition::kPathNotFound)
        return what + ": absolute refused with " + f.what();
    }
    if (abs) {
      for (const std::string& c : abs->components)
        if (c.empty() || c == "." || c == "..") return what + ": absolute kept " + c;
      try {
        platform::HostLocation loc = drives_.locate(*abs);
        if (loc.dos_components.size() != abs->components.size())
          return what + ": located components differ in number";
        if (!inside(loc.exists ? loc.host_path : loc.parent_host))
          return what + ": located outside the drive at " + loc.host_path;
        if (loc.exists) {
          for (const std::string& d : loc.dos_components)
            if (!platform::fits_8_3(d) || has_lower(d))
              return what + ": found under a name that is not 8.3: " + printable_bytes(d);
        } else if (!loc.create_name.empty() &&
                   (!platform::fits_8_3(loc.create_name) || has_lower(loc.create_name))) {
          return what + ": would be created as " + printable_bytes(loc.create_name);
        }
      } catch (const platform::DosFailure&) {
        // Refusals are the drive's to make; only what it finds is judged.
      }
    }
    // The file service's name resolution.
    std::optional<Text> resolved;
    try {
      resolved = files_.resolve_name(p);
    } catch (const RuntimeError& e) {
      if (e.number() != kBadFileName)
        return what + ": resolve_name raised " + std::to_string(e.number());
    }
    if (resolved) {
      const Text& r = *resolved;
      if (r.size() < 3 || r[1] != ':' || r[2] != '\\') return what + ": resolved to " + r;
      if (has_lower(r)) return what + ": resolved with lower case: " + printable_bytes(r);
      if (r.size() > 3 && r.back() == '\\') return what + ": resolved ends in \\";
      if (r.find("\\\\") != Text::npos || r.find("\\.\\") != Text::npos ||
          r.find("\\..") != Text::npos)
        return what + ": resolved keeps an empty or dot component: " + printable_bytes(r);
      try {
        Text again = files_.resolve_name(r);
        if (again != r) return what + ": resolved again differs: " + printable_bytes(again);
      } catch (const RuntimeError& e) {
        return what + ": its resolved name raises " + std::to_string(e.number());
      }
      if (abs && abs->drive == r[0]) {
        std::vector<std::string> up;
        for (const std::string& c : abs->components) up.push_back(upper(c));
        if (platform::DosPath{abs->drive, up}.text() != r)
          return what + ": resolve_name and absolute disagree";
      }
    }
    // dos_form of each component.
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find_first_of("\\/", start);
      if (end == std::string::npos) end = p.size();
      std::string c = p.substr(start, end - start);
      start = end + 1;
      if (std::optional<std::string> d = platform::dos_form(c)) {
        if (!platform::fits_8_3(*d) || has_lower(*d) || platform::dos_form(*d) != d)
          return "dos_form of " + printable_bytes(c) + " is " + printable_bytes(*d);
      }
    }
    return std::nullopt;
  }

  testing::TempDir tmp_;
  std::string root_;
  std::string root_real_;
  platform::Drives drives_;
  platform::FakeKeyboard keyboard_;
  Program program_{keyboard_, ProgramHooks{}};
  Files files_{drives_, program_};
};

}  // namespace archex::fuzzing
