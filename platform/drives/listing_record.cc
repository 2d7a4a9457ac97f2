#include "platform/drives/listing_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "platform/conditions.h"
#include "platform/host_fd.h"

namespace archex::platform {
namespace {

constexpr std::string_view kFirstLine = "ARCHEX listing file record\n";
// Every field has a fixed width, so a record is always as long and is rewritten in place by one
// write: there is never a moment at which it is shorter or half old, half new.
constexpr const char* kFields =
    "device %020" PRIu64 "\ninode %020" PRIu64 "\nsize %020" PRIu64 "\nmode %06" PRIo32
    "\nmodified %020" PRId64 ".%09" PRId64 "\nchanged %020" PRId64 ".%09" PRId64 "\n";
constexpr size_t kMaxRecord = 512;

std::string render(const FileIdentity& id) {
  char buf[kMaxRecord];
  int n = std::snprintf(buf, sizeof buf, kFields, id.device, id.inode, id.size, id.mode,
                        id.modified_s, id.modified_ns, id.changed_s, id.changed_ns);
  return std::string(kFirstLine) + std::string(buf, static_cast<size_t>(n));
}

std::optional<FileIdentity> parse(const std::string& text) {
  if (!text.starts_with(kFirstLine)) return std::nullopt;
  FileIdentity id;
  std::string fields = text.substr(kFirstLine.size());
  if (std::sscanf(fields.c_str(),
                  "device %" SCNu64 " inode %" SCNu64 " size %" SCNu64 " mode %" SCNo32
                  " modified %" SCNd64 ".%" SCNd64 " changed %" SCNd64 ".%" SCNd64,
                  &id.device, &id.inode, &id.size, &id.mode, &id.modified_s, &id.modified_ns,
                  &id.changed_s, &id.changed_ns) != 8) {
    return std::nullopt;
  }
  // Exactly the form a run writes, nothing more or less.
  if (render(id) != text) return std::nullopt;
  return id;
}

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mode = static_cast<uint32_t>(st.st_mode);
  id.modified_s = st.st_mtim.tv_sec;
  id.modified_ns = st.st_mtim.tv_nsec;
  id.changed_s = st.st_ctim.tv_sec;
  id.changed_ns = st.st_ctim.tv_nsec;
  return id;
}

// A plain file of this user with one name, that no one else may write.
bool trusted_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<size_t>(st.st_size) <= kMaxRecord;
}

// What an open record holds; nullopt when the file is not one that can be trusted.
std::optional<std::string> trusted_content(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !trusted_file(st)) return std::nullopt;
  std::string text;
  char buf[kMaxRecord + 1];
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) {
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxRecord) return std::nullopt;
  }
  if (n < 0) return std::nullopt;
  return text;
}

// Whether a trusted file's text is one a run wrote: a record, or what a run that ended while
// writing one left (nothing yet, or a part of one). A file of the user's begins otherwise.
bool written_by_a_run(const std::string& text) {
  return text.starts_with(kFirstLine) || kFirstLine.starts_with(text);
}

// Opens the record without following a link and without waiting on a FIFO; -1 when it cannot be
// opened (errno says why). Only the run's user may read or write a record it creates.
int open_record(const std::string& path, int flags) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
}

}  // namespace

std::optional<FileIdentity> own_file_identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw_errno(HostOp::kLookupDir);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return std::nullopt;
  return identity_of(st);
}

ListingRecord::ListingRecord(const std::string& host_root)
    : path_((host_root.ends_with('/') ? host_root : host_root + "/") + std::string(kName)) {}

std::optional<FileIdentity> ListingRecord::read() const {
  UniqueFd fd(open_record(path_, O_RDONLY));
  if (!fd) return std::nullopt;  // none, a link, or one we may not read: not a record
  std::optional<std::string> text = trusted_content(fd.get());
  if (!text) return std::nullopt;
  return parse(*text);
}

bool ListingRecord::write(const FileIdentity& id) {
  const std::string text = render(id);
  UniqueFd held(open_record(path_, O_WRONLY | O_CREAT | O_EXCL));
  if (!held) {
    if (errno != EEXIST) throw_errno(HostOp::kCreateEntry);
    held.reset(open_record(path_, O_RDWR));
    if (!held) return false;  // a link, or not ours to open for writing
    std::optional<std::string> old = trusted_content(held.get());
    if (!old || !written_by_a_run(*old)) return false;
  }
  const int fd = held.get();
  ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
  if (n < 0) throw_errno();
  if (static_cast<size_t>(n) != text.size()) throw_errno(ENOSPC);
  // What a run that ended while writing left may be longer.
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) throw_errno();
  return true;
}

void ListingRecord::remove() {
  {
    UniqueFd fd(open_record(path_, O_RDONLY));
    if (!fd) return;  // none, or not one of ours
    std::optional<std::string> text = trusted_content(fd.get());
    if (!text || !written_by_a_run(*text)) return;
  }
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throw_errno();
}

bool ListingRecord::take_leftover(const std::string& listing_path) {
  std::optional<FileIdentity> recorded = read();
  if (!recorded || own_file_identity(listing_path) != recorded) return false;
  if (::unlink(listing_path.c_str()) != 0 && errno != ENOENT) throw_errno();
  remove();
  return true;
}

}  // namespace archex::platform
