/*
 * Keeps the drive table, with a current directory for each drive, and passes both from a parent
 * program to its children. from_environment builds the roots first, then derives a current drive
 * and directory from the start directory, and last lets the parent's state override them;
 * to_environment writes the same two settings back out. Letters are upper-cased before they are
 * used as map keys, so lookups work in either case.
 */
#include "platform/drives/drives.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/drives/dos_names.h"
#include "platform/drives/host_dirs.h"

namespace archex::platform {
namespace {

[[noreturn]] void fail(DosCondition c) {
  throw DosFailure(c);
}

constexpr const char* kDrivesVar = "ARCHEX_DRIVES";
constexpr const char* kStateVar = "ARCHEX_DOS_STATE";
constexpr const char* kZdriveVar = "ARCHEX_ZDRIVE";

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Empty pieces are kept: "a;;b" gives three and empty text gives one, so the result has at least
// one element. The pieces are views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::string absolute_host(const std::string& p, const std::string& base) {
  if (!p.empty() && p[0] == '/') return p;
  return join_host_path(base, p);
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The DOS names of the components of start_real (a realpath) below root_real, the realpath of the
// drive root that holds it; none when one of them is hidden or a directory on the way cannot be
// read: the program then starts at the drive's root.
std::vector<std::string> dos_components_below(const std::string& root_real,
                                              const std::string& start_real) {
  std::vector<std::string> dos;
  std::string dir = root_real;
  // What remains may or may not begin with a slash: root /srv with start /srv/a leaves "/a", while
  // root / leaves "srv/a". The loop skips the empty piece, so both work.
  std::string rest = start_real.substr(std::min(start_real.size(), root_real.size()));
  for (std::string_view host : split(rest, '/')) {
    if (host.empty()) continue;
    std::vector<std::string> names;
    try {
      names = read_names(dir);
    } catch (const DosFailure&) {
      return {};  // unreadable on the way: the root, which is there, is where the run starts
    }
    std::vector<std::string> dos_names = assign_dos_names(names);
    std::string name;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == host) name = dos_names[i];
    if (name.empty()) return {};  // hidden on the way
    dos.push_back(name);
    dir = join_host_path(dir, host);
  }
  return dos;
}

}  // namespace

bool Drives::fits_8_3(std::string_view host_name) {
  // The namespace must be spelled out, as the plain name would find this member function and call
  // it again.
  return platform::fits_8_3(dos_spelling(host_name));
}

// Adding a letter a second time replaces its root and puts its current directory back at the root.
// from_environment uses this to let the Z: setting override a Z= entry of the table.
void Drives::add_drive(char letter, const std::string& host_root) {
  letter = ascii_upper(letter);
  roots_[letter] = host_root;
  current_[letter].clear();
}

bool Drives::has_drive(char letter) const {
  return roots_.count(ascii_upper(letter)) != 0;
}

const std::string& Drives::host_root(char letter) const {
  auto it = roots_.find(ascii_upper(letter));
  if (it == roots_.end()) fail(DosCondition::kPathNotFound);
  return it->second;
}

void Drives::set_current_drive(char letter) {
  if (!has_drive(letter)) fail(DosCondition::kNoDrive);
  current_drive_ = ascii_upper(letter);
}

// A drive without an entry reads as standing at its root. The empty list is static because the
// caller receives a reference that must outlive the call.
const std::vector<std::string>& Drives::current_dir(char letter) const {
  static const std::vector<std::string> kRoot;
  auto it = current_.find(ascii_upper(letter));
  return it == current_.end() ? kRoot : it->second;
}

std::string Drives::current_dir_text(char letter) const {
  const auto& dir = current_dir(letter);
  if (dir.empty()) return "\\";
  std::string s;
  for (const auto& c : dir) {
    s.push_back('\\');
    s += c;
  }
  return s;
}

// The path is looked up again on each call, so a current directory that has since been removed is
// reported as kPathNotFound.
std::string Drives::current_host_dir() const {
  HostLocation loc = locate(DosPath{current_drive_, current_dir(current_drive_)});
  if (!loc.exists || !loc.is_dir) fail(DosCondition::kPathNotFound);
  return loc.host_path;
}

DriveSettingFailure::DriveSettingFailure(std::string_view entry)
    : DosFailure(DosCondition::kNoDrive),
      message_("Invalid drive setting (" + std::string(kDrivesVar) + "): " + std::string(entry)) {}

