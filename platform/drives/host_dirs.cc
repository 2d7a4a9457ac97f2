/*
 * Thin wrappers over the C library that differ in how they report failure: real_path returns
 * nothing, read_names throws through throw_errno, and creation_refusal hands back the errno for
 * its caller to judge.
 */
#include "platform/drives/host_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/conditions.h"

namespace archex::platform {

std::string join_host_path(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

std::optional<std::string> real_path(const std::string& p) {
  // realpath allocates the result when given no buffer, so it has to be released with free.
  std::unique_ptr<char, decltype(&std::free)> r(realpath(p.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

bool inside(const std::string& root_real, const std::string& real) {
  if (real == root_real) return true;
  if (root_real == "/") return true;
  // The slash test keeps /a/c2 from counting as inside /a/c.
  return real.size() > root_real.size() && real.compare(0, root_real.size(), root_real) == 0 &&
         real[root_real.size()] == '/';
}

std::vector<std::string> read_names(const std::string& host_dir, bool sorted) {
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir(host_dir.c_str()));
  if (!dir) throw_errno(HostOp::kLookupDir);
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent* e = readdir(dir.get())) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  if (errno != 0) throw_errno();
  if (sorted) std::sort(names.begin(), names.end());
  return names;
}

int creation_refusal(const std::string& host_dir) {
  if (::faccessat(AT_FDCWD, host_dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
  return errno;
}

}  // namespace archex::platform
