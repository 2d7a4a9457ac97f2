#include "platform/drives/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace archex::platform {

DriveLock::DriveLock(const std::string& host_root)
    : fd_(::open(host_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_) return;  // no root to guard: the run's own steps say what is wrong with it
  int r;
  do {
    r = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    state_ = State::kHeld;
    return;
  }
  state_ = errno == EWOULDBLOCK ? State::kBusy : State::kUnavailable;
  fd_.reset();
}

}  // namespace archex::platform
