#include "platform/drives/drives.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/drives/dos_names.h"
#include "platform/drives/host_dirs.h"

namespace archex::platform {
namespace {

[[noreturn]] void fail(DosCondition c) {
  throw DosFailure(c);
}

// A found directory entry: its host name and its DOS name.
struct Match {
  std::string host_name;
  std::string dos_name;
};

// Finds one typed component (DOS text, in the code page) in a host directory: the exact host name
// (its host spelling), then the upper-case 8.3 name, then any DOS name (upper-case form or alias).
// Hidden names are never found. With an index of the directory, that is looked in instead.
std::optional<Match> find_entry(const std::string& dir, const std::string& component,
                                const NameIndexes::Names* index) {
  if (component.empty() || is_hidden_name(component)) return std::nullopt;
  std::string host = host_spelling(component);
  std::optional<std::string> key = dos_form(component);
  if (index != nullptr) {
    if (auto it = index->dos_of_host.find(host); it != index->dos_of_host.end())
      return Match{host, it->second};
    if (!key) return std::nullopt;
    if (auto it = index->host_of_dos.find(*key); it != index->host_of_dos.end())
      return Match{it->second, *key};
    return std::nullopt;
  }
  struct stat st;
  if (lstat(join_host_path(dir, host).c_str(), &st) == 0) {
    // An upper-case 8.3 name always owns its DOS name; any other needs the names around it.
    if (fits_8_3(component) && ascii_upper(component) == component) return Match{host, component};
    std::vector<std::string> names = read_names(dir);
    std::vector<std::string> dos = assign_dos_names(names);
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == host) return Match{names[i], dos[i]};
  } else if (errno != ENOENT) {
    throw_errno(HostOp::kLookupDir);
  }
  if (!key) return std::nullopt;
  if (*key != component) {
    std::string key_host = host_spelling(*key);
    if (lstat(join_host_path(dir, key_host).c_str(), &st) == 0) return Match{key_host, *key};
  }
  // The lookup of a new name in a directory without an index: one reading of it, and aliases
  // worked out only for the names that could hold this one.
  std::optional<std::string> found = find_dos_name(read_names(dir, false), *key);
  if (!found) return std::nullopt;
  return Match{*found, *key};
}

}  // namespace

std::vector<DosEntry> Drives::list(const std::string& host_dir) const {
  std::vector<std::string> names = read_names(host_dir);
  std::vector<std::string> dos = assign_dos_names(names);
  std::vector<DosEntry> out;
  out.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    DosEntry e;
    e.host_name = names[i];
    e.dos_name = dos[i];
    e.hidden = is_hidden_name(names[i]);
    std::string path = join_host_path(host_dir, names[i]);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) lstat(path.c_str(), &st);
    e.is_dir = S_ISDIR(st.st_mode);
    e.is_file = S_ISREG(st.st_mode);
    e.read_only = (st.st_mode & S_IWUSR) == 0;
    e.size = static_cast<uint64_t>(st.st_size);
    e.modified = st.st_mtime;
    out.push_back(std::move(e));
  }
  return out;
}

HostLocation Drives::locate(const DosPath& path) const {
  const std::string& root = host_root(path.drive);
  std::optional<std::string> root_real = real_path(root);
  if (!root_real) fail(DosCondition::kPathNotFound);

  HostLocation loc;
  loc.host_path = root;
  loc.parent_host = root;
  loc.exists = true;
  loc.is_dir = true;
  std::string dir = root;
  for (size_t i = 0; i < path.components.size(); ++i) {
    const std::string& comp = path.components[i];
    bool last = i + 1 == path.components.size();
    std::optional<Match> m = find_entry(dir, comp, indexes_.fresh(dir));
    if (!m) {
      if (!last) fail(DosCondition::kPathNotFound);
      std::optional<std::string> parent_real = real_path(dir);
      if (!parent_real || !inside(*root_real, *parent_real)) fail(DosCondition::kPathNotFound);
      loc.parent_host = dir;
      loc.leaf = comp;
      loc.create_name = dos_form(comp).value_or("");
      loc.host_path = join_host_path(
          dir, host_spelling(loc.create_name.empty() ? ascii_upper(comp) : loc.create_name));
      loc.exists = false;
      loc.is_dir = false;
      loc.dos_components.push_back(loc.create_name.empty() ? ascii_upper(comp) : loc.create_name);
      return loc;
    }
    std::string host = join_host_path(dir, m->host_name);
    struct stat st;
    if (stat(host.c_str(), &st) != 0) fail(DosCondition::kPathNotFound);  // a dangling link
    if (!last && !S_ISDIR(st.st_mode)) fail(DosCondition::kPathNotFound);
    loc.parent_host = dir;
    loc.leaf = comp;
    loc.host_path = host;
    loc.is_dir = S_ISDIR(st.st_mode);
    loc.dos_components.push_back(m->dos_name);
    dir = host;
  }
  if (root == loc.host_path) {
    struct stat st;
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(DosCondition::kPathNotFound);
    loc.leaf.clear();
  }
  std::optional<std::string> real = real_path(loc.host_path);
  if (!real || !inside(*root_real, *real)) fail(DosCondition::kPathNotFound);
  return loc;
}

bool Drives::inside_root(char letter, const std::string& host_path) const {
  auto it = roots_.find(ascii_upper(letter));
  if (it == roots_.end()) return false;
  std::optional<std::string> root_real = real_path(it->second);
  std::optional<std::string> real = real_path(host_path);
  return root_real && real && inside(*root_real, *real);
}

}  // namespace archex::platform
