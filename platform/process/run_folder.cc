#include "platform/process/run_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/host_fd.h"

namespace archex::platform {

namespace {

constexpr const char* kFolderPattern = "archex-run.XXXXXX";

// A folder of this user's that nobody else may enter or write to, not reached through a link.
bool private_folder(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Where the run's folder is made: the user's runtime folder (private, and gone at logout), else
// the temporary folder.
std::string parent_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && private_folder(runtime)) return runtime;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

// fd moved above the standard streams, so that no child takes it for one of them; the copy keeps
// close-on-exec as asked.
UniqueFd above_standard_streams(UniqueFd fd, bool close_on_exec) {
  if (fd.get() > STDERR_FILENO) return fd;
  return UniqueFd(fcntl(fd.get(), close_on_exec ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1));
}

// ---- Removal at a signal ----------------------------------------------------------------------
// A signal that ends the program takes the folder with it, as the program's own end does: the
// handler empties and removes it with calls a handler may make, then hands the signal on to the
// disposition it found (the terminal's, which gives the terminal back and ends the process).

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGABRT, SIGSEGV,  SIGBUS,
                                  SIGFPE,  SIGILL,  SIGPIPE, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGXCPU, SIGTRAP, SIGSYS,  SIGPROF, SIGVTALRM};
constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

char g_folder[4096];
volatile sig_atomic_t g_folder_fd = -1;
struct sigaction g_before[kSignalCount];

void remove_folder_now() {
  int fd = g_folder_fd;
  if (fd < 0) return;
  alignas(8) static char entries[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short length;
      std::memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) unlinkat(fd, name, 0);
      at += length;
    }
  }
  rmdir(g_folder);
}

void on_ending_signal(int sig) {
  remove_folder_now();
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kEndingSignals[i] == sig) sigaction(sig, &g_before[i], nullptr);
  }
  raise(sig);
}

void take_ending_signals() {
  struct sigaction mine {};
  mine.sa_handler = on_ending_signal;
  sigemptyset(&mine.sa_mask);
  mine.sa_flags = SA_NODEFER;
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (sigaction(kEndingSignals[i], nullptr, &g_before[i]) != 0) continue;
    // A signal that is ignored stays ignored.
    if (!(g_before[i].sa_flags & SA_SIGINFO) && g_before[i].sa_handler == SIG_IGN) continue;
    sigaction(kEndingSignals[i], &mine, nullptr);
  }
}

void give_back_ending_signals() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction now {};
    if (sigaction(kEndingSignals[i], nullptr, &now) == 0 && now.sa_handler == on_ending_signal)
      sigaction(kEndingSignals[i], &g_before[i], nullptr);
  }
}

}  // namespace

RunFolder::RunFolder() {
  std::string pattern = parent_folder() + "/" + kFolderPattern;
  if (mkdtemp(pattern.data()) == nullptr) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    rmdir(pattern.c_str());
    return;
  }
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  lifeline_write_ = above_standard_streams(std::move(write_end), true);
  lifeline_read_ = above_standard_streams(std::move(read_end), true);
  // The read end goes to every child; the write end stays with this process alone.
  if (!lifeline_read_ || !lifeline_write_ || fcntl(lifeline_read_.get(), F_SETFD, 0) != 0) {
    lifeline_read_.reset();
    lifeline_write_.reset();
    rmdir(pattern.c_str());
    return;
  }
  folder_ = pattern;
  // One run folder a process: the handlers know only one.
  if (g_folder_fd < 0 && folder_.size() < sizeof g_folder) {
    std::memcpy(g_folder, folder_.c_str(), folder_.size() + 1);
    g_folder_fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_folder_fd >= 0) {
      owns_handlers_ = true;
      take_ending_signals();
    }
  }
}

RunFolder::~RunFolder() {
  cut_lifeline();
  lifeline_read_.reset();
  if (owns_handlers_) {
    give_back_ending_signals();
    UniqueFd handlers_folder(g_folder_fd);  // closed once the handlers no longer see it
    g_folder_fd = -1;
  }
  // A process that served the run may be removing what it left at the same moment: a second try
  // finds the rest.
  for (int tries = 0; tries < 3 && !folder_.empty() && access(folder_.c_str(), F_OK) == 0;
       ++tries) {
    std::error_code ignored;  // what cannot be removed stays; the run is over either way
    std::filesystem::remove_all(folder_, ignored);
  }
}

void RunFolder::cut_lifeline() {
  lifeline_write_.reset();
}

std::vector<std::string> RunFolder::environment() const {
  if (!is_open()) return {};
  return {std::string(kRunFolderSetting) + "=" + folder_,
          std::string(kRunLifelineSetting) + "=" + std::to_string(lifeline_read_.get())};
}

std::optional<RunLink> run_link_from_environment() {
  const char* folder = std::getenv(kRunFolderSetting);
  const char* lifeline = std::getenv(kRunLifelineSetting);
  if (folder == nullptr || lifeline == nullptr || !private_folder(folder)) return std::nullopt;
  int fd = 0;
  for (const char* p = lifeline; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || fd > 100000) return std::nullopt;
    fd = fd * 10 + (*p - '0');
  }
  struct stat st;
  if (*lifeline == '\0' || fd <= STDERR_FILENO || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
    return std::nullopt;
  int mode = fcntl(fd, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) != O_RDONLY) return std::nullopt;
  return RunLink{folder, fd};
}

bool run_has_ended(const RunLink& link) {
  pollfd p{link.lifeline, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0 && (n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
}

}  // namespace archex::platform
