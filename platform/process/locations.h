// Where the program's own installed pieces are: its executable and the folder of drive Z: (the
// stand-in outside programs and the signature database).
#pragma once

#include <string>

namespace archex::platform {

// The host path of the running executable (/proc/self/exe), or empty when it cannot be read.
std::string executable_path();

// The folder that holds the running executable ("/" for one in the root), or empty when
// executable_path is.
std::string executable_folder();

// The folder of drive Z: for an executable: "zdrive" beside it (the build tree, where the
// executables sit in the build root), else the installed drive Z: from its bin folder
// (kZdriveFromBinDir: ../lib/archex/zdrive). Empty when neither exists. The setting
// ARCHEX_ZDRIVE, which overrides both, is applied by Drives::from_environment.
std::string find_zdrive(const std::string& exe_path);

}  // namespace archex::platform
