#include "platform/conditions.h"

#include <cerrno>
#include <cstring>

namespace archex::platform {

DosCondition condition_from_errno(int err, HostOp op) {
  if (op == HostOp::kCreateEntry && (err == ENOSPC || err == EDQUOT || err == EMLINK))
    return DosCondition::kNoRoom;
  if (op == HostOp::kLookupDir && err == ENOENT) return DosCondition::kPathNotFound;
  switch (err) {
    case ENOENT:
      return DosCondition::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosCondition::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case EXDEV:
      return DosCondition::kAccessDenied;
    case EEXIST:
      return DosCondition::kExists;
    case EMFILE:
    case ENFILE:
      return DosCondition::kTooManyOpen;
    case EMLINK:
      return DosCondition::kNoRoom;
    case EAGAIN:
    case ETXTBSY:
      return DosCondition::kSharing;
    case EROFS:
      return DosCondition::kWriteProtected;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return DosCondition::kDiskFull;
    case ENXIO:
    case ENODEV:
      return DosCondition::kNoDrive;
    case ENOMEDIUM:
      return DosCondition::kNotReady;
    case EMEDIUMTYPE:
      return DosCondition::kBadMedia;
    case ENOMEM:
    case E2BIG:
      return DosCondition::kNoMemory;
    case ENOEXEC:
      return DosCondition::kBadFormat;
    case EINVAL:
    case EILSEQ:
      return DosCondition::kInvalidName;
    case EIO:
    default:
      return DosCondition::kDeviceFault;
  }
}

const char* condition_name(DosCondition c) {
  switch (c) {
    case DosCondition::kFileNotFound:
      return "file not found";
    case DosCondition::kPathNotFound:
      return "path not found";
    case DosCondition::kAccessDenied:
      return "access denied";
    case DosCondition::kExists:
      return "name exists";
    case DosCondition::kTooManyOpen:
      return "too many open files";
    case DosCondition::kNoRoom:
      return "no room in directory";
    case DosCondition::kSharing:
      return "sharing violation";
    case DosCondition::kWriteProtected:
      return "write-protected";
    case DosCondition::kDiskFull:
      return "disk full";
    case DosCondition::kNoDrive:
      return "invalid drive";
    case DosCondition::kNotReady:
      return "drive not ready";
    case DosCondition::kBadMedia:
      return "unknown media";
    case DosCondition::kWriteFault:
      return "write fault";
    case DosCondition::kDeviceFault:
      return "general failure";
    case DosCondition::kNoMemory:
      return "insufficient memory";
    case DosCondition::kBadFormat:
      return "bad format";
    case DosCondition::kInvalidName:
      return "invalid name";
  }
  return "general failure";
}

void throw_errno(HostOp op) {
  throw_errno(errno, op);
}
void throw_errno(int err, HostOp op) {
  throw DosFailure(condition_from_errno(err, op), err);
}
void throw_errno(int err) {
  throw_errno(err, HostOp::kAny);
}

std::string host_error_text(int err) {
  return std::strerror(err);
}

}  // namespace archex::platform
