/*
 * Implements descriptor ownership, opening by rule and whole-buffer writes on plain POSIX calls. A
 * new descriptor goes into a UniqueFd before the checks that may throw, so a failed check also
 * closes it.
 */
#include "platform/host_fd.h"

#include <sys/stat.h>
#include <unistd.h>

namespace archex::platform {

void UniqueFd::reset(int fd) noexcept {
  // Resetting to the descriptor already held must not close it, hence the second test.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

void UniqueFd::close() {
  // Released first, so that after a throw the destructor does not close the same number again.
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw_errno();
}

UniqueFd open_host_file(const std::string& path, int flags, const OpenRules& rules) {
  // Non-blocking for the open alone: a FIFO at the name would otherwise hold the open until a
  // writer (or a reader) comes.
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!rules.follow_links) flags |= O_NOFOLLOW;
  int opened;
  do {
    opened = ::openat(rules.dir_fd, path.c_str(), flags, rules.mode);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    if (rules.missing_ok && errno == ENOENT) return UniqueFd();
    throw_errno(rules.op);
  }
  UniqueFd fd(opened);
  if (rules.regular_only) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw_errno();
    if (!S_ISREG(st.st_mode)) throw NotRegularFile(st.st_mode);
  }
  int now = ::fcntl(fd.get(), F_GETFL);
  // Clears O_NONBLOCK alone; other status flags, such as O_APPEND, stay as opened.
  if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) throw_errno();
  return fd;
}

int try_write_all(int fd, const void* data, size_t size) noexcept {
  const char* p = static_cast<const char*>(data);
  // A size of 0 makes no system call and gives 0.
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

void write_all(int fd, const void* data, size_t size) {
  if (int err = try_write_all(fd, data, size); err != 0) throw_errno(err);
}

}  // namespace archex::platform
