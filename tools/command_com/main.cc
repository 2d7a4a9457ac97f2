// COMMAND.COM, the command interpreter on drive Z:. With /C it runs one command line and ends with
// the exit code of the program it ran (a simple command line hands the process over to the
// program); without it, it shows a banner and a prompt for a person to look around. It starts
// once or twice per archive: nothing is set up at its start that a command line does not need.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/conditions.h"
#include "platform/drives/drives.h"
#include "platform/host_fd.h"
#include "platform/process/launcher.h"
#include "platform/process/locations.h"
#include "platform/process/program_start.h"
#include "tools/command_com/interpreter.h"
#include "tools/tool_base/tool_usage.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace archex;
  if (tools::answer_help_or_version(
          argc, argv, "COMMAND.COM",
          "COMMAND.COM [/C command]\n"
          "The command interpreter of ARCHEX's drive Z:. /C runs one command line: DIR,\n"
          "CD, programs on drive Z: or named with a path, with >, >> and < redirection.\n"
          "Without /C it offers a prompt to look around the DOS drives (DIR, CD, D:,\n"
          "EXIT). See archex(1).\n"))
    return 0;
  // The tail comes as one argument from a parent program; a shell may split it into several.
  std::string tail = platform::join_arguments(argc, argv);
  // A tail handed over as DOS keeps it may still end in its carriage return.
  if (!tail.empty() && tail.back() == '\r') tail.pop_back();
  try {
    platform::Drives drives = platform::Drives::from_environment(platform::working_directory(),
                                                                 platform::executable_folder());
    platform::PosixLauncher launcher;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    command_com::Interpreter interpreter(drives, launcher, std::move(env),
                                         command_com::system_dir_sources());
    size_t start = tail.find_first_not_of(" \t");
    std::string_view rest = start == std::string::npos ? "" : std::string_view(tail).substr(start);
    if (rest.size() >= 2 && rest[0] == '/' && (rest[1] == 'C' || rest[1] == 'c')) {
      interpreter.execute_last(rest.substr(2));
      return interpreter.exit_code();
    }
    interpreter.interactive(STDIN_FILENO);
  } catch (const platform::DosFailure& f) {
    std::string message = "COMMAND.COM: " + std::string(f.what()) + "\r\n";
    platform::try_write_all(STDOUT_FILENO, message);  // nowhere else to say it
    return 1;
  }
  return 0;
}
