#include "platform/terminal/break_signal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace archex::platform {
namespace {

volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_child = 0;
int g_wake[2] = {-1, -1};

void on_sigint(int, siginfo_t* info, void*) {
  int saved_errno = errno;
  // The kernel sends the terminal's signal keys (SI_KERNEL) to the whole foreground group.
  bool from_terminal = info && info->si_code == SI_KERNEL;
  if (!(g_child > 0 && from_terminal)) {
    g_count = g_count + 1;
    if (g_wake[1] >= 0) {
      ssize_t ignored = write(g_wake[1], "i", 1);
      (void)ignored;
    }
  }
  errno = saved_errno;
}

// The parent of a process, from /proc; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The name in parentheses may hold anything: the fields after its last ')' are fixed.
  const char* close = std::strrchr(buf, ')');
  if (!close) return 0;
  char state = 0;
  int ppid = 0;
  if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

}  // namespace

void install_break_signal() {
  struct sigaction old {};
  sigaction(SIGINT, nullptr, &old);
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;  // nohup, a background job
  static bool piped = false;
  if (!piped) {
    piped = true;
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  }
  struct sigaction sa {};
  sa.sa_sigaction = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(SIGINT, &sa, nullptr);
}

uint64_t break_signals() {
  return static_cast<uint64_t>(g_count);
}

int break_wake_fd() {
  return g_wake[0];
}

void drain_break_wake() {
  char buf[64];
  if (g_wake[0] < 0) return;
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

void set_break_child(pid_t child) {
  g_child = child;
}

void interrupt_process_tree(pid_t child) {
  std::vector<pid_t> tree{child};
  // Processes come and go while /proc is read: a few passes catch what the first one missed.
  for (int pass = 0; pass < 2; ++pass) {
    DIR* proc = opendir("/proc");
    if (!proc) break;
    while (struct dirent* e = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      pid_t p = static_cast<pid_t>(pid);
      bool known = false;
      for (pid_t t : tree) known = known || t == p;
      if (known) continue;
      pid_t parent = parent_of(p);
      for (size_t i = 0; i < tree.size(); ++i) {
        if (tree[i] == parent) {
          tree.push_back(p);
          break;
        }
      }
    }
    closedir(proc);
  }
  for (pid_t p : tree) kill(p, SIGINT);
}

}  // namespace archex::platform
