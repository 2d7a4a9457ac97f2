// run_command: one command line handed to the command interpreter, which runs it as a child
// program. The interpreter is the program named by the first environment entry that begins with
// "COMSPEC=", or \COMMAND.COM on the current drive; it gets the tail "/C " + the command line,
// the environment with the drive table and current directories, and the console.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/process/launcher.h"

namespace archex {

using Text = std::string;

// The longest command line the interpreter's tail can take after "/C ".
inline constexpr size_t kMaxCommandLength = 124;

// What has to happen around each child program; either may be empty.
struct ChildHooks {
  // Silences the tone player, hands the terminal and signals back, shows the cursor.
  std::function<void()> before_child;
  // Takes the terminal back and takes the cursor position the child left. Runs also when the
  // interpreter failed to start.
  std::function<void()> after_child;
};

// The program's DOS environment: the host environment as it is, with COMSPEC=Z:\COMMAND.COM
// added when no entry begins with "COMSPEC=", as a DOS system sets it when it boots.
std::vector<std::string> dos_environment(char** host_environ);

class CommandRunner {
 public:
  // drives and launcher must outlive the runner; environment is the DOS environment, owned here.
  CommandRunner(platform::Drives& drives, platform::Launcher& launcher,
                std::vector<std::string> environment, ChildHooks hooks);

  // Runs one command line through the interpreter and returns when it has ended, whatever the
  // child did. Raises 5 for a line over 124 bytes (nothing starts) or an interpreter that cannot
  // be started, 7 when there was too little memory to start it.
  void run_command(const Text& command);

  // The DOS environment, searched anew for COMSPEC at every call.
  std::vector<std::string>& environment() { return environment_; }

 private:
  // The host executable of the interpreter; throws DosFailure when there is none.
  std::string interpreter_host_path() const;

  platform::Drives& drives_;
  platform::Launcher& launcher_;
  std::vector<std::string> environment_;
  ChildHooks hooks_;
};

}  // namespace archex
