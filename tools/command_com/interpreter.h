// The command interpreter: runs command lines with their redirections, the built-ins DIR, CD,
// EXIT and the drive change (D:), and external programs found on drive Z: (or where the command
// word names them), started with their tail, the environment and the drive state passed on.
// Messages such as "Bad command or file name" go to the console (the standard output the
// interpreter was started with), never into a redirected listing. What goes to the console is
// written in the locale's encoding; what a redirection sends to a file stays DOS text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/host_fd.h"
#include "platform/process/launcher.h"
#include "tools/command_com/dir_listing.h"

namespace archex::command_com {

// The host file of an external program named by a command word: NAME.COM, then NAME.EXE (or the
// name as given when it ends in .COM or .EXE). A bare name is looked for in the root of Z: only:
// the current directory often holds files just unpacked from an archive, and none of them may
// stand in for PKUNZIP or SCAN. A word with a drive or a backslash (.\TOOL, C:\BIN\TOOL) is looked
// for only where it names.
std::optional<std::string> find_program(const platform::Drives& drives, std::string_view name);

class Interpreter {
 public:
  // environment is what children receive (the drive state is put in anew for each child).
  Interpreter(platform::Drives& drives, platform::Launcher& launcher,
              std::vector<std::string> environment, DirSources dir_sources);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Runs one command line and returns when it is done; failures are reported on the console.
  void execute(std::string_view line);

  // The command line of /C, the last thing the interpreter does: an external program with no
  // redirection takes over this process (as a shell runs a simple command), so that no second
  // process is made and waited for, its exit code reaches the caller, and Ctrl-C and every other
  // signal reach it directly. It gets what execute would give it: its tail, the environment
  // with the drive state, its directory. Returns when the line is done otherwise.
  void execute_last(std::string_view line);

  // The exit code for the caller: that of the program the last command line ran (128 + the
  // signal number for one a signal ended), 0 when it ran none.
  int exit_code() const { return exit_code_; }

  // The plain prompt loop on a descriptor: a banner, then one command per line until EXIT or the
  // end of input.
  void interactive(int input_fd);

 private:
  void run_line(std::string_view line, bool last);
  // output_to_file: standard output is a file this command line redirected it to.
  void run_builtin_or_program(const std::string& name, const std::string& tail, bool replace,
                              bool output_to_file);
  void change_directory(std::string_view tail);
  void console(std::string_view text);
  std::string prompt() const;

  platform::Drives& drives_;
  platform::Launcher& launcher_;
  std::vector<std::string> environment_;
  DirSources dir_sources_;
  platform::UniqueFd console_fd_;  // the standard output the interpreter started with
  bool exit_ = false;
  int exit_code_ = 0;
};

}  // namespace archex::command_com
