#include "platform/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/conditions.h"
#include "platform/host_fd.h"

namespace archex::platform {

namespace {

// The setting's file, or nullptr when it is unset or empty.
const char* result_path() {
  const char* path = std::getenv("ARCHEX_RESULT_FILE");
  return path == nullptr || *path == '\0' ? nullptr : path;
}

// The result file opened for appending, or none when the setting is unset or empty. The user
// names it: a link is followed, and a device (/dev/null, a terminal) takes the lines as well.
UniqueFd open_result_file() {
  const char* path = result_path();
  if (path == nullptr) return {};
  return open_host_file(path, O_WRONLY | O_APPEND | O_CREAT,
                        {.op = HostOp::kCreateEntry, .follow_links = true, .regular_only = false});
}

}  // namespace

void prepare_result_file(const std::string& start_dir) {
  const char* path = result_path();
  if (path == nullptr || *path == '\0') return;
  if (*path != '/') {
    std::string absolute = start_dir + (start_dir.ends_with('/') ? "" : "/") + path;
    if (setenv("ARCHEX_RESULT_FILE", absolute.c_str(), 1) != 0) throw_errno();
  }
  open_result_file();
}

void append_result_line(const std::string& json_object) {
  UniqueFd fd = open_result_file();
  if (!fd) return;
  write_all(fd.get(), json_object + "\n");
  // A line the file system failed to keep shows only at the close.
  fd.close();
}

uint64_t result_file_size() {
  const char* path = result_path();
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::vector<JsonFields> read_result_objects(uint64_t from) {
  std::vector<JsonFields> objects;
  const char* path = result_path();
  if (path == nullptr) return objects;
  UniqueFd fd;
  try {
    fd = open_host_file(path, O_RDONLY,
                        {.op = HostOp::kLookupDir, .missing_ok = true, .follow_links = true});
  } catch (const NotRegularFile&) {
    // Only a regular file holds lines to read back: a device (/dev/full, /dev/zero) reads for
    // ever.
    return objects;
  }
  if (!fd) return objects;
  std::string text;
  char buf[64 * 1024];
  for (off_t at = static_cast<off_t>(from);;) {
    ssize_t n = pread(fd.get(), buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (std::optional<JsonFields> o =
            read_json_object(std::string_view(text).substr(start, nl - start))) {
      objects.push_back(std::move(*o));
    }
    start = nl + 1;
  }
  return objects;
}

}  // namespace archex::platform
