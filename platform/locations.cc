#include "platform/locations.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace archex::platform {
namespace {

bool is_directory(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string canonical(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(realpath(p.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : p;
}

}  // namespace

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string find_zdrive(const std::string& exe_path) {
  std::string::size_type slash = exe_path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : exe_path.substr(0, slash);
  if (dir.empty()) dir = "/";
  std::string beside = dir + "/zdrive";
  if (is_directory(beside)) return canonical(beside);
  std::string installed = dir + "/../share/archex/zdrive";
  if (is_directory(installed)) return canonical(installed);
  return {};
}

}  // namespace archex::platform
