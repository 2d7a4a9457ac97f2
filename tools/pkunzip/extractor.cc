#include "tools/pkunzip/extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/tool_env.h"

namespace archex::tools {

namespace {

constexpr size_t kReadBlock = 64 * 1024;
// Creation attempts for one entry when other files of the same name keep appearing.
constexpr int kCreateAttempts = 100;

std::string stored_name(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name != nullptr ? name : "";
}

std::string library_reason(archive* a) {
  const char* text = archive_error_string(a);
  std::string_view reason = text != nullptr ? text : "unreadable data";
  // Some of the library's texts end in a line break, which would stand as '?' in the line.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
    reason.remove_suffix(1);
  return printable(reason);
}

// The verb of the console line: the library names the method in its per-entry format name.
const char* verb_for(archive* a) {
  const char* format = archive_format_name(a);
  if (format != nullptr && std::strstr(format, "uncompressed") != nullptr) return "Extracting";
  if (format != nullptr && std::strstr(format, "deflation") != nullptr) return "Inflating";
  return "Unpacking";
}

Block read_block(archive* a) {
  Block b;
  b.status = archive_read_data_block(a, &b.data, &b.size, &b.offset);
  return b;
}

bool write_all(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

Extractor::Extractor(int dir_fd, NameTable names, UnzipLimits limits, std::FILE* out)
    : dir_fd_(dir_fd), names_(std::move(names)), limits_(limits), out_(out) {}

UnzipCounts Extractor::extract(int archive_fd) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_support_filter_none(a);
  if (archive_read_open_fd(a, archive_fd, kReadBlock) != ARCHIVE_OK) {
    line("  Archive damaged or not a ZIP archive: " + library_reason(a));
    counts_.damaged = true;
    archive_read_free(a);
    return counts_;
  }
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r == ARCHIVE_FATAL || r == ARCHIVE_RETRY || entry == nullptr) {
      line("  Archive damaged: " + library_reason(a) + "; the rest is not unpacked");
      counts_.damaged = true;
      break;
    }
    if (r == ARCHIVE_FAILED) {
      skip(stored_name(entry), library_reason(a));
      continue;
    }
    if (unpack_entry(a, entry) == Flow::kStop) break;
  }
  archive_read_free(a);
  return counts_;
}

std::string Extractor::refusal(archive_entry* entry) const {
  if (archive_entry_hardlink(entry) != nullptr) return "hard link, not made";
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      break;
    case AE_IFLNK:
      return "symbolic link, not made";
    default:
      return "device or special file, not made";
  }
  if (archive_entry_is_encrypted(entry)) return "encrypted, not unpacked";
  if (archive_entry_size_is_set(entry) &&
      static_cast<uint64_t>(archive_entry_size(entry)) > limits_.max_entry) {
    return "larger than the limit of " + std::to_string(limits_.max_entry) + " bytes for one file";
  }
  return "";
}

Extractor::Flow Extractor::unpack_entry(archive* a, archive_entry* entry) {
  std::string stored = stored_name(entry);
  if (archive_entry_filetype(entry) == AE_IFDIR) return Flow::kNext;  // folders are not made
  SafeName leaf = safe_leaf(stored);
  if (leaf.name.empty() && !leaf.refused) {
    if (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) return Flow::kNext;
    leaf.refused = true;  // a file entry without a name
  }
  if (leaf.refused) {
    // The library gives no name at all for one it cannot convert (bytes that are not UTF-8
    // under the UTF-8 flag); the line still says that an entry was passed over.
    skip(stored.empty() ? "(a name that cannot be read)" : stored, "no usable file name");
    return Flow::kNext;
  }
  std::string reason = refusal(entry);
  if (!reason.empty()) {
    skip(stored, reason);
    return Flow::kNext;
  }
  if (files_seen_ >= limits_.max_files) {
    line("  Stopped: more than " + std::to_string(limits_.max_files) +
         " files in the archive; the rest is not unpacked");
    counts_.stopped = true;
    return Flow::kStop;
  }
  ++files_seen_;
  // The first block is read before anything is created, so that an entry the library cannot
  // decode leaves no file behind.
  const int64_t packed_start = archive_filter_bytes(a, -1);
  Block first = read_block(a);
  if (first.status == ARCHIVE_FAILED || first.status == ARCHIVE_RETRY) {
    skip(stored, "cannot be unpacked: " + library_reason(a));
    return Flow::kNext;
  }
  if (first.status == ARCHIVE_FATAL) {
    skip(stored, "damaged: " + library_reason(a));
    line("  Stopped: the rest is not unpacked");
    counts_.damaged = true;
    return Flow::kStop;
  }
  std::string name = names_.claim(leaf.name);
  if (leaf.replaced) {
    line("  Renamed: " + printable(stored) + " -> " + printable(name) +
         (leaf.device ? " (a DOS device name)" : " (characters DOS does not allow)"));
  }
  if (name != leaf.name) {
    line("  Renamed: " + printable(leaf.name) + " -> " + printable(name) + " (name in use)");
    ++counts_.renamed;
  } else if (leaf.replaced) {
    ++counts_.renamed;
  }
  int fd = create_file(&name);
  if (fd < 0) return Flow::kNext;
  line(std::string("  ") + verb_for(a) + ": " + printable(name));
  return copy_data(a, entry, fd, name, first, packed_start);
}

