/*
 * Both operations refuse a path with nothing after the drive, make the rest absolute, look it up
 * on the host and only then act, so a refusal leaves the drive's state as it was.
 */
#include "platform/drives/drives.h"

#include <sys/stat.h>
#include <unistd.h>

namespace archex::platform {
namespace {

[[noreturn]] void fail(DosCondition c) {
  throw DosFailure(c);
}

}  // namespace

void Drives::change_dir(std::string_view path) {
  if (without_drive(path).empty()) fail(DosCondition::kPathNotFound);
  DosPath p = absolute(path);
  HostLocation loc = locate(p);
  if (!loc.exists || !loc.is_dir) fail(DosCondition::kPathNotFound);
  if (access(loc.host_path.c_str(), X_OK) != 0) throw_errno(HostOp::kLookupDir);
  // The names found by the lookup are stored, not the ones typed, so later relative paths build on
  // the DOS names.
  current_[p.drive] = loc.dos_components;
}

void Drives::make_dir(std::string_view path) {
  if (without_drive(path).empty()) fail(DosCondition::kPathNotFound);
  DosPath p = absolute(path);
  if (p.components.empty()) fail(DosCondition::kExists);
  HostLocation loc = locate(p);
  if (loc.exists) fail(DosCondition::kExists);
  if (loc.create_name.empty()) fail(DosCondition::kPathNotFound);
  if (mkdir(loc.host_path.c_str(), 0777) != 0) throw_errno(HostOp::kCreateEntry);
  indexes_.note_created(loc.parent_host, loc.host_path.substr(loc.host_path.rfind('/') + 1),
                        loc.create_name);
}

}  // namespace archex::platform
