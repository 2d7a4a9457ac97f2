// Host descriptors: the one owner of an open descriptor, the one way a host file named from outside
// is opened (a regular file only, never through a link, never waiting on a FIFO), and the one
// loop that writes a buffer whole. Failures are DosFailure through the one errno table.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/conditions.h"

namespace archex::platform {

// An open descriptor, closed when the owner goes. Move-only. A close that must not go unheard
// (after writing, where a failed close may be a lost write) is made with close().
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (an error is not heard) and holds fd instead.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor now; a failed close raises DosFailure. The descriptor is gone either
  // way, and an interrupted close counts as done (the host has released it).
  void close();

 private:
  int fd_ = -1;
};

// What stood at a name where only a regular file may be opened: a directory, a FIFO, a device or
// a socket. Access denied, with the kind of file for the messages that name it.
class NotRegularFile : public DosFailure {
 public:
  explicit NotRegularFile(mode_t mode)
      : DosFailure(DosCondition::kAccessDenied, EACCES), mode_(mode) {}
  mode_t mode() const { return mode_; }

 private:
  mode_t mode_;
};

// How open_host_file treats the name.
struct OpenRules {
  int dir_fd = AT_FDCWD;      // the folder a relative name is taken in
  mode_t mode = 0644;         // of a file that O_CREAT makes (less the umask)
  HostOp op = HostOp::kAny;   // what a refused open means in DOS terms
  bool missing_ok = false;    // a name that does not exist gives an empty UniqueFd, not a failure
  bool follow_links = false;  // a name the user gave on purpose (a setting) may be a link
  bool regular_only = true;   // anything but a regular file raises NotRegularFile
};

// Opens a host file with flags (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...). The open never
// waits for a FIFO's other end and never makes a terminal the controlling one; the descriptor is
// closed on exec and blocks as usual once open. A link at the name is refused (ELOOP) unless the
// rules follow links. A refused open raises DosFailure (rules.op), as does a failed look at what
// was opened; then NotRegularFile where it must be a regular file and is not.
UniqueFd open_host_file(const std::string& path, int flags, const OpenRules& rules = {});

// Writes every byte, across short writes and interrupted calls; a failed write raises DosFailure.
void write_all(int fd, const void* data, size_t size);
inline void write_all(int fd, std::string_view bytes) {
  write_all(fd, bytes.data(), bytes.size());
}

// The same loop for the writers that must not raise: 0 when every byte went, else the errno of
// the write that failed (EIO for one that took nothing). Async-signal-safe: a signal handler may
// call it.
int try_write_all(int fd, const void* data, size_t size) noexcept;
inline int try_write_all(int fd, std::string_view bytes) noexcept {
  return try_write_all(fd, bytes.data(), bytes.size());
}

}  // namespace archex::platform