Drives Drives::from_environment(const std::string& start_dir, const std::string& zdrive) {
  Drives d;
  std::string table = env(kDrivesVar);
  // A path taken from the start directory, which must still be there.
  auto from_start = [&](const std::string& p) {
    if (start_dir.empty() && (p.empty() || p[0] != '/')) fail(DosCondition::kPathNotFound);
    return p.empty() ? start_dir : absolute_host(p, start_dir);
  };
  if (table.empty()) {
    d.add_drive('C', from_start(""));
  } else {
    for (std::string_view entry : split(table, ';')) {
      if (entry.empty()) continue;
      // The shortest entry accepted is like "C=x"; "C=" is refused. In "c=/a;C=/b" the second
      // entry is refused, since has_drive ignores case.
      if (entry.size() < 3 || !is_letter(entry[0]) || entry[1] != '=' || d.has_drive(entry[0]))
        throw DriveSettingFailure(entry);
      d.add_drive(entry[0], from_start(std::string(entry.substr(2))));
    }
    // A table of semicolons alone adds no drive and is refused here as well. Past this point
    // roots_ has an entry, which the use of roots_.begin() below depends on.
    if (d.roots_.empty() || (d.roots_.size() == 1 && d.has_drive('Z')))
      throw DriveSettingFailure(table);
  }
  if (std::string v = env(kZdriveVar); !v.empty()) {
    d.add_drive('Z', from_start(v));
  } else if (!d.has_drive('Z') && !zdrive.empty()) {
    d.add_drive('Z', zdrive);
  }

  // The parent program's state, when there is one, names every drive's current directory: the
  // start directory is then not looked up name by name (a child program starts in a directory of
  // thousands of archives once per archive).
  std::string state = env(kStateVar);
  // The form accepted here must stay the same as in the loop that applies the state below. If this
  // one took more, a drive would miss the start directory lookup and get no directory from the
  // state either.
  std::set<char> named_by_state;
  for (std::string_view p : split(state, ';'))
    if (p.size() >= 3 && d.has_drive(p[0]) && p[1] == ':' && p[2] == '\\')
      named_by_state.insert(ascii_upper(p[0]));

  // The current drive and directory: the drive whose root holds the start directory.
  d.current_drive_ = d.has_drive('C') ? 'C' : d.roots_.begin()->first;
  if (!table.empty() && !start_dir.empty()) {
    std::optional<std::string> start_real = real_path(start_dir);
    size_t best = 0;
    for (const auto& [letter, root] : d.roots_) {
      std::optional<std::string> root_real = real_path(root);
      if (!start_real || !root_real || !inside(*root_real, *start_real)) continue;
      // best holds the length of the longest root so far plus one, so zero means none yet. For
      // start /home/me/x, root /home sets it to 6 and /home/me then raises it to 9 and takes over
      // as current drive; a root of equal length does not displace the earlier letter.
      if (root_real->size() + 1 <= best) continue;
      best = root_real->size() + 1;
      d.current_drive_ = letter;
      if (named_by_state.count(letter) != 0) continue;
      d.current_[letter] = dos_components_below(*root_real, *start_real);
    }
  }

  // The parent program's current drive and directories.
  if (!state.empty()) {
    auto parts = split(state, ';');
    // Index 0 is there even for odd input, because split returns at least one piece. Drives
    // missing from the table are ignored here and in the loop below.
    if (!parts[0].empty() && d.has_drive(parts[0][0])) d.current_drive_ = ascii_upper(parts[0][0]);
    for (size_t i = 1; i < parts.size(); ++i) {
      std::string_view p = parts[i];
      if (p.size() < 3 || !d.has_drive(p[0]) || p[1] != ':' || p[2] != '\\') continue;
      std::vector<std::string> comps;
      // "D:\" leaves nothing after the third character, so the list stays empty, which is the
      // root.
      for (std::string_view c : split(p.substr(3), '\\'))
        if (!c.empty()) comps.emplace_back(c);
      d.current_[ascii_upper(p[0])] = comps;
    }
  }
  return d;
}

// The state begins with the current drive because from_environment reads its first piece as that.
// With D: current and C: in TEMP it is "D;C:\TEMP;D:\", the drives following in letter order.
std::vector<std::string> Drives::to_environment() const {
  std::string table;
  std::string state(1, current_drive_);
  for (const auto& [letter, root] : roots_) {
    if (!table.empty()) table += ";";
    table.push_back(letter);
    table.push_back('=');
    table += root;
    state.push_back(';');
    state.push_back(letter);
    state.push_back(':');
    state += current_dir_text(letter);
  }
  std::string drives_entry = kDrivesVar;
  drives_entry.push_back('=');
  drives_entry += table;
  std::string state_entry = kStateVar;
  state_entry.push_back('=');
  state_entry += state;
  return {drives_entry, state_entry};
}

DosPath Drives::absolute(std::string_view dos_path) const {
  ParsedDosPath p = parse_dos_path(
      dos_path, current_drive_, [this](char drive) -> const auto& { return current_dir(drive); });
  // The drive has to be checked separately, since current_dir answers for an unknown letter as if
  // it stood at a root.
  if (!has_drive(p.path.drive) || p.above_root) fail(DosCondition::kPathNotFound);
  return p.path;
}

}  // namespace archex::platform
