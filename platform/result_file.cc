#include "platform/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/conditions.h"

namespace archex::platform {

namespace {

// The setting's file, or nullptr when it is unset or empty.
const char* result_path() {
  const char* path = std::getenv("ARCHEX_RESULT_FILE");
  return path == nullptr || *path == '\0' ? nullptr : path;
}

// The result file opened for appending, or -1 when the setting is unset or empty.
int open_result_file() {
  const char* path = std::getenv("ARCHEX_RESULT_FILE");
  if (path == nullptr || *path == '\0') return -1;
  int fd;
  do {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_errno(HostOp::kCreateEntry);
  return fd;
}

}  // namespace

void prepare_result_file(const std::string& start_dir) {
  const char* path = std::getenv("ARCHEX_RESULT_FILE");
  if (path == nullptr || *path == '\0') return;
  if (*path != '/') {
    std::string absolute = start_dir + (start_dir.ends_with('/') ? "" : "/") + path;
    if (setenv("ARCHEX_RESULT_FILE", absolute.c_str(), 1) != 0) throw_errno();
  }
  close(open_result_file());
}

void append_result_line(const std::string& json_object) {
  int fd = open_result_file();
  if (fd < 0) return;
  std::string line = json_object + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      throw_errno(err);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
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
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return objects;
    throw_errno(HostOp::kLookupDir);
  }
  // Only a regular file holds lines to read back: a device (/dev/full, /dev/zero) reads for ever.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return objects;
  }
  std::string text;
  char buf[64 * 1024];
  for (off_t at = static_cast<off_t>(from);;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      throw_errno(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  close(fd);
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
