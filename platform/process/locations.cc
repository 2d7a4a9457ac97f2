#include "platform/process/locations.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drives/host_dirs.h"
#include "platform/process/install_layout.h"

namespace archex::platform {
namespace {

bool is_directory(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of a path: "" for one in the root (so that folder + "/name" is right), "."
// for a bare name. Plain string work: the outside programs find their folder at every start, and
// std::filesystem would bring the locale machinery into them.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string executable_folder() {
  std::string exe = executable_path();
  if (exe.empty()) return {};
  std::string folder = folder_of(exe);
  return folder.empty() ? "/" : folder;
}

std::string find_zdrive(const std::string& exe_path) {
  std::string dir = folder_of(exe_path);
  for (const std::string& p : {dir + "/zdrive", dir + "/" + std::string(kZdriveFromBinDir)})
    if (is_directory(p)) return real_path(p).value_or(p);
  return {};
}

}  // namespace archex::platform
