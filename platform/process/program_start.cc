#include "platform/process/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/conditions.h"
#include "platform/host_fd.h"

namespace archex::platform {

std::string join_arguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::string working_directory() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) throw_errno();
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

void ignore_file_size_signal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, as the ones below it are open by now.
    UniqueFd opened(::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
    if (opened.get() == fd) {
      opened.release();  // the stream itself now
    } else if (opened) {
      ::dup2(opened.get(), fd);
    }
  }
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void write_to_stderr(std::string_view bytes) {
  try_write_all(STDERR_FILENO, bytes);
}

void write_to_stdout(std::string_view bytes) {
  try_write_all(STDOUT_FILENO, bytes);
}

}  // namespace archex::platform
