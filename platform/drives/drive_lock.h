// One run at a time on a drive. Every run writes its listing file in the root of its current
// drive and deletes it at the end, so two runs on one drive would read and delete each other's
// listing. A run holds an exclusive flock(2) on the drive's root directory itself from start-up
// to its end: nothing is written on the drive for it, and the lock goes with the process however
// it ends. Outside programs do not inherit it.
#pragma once

#include <string>

#include "platform/host_fd.h"

namespace archex::platform {

class DriveLock {
 public:
  enum class State {
    kHeld,         // this run has the drive
    kBusy,         // another run holds it
    kUnavailable,  // the root cannot be opened or the file system keeps no such locks
  };

  // Tries the lock on host_root without waiting.
  explicit DriveLock(const std::string& host_root);

  State state() const { return state_; }

 private:
  UniqueFd fd_;
  State state_ = State::kUnavailable;
};

}  // namespace archex::platform
