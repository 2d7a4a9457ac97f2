#include "platform/host_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/conditions.h"
#include "platform/host_fd.h"

extern char** environ;

namespace archex::platform {
namespace {

// Writes every byte; gives 0 or the errno of the failed write. SIGPIPE is blocked meanwhile and a
// pending one taken away, so a reader that has gone away fails the write with EPIPE instead of
// ending the program.
int write_fully(int fd, std::string_view bytes) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  int err = try_write_all(fd, bytes);
  if (err == EPIPE) {
    struct timespec zero {
      0, 0
    };
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

}  // namespace

HostStreams::HostStreams() : HostStreams(0, 1, std::getenv("ARCHEX_PRINTER")) {}

HostStreams::HostStreams(int in_fd, int out_fd, const char* printer_setting)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      stdin_console_(isatty(in_fd) == 1),
      stdout_console_(isatty(out_fd) == 1),
      printer_setting_(printer_setting ? printer_setting : ""),
      has_printer_setting_(printer_setting != nullptr && *printer_setting != '\0') {}

HostStreams::~HostStreams() {
  close_printer();
}

void HostStreams::write_stdout(std::string_view bytes) {
  // The system's character output reports nothing; what cannot be written is lost.
  write_fully(out_fd_, bytes);
}

int HostStreams::read_stdin_byte() {
  while (in_pos_ >= in_len_) {
    if (in_done_) return -1;
    ssize_t n = ::read(in_fd_, in_buf_, sizeof in_buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      in_done_ = true;
      return -1;
    }
    in_len_ = static_cast<size_t>(n);
    in_pos_ = 0;
  }
  return static_cast<unsigned char>(in_buf_[in_pos_++]);
}

bool HostStreams::wait_stdin(std::chrono::nanoseconds timeout) {
  if (in_pos_ < in_len_ || in_done_) return true;
  struct pollfd p {
    in_fd_, POLLIN, 0
  };
  auto ns = std::max<int64_t>(timeout.count(), 0);
  struct timespec ts {
    static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)
  };
  int n = ppoll(&p, 1, &ts, nullptr);
  // An error or hang-up is for the read to find out.
  return n > 0;
}

// ---- The printer -------------------------------------------------------------------------------

void HostStreams::open_printer() {
  if (!has_printer_setting_) throw DosFailure(DosCondition::kNotReady);
  if (printer_setting_[0] != '|') {
    printer_fd_.reset(
        ::open(printer_setting_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!printer_fd_) throw_errno();
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw_errno();
  UniqueFd reading(fds[0]), writing(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, reading.get(), 0);
  std::string command = printer_setting_.substr(1);
  char sh[] = "/bin/sh", c[] = "-c";
  char* argv[] = {sh, c, command.data(), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  reading.reset();
  if (err != 0) throw_errno(err);
  printer_fd_ = std::move(writing);
  printer_pid_ = pid;
}

void HostStreams::write_printer(std::string_view bytes) {
  if (!printer_fd_) open_printer();
  if (int err = write_fully(printer_fd_.get(), bytes)) throw_errno(err);
}

void HostStreams::close_printer() {
  printer_fd_.reset();
  if (printer_pid_ > 0) {
    int status;
    while (waitpid(printer_pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  printer_pid_ = -1;
}

}  // namespace archex::platform