int Extractor::create_file(std::string* name) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    int fd =
        openat(dir_fd_, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      skip(*name, "cannot be created: " + host_error_text(errno));
      counts_.write_failed = true;
      return -1;
    }
    std::string again = names_.claim(*name);
    line("  Renamed: " + printable(*name) + " -> " + printable(again) + " (name in use)");
    *name = again;
  }
  skip(*name, "cannot be created: no free name");
  return -1;
}

Extractor::Flow Extractor::copy_data(archive* a, archive_entry* entry, int fd,
                                     const std::string& name, Block block, int64_t packed_start) {
  uint64_t size = 0;
  std::string failure;
  Flow flow = Flow::kNext;
  for (;; block = read_block(a)) {
    const int r = block.status;
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      // Warnings at the end of an entry's data are CRC and size mismatches: the file is damaged.
      failure = "damaged: " + library_reason(a);
      counts_.damaged = true;
      if (r == ARCHIVE_FATAL) flow = Flow::kStop;
      break;
    }
    uint64_t end = static_cast<uint64_t>(block.offset) + block.size;
    if (end > size) size = end;
    if (size > limits_.max_entry) {
      failure =
          "larger than the limit of " + std::to_string(limits_.max_entry) + " bytes for one file";
      break;
    }
    if (total_ + size > limits_.max_total) {
      failure = "passes the limit of " + std::to_string(limits_.max_total) +
                " bytes for the whole archive";
      counts_.stopped = true;
      flow = Flow::kStop;
      break;
    }
    uint64_t packed = static_cast<uint64_t>(archive_filter_bytes(a, -1) - packed_start);
    if (size > UnzipLimits::kRatioFloor && size / limits_.max_ratio > packed) {
      failure =
          "unpacks to more than " + std::to_string(limits_.max_ratio) + " times its packed size";
      break;
    }
    if (!write_all(fd, static_cast<const char*>(block.data), block.size, block.offset)) {
      failure = "cannot be written: " + host_error_text(errno);
      counts_.write_failed = true;
      flow = Flow::kStop;
      break;
    }
  }
  if (failure.empty() && archive_entry_mtime_is_set(entry)) {
    // The file keeps the date and time stored for it, as the directory listing shows them.
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    futimens(fd, times);
  }
  if (close(fd) != 0 && failure.empty()) {
    failure = "cannot be written: " + host_error_text(errno);
    counts_.write_failed = true;
  }
  if (!failure.empty()) {
    remove_file(name, failure);
    if (flow == Flow::kStop) line("  Stopped: the rest is not unpacked");
    return flow;
  }
  total_ += size;
  ++counts_.unpacked;
  return Flow::kNext;
}

void Extractor::remove_file(const std::string& name, const std::string& reason) {
  unlinkat(dir_fd_, name.c_str(), 0);
  line("  Removed: " + printable(name) + " (" + reason + ")");
  ++counts_.skipped;
}

void Extractor::skip(std::string_view stored, const std::string& reason) {
  line("  Skipped: " + printable(stored) + " (" + reason + ")");
  ++counts_.skipped;
}

void Extractor::line(const std::string& text) {
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
}

}  // namespace archex::tools
