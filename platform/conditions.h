// DOS conditions: what the platform reports when it refuses an operation, in DOS terms. Every host
// errno becomes one of these in exactly one place (condition_from_errno); the RuntimeError number
// a condition raises is not the platform's business (runtime/condition_errors.h).
#pragma once

#include <exception>
#include <string>

namespace archex::platform {

enum class DosCondition {
  kFileNotFound,    // the name does not exist
  kPathNotFound,    // a directory on the way does not exist, or the path is empty
  kAccessDenied,    // refused: read-only, a directory where a file is meant, no permission
  kExists,          // the name exists already (DOS reports this as access denied)
  kTooManyOpen,     // no more handles
  kNoRoom,          // the directory can take no more entries
  kSharing,         // a sharing or lock conflict with another program
  kWriteProtected,  // the medium is write-protected (a read-only file system)
  kDiskFull,        // no space left, or the file size limit reached
  kNoDrive,         // the drive does not exist
  kNotReady,        // a block device is not ready
  kBadMedia,        // the medium's format is not recognised
  kWriteFault,
  kDeviceFault,  // any other device-level condition
  kNoMemory,
  kBadFormat,    // a file that cannot be run
  kInvalidName,  // a name DOS cannot express
};

// What the refused host call was doing, where one errno means different things to DOS.
enum class HostOp {
  kAny,
  // Creating a directory entry (a file or a directory): no space or no more links means the
  // directory can take no more entries (kNoRoom), not a full disk.
  kCreateEntry,
  // Opening, searching or listing a path: a missing name on the way or a missing directory is
  // a path that does not exist (kPathNotFound).
  kLookupDir,
};

// The one errno table.
DosCondition condition_from_errno(int err, HostOp op = HostOp::kAny);

const char* condition_name(DosCondition c);

// The host's own words for an errno ("Permission denied"), for messages on the Linux side.
std::string host_error_text(int err);

// The platform's refusal, thrown by platform operations and turned into RuntimeErrors by the
// services that called them.
class DosFailure : public std::exception {
 public:
  explicit DosFailure(DosCondition c, int host_errno = 0) : condition_(c), errno_(host_errno) {}
  DosCondition condition() const { return condition_; }
  int host_errno() const { return errno_; }
  const char* what() const noexcept override { return condition_name(condition_); }

 private:
  DosCondition condition_;
  int errno_;
};

// Throws DosFailure for the current errno.
[[noreturn]] void throw_errno(HostOp op = HostOp::kAny);
[[noreturn]] void throw_errno(int err, HostOp op);
[[noreturn]] void throw_errno(int err);

}  // namespace archex::platform
