#include "platform/launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>

#include "platform/conditions.h"

namespace archex::platform {

namespace {

// SIGINT and SIGQUIT ignored for the life of the object, as system() does while it waits; the
// previous dispositions come back afterwards.
class IgnoreInteractiveSignals {
 public:
  IgnoreInteractiveSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~IgnoreInteractiveSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  IgnoreInteractiveSignals(const IgnoreInteractiveSignals&) = delete;
  IgnoreInteractiveSignals& operator=(const IgnoreInteractiveSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    if (int err = posix_spawnattr_init(&attr); err != 0) throw_errno(err);
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
      posix_spawnattr_destroy(&attr);
      throw_errno(err);
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string_view entry_name(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq + 1);
}

}  // namespace

int PosixLauncher::run(const std::string& host_program, const std::string& tail,
                       const std::vector<std::string>& environment, const std::string& host_dir) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(host_program.c_str()));
  if (!tail.empty()) argv.push_back(const_cast<char*>(tail.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  SpawnSetup setup;
  // The child starts with the default SIGINT and SIGQUIT and an empty signal mask, whatever the
  // caller has set up for itself.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (int err = posix_spawn_file_actions_addchdir_np(&setup.actions, host_dir.c_str()); err != 0) {
    throw_errno(err);
  }

  IgnoreInteractiveSignals ignoring;
  pid_t pid = 0;
  int err = posix_spawn(&pid, host_program.c_str(), &setup.actions, &setup.attr, argv.data(),
                        envp.data());
  if (err != 0) throw DosFailure(condition_from_errno(err), err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno();
  }
  return status;
}

std::vector<std::string> with_entries(std::vector<std::string> environment,
                                      const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    auto name = entry_name(entry);
    std::erase_if(environment, [&](const std::string& e) { return entry_name(e) == name; });
    environment.push_back(entry);
  }
  return environment;
}

}  // namespace archex::platform
