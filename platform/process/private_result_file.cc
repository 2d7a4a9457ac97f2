#include "platform/process/private_result_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

namespace archex::platform {

std::unique_ptr<PrivateResultFile> PrivateResultFile::start() {
  const char* set = std::getenv("ARCHEX_RESULT_FILE");
  if (set != nullptr && *set != '\0') return nullptr;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/archex-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return nullptr;
  std::unique_ptr<PrivateResultFile> f(new PrivateResultFile());
  f->dir_ = dir;
  f->path_ = dir + "/results.jsonl";
  if (::setenv("ARCHEX_RESULT_FILE", f->path_.c_str(), 1) != 0) return nullptr;
  return f;
}

PrivateResultFile::~PrivateResultFile() {
  ::unsetenv("ARCHEX_RESULT_FILE");
  ::unlink(path_.c_str());
  ::rmdir(dir_.c_str());
}

}  // namespace archex::platform
