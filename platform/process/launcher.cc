#include "platform/process/launcher.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/conditions.h"
#include "platform/host_fd.h"
#include "platform/terminal/break_signal.h"

namespace archex::platform {

namespace {

// For the life of the object: SIGQUIT ignored, as system() does while it waits, so that Ctrl-\\ at
// the terminal reaches the child alone; SIGINT taken by the Break handler, which leaves the
// terminal's Ctrl-C to the child and counts a SIGINT sent from outside (break_signal.h). A signal
// ignored before stays ignored; the previous dispositions come back afterwards.
class InteractiveSignalsToChild {
 public:
  InteractiveSignalsToChild() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, nullptr, &old_int_);
    install_break_signal();
    sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  void waiting_for(pid_t child) { set_break_child(child); }
  ~InteractiveSignalsToChild() {
    set_break_child(0);
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  InteractiveSignalsToChild(const InteractiveSignalsToChild&) = delete;
  InteractiveSignalsToChild& operator=(const InteractiveSignalsToChild&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// Waits for the child to end. A Break sent from outside meanwhile interrupts the child and what
// it has started, as Ctrl-C at the terminal would; the caller sees the Break afterwards. breaks is
// the count of Breaks before the child started: one that comes while it starts counts too.
int wait_for_child(pid_t pid, uint64_t breaks) {
  UniqueFd owned(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  const int pidfd = owned.get();
  int status = 0;
  for (;;) {
    if (pidfd >= 0) {
      struct pollfd p[2] = {{pidfd, POLLIN, 0}, {break_wake_fd(), POLLIN, 0}};
      int n = poll(p, break_wake_fd() >= 0 ? 2 : 1, -1);
      if (n < 0 && errno != EINTR) throw_errno();
      if (p[1].revents & POLLIN) drain_break_wake();
      if (break_signals() != breaks) {
        breaks = break_signals();
        interrupt_process_tree(pid);
      }
      if (n <= 0 || !(p[0].revents & POLLIN)) continue;
    }
    pid_t got = waitpid(pid, &status, pidfd >= 0 ? WNOHANG : 0);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) throw_errno();
  }
  return status;
}

// The child being waited for, and the dispositions of the signals that end the program as they
// were before the wait; read by the handler below.
volatile sig_atomic_t g_waited_child = 0;
struct sigaction g_before_wait[2];
constexpr int kEndingSignals[2] = {SIGTERM, SIGHUP};
// How long the program lets a child it has passed an ending signal to take to end: long enough
// for a tool to stop, short enough that a child which ignores the signal cannot hold the end.
constexpr long kChildEndWaitMs = 2000;

// A signal that ends the program while it waits for a child is passed on to the child, so that
// the child does not run on after the program, writing to a terminal the shell has taken back.
// The program then waits a little for the child and ends through the disposition it had before.
void pass_on_ending_signal(int sig) {
  pid_t child = g_waited_child;
  if (child > 0) {
    kill(child, sig);
    for (long waited = 0; waited < kChildEndWaitMs; waited += 10) {
      if (waitpid(child, nullptr, WNOHANG) != 0) break;
      struct timespec tick {
        0, 10 * 1000 * 1000
      };
      nanosleep(&tick, nullptr);
    }
  }
  for (size_t i = 0; i < 2; ++i) {
    if (kEndingSignals[i] == sig) sigaction(sig, &g_before_wait[i], nullptr);
  }
  raise(sig);
}

// The handler above in force for the life of the object; the previous dispositions come back
// afterwards. A signal the program ignores stays ignored. The signals are held back from the start
// until the child's pid is known, so that one arriving while the child starts is passed on too.
class PassOnEndingSignals {
 public:
  PassOnEndingSignals() {
    sigemptyset(&held_);
    for (int sig : kEndingSignals) sigaddset(&held_, sig);
    sigprocmask(SIG_BLOCK, &held_, &mask_before_);
    for (size_t i = 0; i < 2; ++i) {
      sigaction(kEndingSignals[i], nullptr, &g_before_wait[i]);
      if (g_before_wait[i].sa_handler == SIG_IGN) continue;
      struct sigaction pass {};
      pass.sa_handler = pass_on_ending_signal;
      sigemptyset(&pass.sa_mask);
      pass.sa_flags = SA_NODEFER | SA_RESETHAND;
      sigaction(kEndingSignals[i], &pass, nullptr);
    }
  }
  void waiting_for(pid_t child) {
    g_waited_child = child;
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
  }
  ~PassOnEndingSignals() {
    sigprocmask(SIG_BLOCK, &held_, nullptr);
    g_waited_child = 0;
    for (size_t i = 0; i < 2; ++i) sigaction(kEndingSignals[i], &g_before_wait[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
  }
  PassOnEndingSignals(const PassOnEndingSignals&) = delete;
  PassOnEndingSignals& operator=(const PassOnEndingSignals&) = delete;

 private:
  sigset_t held_;
  sigset_t mask_before_;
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

// The signals a child starts with at their default action, whatever the caller set up for itself.
constexpr int kChildDefaultSignals[] = {SIGINT, SIGQUIT, SIGPIPE};

// The program's argument vector (its path, then the tail as one argument when there is one) and
// its environment, as the exec calls take them; valid while the strings they point into live.
struct ExecVectors {
  ExecVectors(const std::string& host_program, const std::string& tail,
              const std::vector<std::string>& environment) {
    argv.push_back(const_cast<char*>(host_program.c_str()));
    if (!tail.empty()) argv.push_back(const_cast<char*>(tail.c_str()));
    argv.push_back(nullptr);
    envp.reserve(environment.size() + 1);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  std::vector<char*> argv;
  std::vector<char*> envp;
};

std::string_view entry_name(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq + 1);
}

}  // namespace

int PosixLauncher::run(const std::string& host_program, const std::string& tail,
                       const std::vector<std::string>& environment, const std::string& host_dir) {
  ExecVectors exec(host_program, tail, environment);

  SpawnSetup setup;
  // The child starts with the default SIGINT and SIGQUIT and an empty signal mask, whatever the
  // caller has set up for itself.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kChildDefaultSignals) sigaddset(&defaults, sig);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (int err = posix_spawn_file_actions_addchdir_np(&setup.actions, host_dir.c_str()); err != 0) {
    throw_errno(err);
  }

  InteractiveSignalsToChild interactive;
  PassOnEndingSignals passing;
  pid_t pid = 0;
  const uint64_t breaks = break_signals();
  int err = posix_spawn(&pid, host_program.c_str(), &setup.actions, &setup.attr, exec.argv.data(),
                        exec.envp.data());
  if (err != 0) throw DosFailure(condition_from_errno(err), err);
  interactive.waiting_for(pid);
  passing.waiting_for(pid);
  return wait_for_child(pid, breaks);
}

void replace_process(const std::string& host_program, const std::string& tail,
                     const std::vector<std::string>& environment, const std::string& host_dir) {
  ExecVectors exec(host_program, tail, environment);
  if (::chdir(host_dir.c_str()) != 0) throw_errno(HostOp::kLookupDir);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig : kChildDefaultSignals) sigaction(sig, &defaults, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(host_program.c_str(), exec.argv.data(), exec.envp.data());
  int err = errno;
  throw DosFailure(condition_from_errno(err), err);
}

int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 0;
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
