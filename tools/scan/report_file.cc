#include "tools/scan/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/conditions.h"
#include "platform/host_fd.h"
#include "tools/scan/refusal.h"
#include "tools/tool_base/tool_console.h"
#include "tools/tool_base/tool_env.h"

namespace archex::tools {

// What stands at a host path when it is not a regular file, for the lines that name it.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a link";
  return "not a regular file";
}

ReportPlace locate_report(const platform::Drives& drives, const std::string& name) {
  ReportPlace place{name, {}};
  auto refuse = [&](const std::string& why) {
    throw Refusal{"cannot write the report " + shown_dos(place.dos_text) + ": " + why, true};
  };
  try {
    platform::DosPath path = drives.absolute(name);
    place.dos_text = path.text();
    place.where = drives.locate(path);
  } catch (const platform::DosFailure& failure) {
    refuse(failure.what());
  }
  if (place.where.is_dir) refuse("access denied");
  // Something that is not a file at the report's name is never opened: a FIFO would hold the run
  // for ever, a device would take the report.
  struct stat st;
  if (place.where.exists && lstat(place.where.host_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    refuse(kind_of(st.st_mode) + " stands at its name, not a file");
  return place;
}

// The report file, created or replaced; never through a link, never anything but a regular file.
std::FILE* create_report(const ReportPlace& place) {
  auto refuse = [&](const std::string& why) {
    throw Refusal{"cannot write the report " + shown_dos(place.dos_text) + ": " + why, true};
  };
  platform::UniqueFd fd;
  try {
    fd = platform::open_host_file(place.where.host_path, O_WRONLY | O_CREAT, {.mode = 0666});
  } catch (const platform::NotRegularFile& failure) {
    refuse(kind_of(failure.mode()) + " stands at its name, not a file");
  } catch (const platform::DosFailure& failure) {
    refuse(host_error_text(failure.host_errno()));
  }
  std::FILE* file = ftruncate(fd.get(), 0) == 0 ? fdopen(fd.get(), "w") : nullptr;
  if (file == nullptr) refuse(host_error_text(errno));
  fd.release();  // the stream holds it now
  // Each line reaches the file as it is told, so that a process ended by a fault keeps them.
  setvbuf(file, nullptr, _IOLBF, 0);
  return file;
}

}  // namespace archex::tools
