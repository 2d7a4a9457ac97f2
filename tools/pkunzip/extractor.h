// Unpacking one ZIP archive, flat, into one directory, as a hostile archive cannot abuse it: every
// file is created new (never over an existing one, never through a link) under a safe leaf name,
// links and special files are never made, encrypted entries and methods the library cannot decode
// are skipped, every file's CRC is checked, and the bounds of UnzipLimits hold. Every skip, rename
// and removal is named on the console.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/pkunzip/unzip_limits.h"
#include "tools/pkunzip/unzip_names.h"

namespace archex::tools {

// What one run unpacked.
struct UnzipCounts {
  unsigned unpacked = 0;      // files left in the directory
  unsigned skipped = 0;       // entries not unpacked, or removed again
  unsigned renamed = 0;       // files given another name than the stored one
  bool damaged = false;       // a CRC error, a truncated entry or an unreadable archive
  bool stopped = false;       // a bound for the whole archive ended the run early
  bool write_failed = false;  // a file could not be created or written
};

// One block of an entry's data as the library hands it out, with the library's status.
struct Block {
  const void* data = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int status = ARCHIVE_OK;
};

class Extractor {
 public:
  // dir_fd: the directory to unpack into (kept open by the caller); names: the names already in
  // use there; out: the console.
  Extractor(int dir_fd, NameTable names, UnzipLimits limits, std::FILE* out);

  // Unpacks every file of the archive open on archive_fd. Never throws for the archive's content.
  UnzipCounts extract(int archive_fd);

 private:
  enum class Flow { kNext, kStop };

  // Unpacks one entry, or names why not; kStop when the rest of the archive must not follow.
  Flow unpack_entry(archive* a, archive_entry* entry);
  // The reason an entry is not unpacked at all, or empty.
  std::string refusal(archive_entry* entry) const;
  // Creates the file under the claimed name (renaming again on a clash); -1 on failure.
  int create_file(std::string* name);
  // Writes the entry's data, beginning with the block already read; removes the file again when
  // the data fails or passes a bound. packed_start: the archive bytes read before the entry's data.
  Flow copy_data(archive* a, archive_entry* entry, int fd, const std::string& name, Block first,
                 int64_t packed_start);
  // Removes a file this run created and names it with the reason.
  void remove_file(const std::string& name, const std::string& reason);
  // Names an entry that is not unpacked.
  void skip(std::string_view stored, const std::string& reason);
  // One console line.
  void line(const std::string& text);

  int dir_fd_;
  NameTable names_;
  UnzipLimits limits_;
  std::FILE* out_;
  UnzipCounts counts_;
  uint64_t total_ = 0;
  uint64_t files_seen_ = 0;
};

}  // namespace archex::tools
