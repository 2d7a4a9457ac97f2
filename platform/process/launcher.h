// Starting a child program: a host executable stands in for a DOS program. It receives the DOS
// command tail (without its carriage return) as its one argument, the environment it is given and
// a host working directory, and the caller waits for it to end. While the child runs, Ctrl-C and
// Ctrl-\ at the terminal reach the child alone; a SIGINT sent to the caller from outside is passed
// on to the child and the programs below it, and stays counted as a Break (break_signal.h).
#pragma once

#include <string>
#include <vector>

namespace archex::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Runs host_program with argv {host_program, tail} (just {host_program} when tail is empty),
  // exactly the given environment ("NAME=value" entries) and working directory host_dir, and
  // waits for it. Gives the raw wait status. A start failure throws DosFailure (kNoMemory when
  // the system had too little memory, otherwise the condition of its errno).
  virtual int run(const std::string& host_program, const std::string& tail,
                  const std::vector<std::string>& environment, const std::string& host_dir) = 0;
};

class PosixLauncher final : public Launcher {
 public:
  int run(const std::string& host_program, const std::string& tail,
          const std::vector<std::string>& environment, const std::string& host_dir) override;
};

// Runs host_program in place of this process, as PosixLauncher::run starts a child: argv
// {host_program, tail}, exactly the given environment, working directory host_dir, SIGINT, SIGQUIT
// and SIGPIPE at their defaults and no signal held back. Returns only by throwing DosFailure when
// the program cannot be started (the working directory may then be host_dir already).
[[noreturn]] void replace_process(const std::string& host_program, const std::string& tail,
                                  const std::vector<std::string>& environment,
                                  const std::string& host_dir);

// The exit code a shell gives for a wait status: the program's own, or 128 + the number of the
// signal that ended it.
int exit_code_of(int wait_status);

// The environment with each of entries put in: an entry replaces every entry of the same name,
// and is added at the end.
std::vector<std::string> with_entries(std::vector<std::string> environment,
                                      const std::vector<std::string>& entries);

}  // namespace archex::platform
