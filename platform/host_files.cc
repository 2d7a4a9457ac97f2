#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/conditions.h"
#include "platform/host_fd.h"

namespace archex::platform {
namespace {

[[noreturn]] void fail(DosCondition c) {
  throw DosFailure(c);
}

// Takes the shared advisory lock of an open handle and hands the handle over, or gives it up
// with kSharing.
HostFiles::Handle lock_shared(UniqueFd fd) {
  if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return fd.release();
  if (errno == EWOULDBLOCK) fail(DosCondition::kSharing);
  throw_errno();
}

FileId id_of(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

HostFiles::Handle PosixHostFiles::open_read(const std::string& host_path) {
  UniqueFd fd(open_retrying(host_path.c_str(), O_RDONLY | O_NOCTTY));
  if (!fd) throw_errno();
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) fail(DosCondition::kAccessDenied);
  return lock_shared(std::move(fd));
}

HostFiles::Handle PosixHostFiles::open_read_write(const std::string& host_path) {
  UniqueFd fd(open_retrying(host_path.c_str(), O_RDWR | O_NOCTTY));
  if (!fd) throw_errno();
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0)
    fail(DosCondition::kAccessDenied);
  return lock_shared(std::move(fd));
}

HostFiles::Handle PosixHostFiles::create(const std::string& host_path) {
  UniqueFd fd(open_retrying(host_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, 0666));
  if (!fd) throw_errno(HostOp::kCreateEntry);
  return lock_shared(std::move(fd));
}

size_t PosixHostFiles::read(Handle h, char* buf, size_t n) {
  largest_read_ = std::max(largest_read_, n);
  for (;;) {
    ++read_calls_;
    ssize_t r = ::read(h, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) throw_errno();
  }
}

void PosixHostFiles::seek(Handle h, int64_t offset) {
  if (lseek(h, static_cast<off_t>(offset), SEEK_SET) < 0) throw_errno();
}

void PosixHostFiles::write_at(Handle h, const char* buf, size_t n, int64_t offset) {
  while (n > 0) {
    ++write_calls_;
    ssize_t w = ::pwrite(h, buf, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (w == 0) fail(DosCondition::kDiskFull);
    buf += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
}

int64_t PosixHostFiles::size(Handle h) {
  struct stat st;
  if (fstat(h, &st) != 0) throw_errno();
  return static_cast<int64_t>(st.st_size);
}

FileId PosixHostFiles::id(Handle h) {
  struct stat st;
  if (fstat(h, &st) != 0) throw_errno();
  return id_of(st);
}

FileId PosixHostFiles::id(const std::string& host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) throw_errno();
  return id_of(st);
}

void PosixHostFiles::close(Handle h) {
  UniqueFd(h).close();
}

void PosixHostFiles::remove(const std::string& host_path) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) throw_errno();
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) fail(DosCondition::kAccessDenied);
  if ((st.st_mode & S_IWUSR) == 0) fail(DosCondition::kAccessDenied);
  // Another program's lock: an exclusive lock cannot be had while anyone holds one.
  if (UniqueFd fd(open_retrying(host_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK)); fd) {
    bool held = flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    fd.reset();
    if (held) fail(DosCondition::kSharing);
  }
  if (unlink(host_path.c_str()) != 0) throw_errno();
}

PosixHostFiles& posix_host_files() {
  static PosixHostFiles instance;
  return instance;
}

}  // namespace archex::platform
