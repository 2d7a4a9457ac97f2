// A result file of the run's own, for the summary a person sees on standard error after the run
// when ARCHEX_RESULT_FILE names none: the file lies in a new folder of TMPDIR (or /tmp), is named
// in the setting for the run and its outside programs, and is removed with its folder at the end.
#pragma once

#include <memory>
#include <string>

namespace archex::platform {

class PrivateResultFile {
 public:
  // Nothing when ARCHEX_RESULT_FILE is set already, or no folder can be made.
  static std::unique_ptr<PrivateResultFile> start();
  ~PrivateResultFile();
  PrivateResultFile(const PrivateResultFile&) = delete;
  PrivateResultFile& operator=(const PrivateResultFile&) = delete;

 private:
  PrivateResultFile() = default;
  std::string dir_;
  std::string path_;
};

}  // namespace archex::platform
