// Host files as the file service needs them: open, create, read, write at an offset, close and
// delete, each either done or thrown as DosFailure with its DosCondition (through the one errno
// table). The file service never calls the system itself; tests and benchmarks pass their own
// instance (PosixHostFiles counts its calls).
//
// "Another program holds the file" is an advisory flock(2) lock: every open takes a shared lock
// without waiting, so a program holding an exclusive lock on the file makes the open fail with
// kSharing, and a file that any other open file description holds a lock on cannot be deleted
// (kSharing). The file service's own channels only ever take shared locks, so they never
// conflict with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace archex::platform {

// Which file a handle has open: same device and inode, same file.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

class HostFiles {
 public:
  using Handle = int;

  virtual ~HostFiles() = default;

  // Opens an existing file for reading. A directory: kAccessDenied.
  virtual Handle open_read(const std::string& host_path) = 0;
  // Opens an existing file for reading and writing. A directory, or a read-only file (the owner
  // may not write it, whoever we are): kAccessDenied.
  virtual Handle open_read_write(const std::string& host_path) = 0;
  // Creates a new empty file with plain permissions (0666 less the umask) and opens it for
  // reading and writing; no room for the directory entry gives kNoRoom.
  virtual Handle create(const std::string& host_path) = 0;
  // Reads up to n bytes from the handle's position; 0 at the physical end.
  virtual size_t read(Handle h, char* buf, size_t n) = 0;
  // Moves the read position.
  virtual void seek(Handle h, int64_t offset) = 0;
  // Writes n bytes at offset. A full disk or the file size limit gives kDiskFull, also when part
  // of the bytes was stored.
  virtual void write_at(Handle h, const char* buf, size_t n, int64_t offset) = 0;
  virtual int64_t size(Handle h) = 0;
  virtual FileId id(Handle h) = 0;
  virtual FileId id(const std::string& host_path) = 0;
  // Closes the handle; it is gone even when this throws.
  virtual void close(Handle h) = 0;
  // Deletes a plain file: a read-only file (no owner write bit) gives kAccessDenied, a file that
  // another program holds locked kSharing.
  virtual void remove(const std::string& host_path) = 0;
};

class PosixHostFiles final : public HostFiles {
 public:
  Handle open_read(const std::string& host_path) override;
  Handle open_read_write(const std::string& host_path) override;
  Handle create(const std::string& host_path) override;
  size_t read(Handle h, char* buf, size_t n) override;
  void seek(Handle h, int64_t offset) override;
  void write_at(Handle h, const char* buf, size_t n, int64_t offset) override;
  int64_t size(Handle h) override;
  FileId id(Handle h) override;
  FileId id(const std::string& host_path) override;
  void close(Handle h) override;
  void remove(const std::string& host_path) override;

  // The system calls made so far: read(2) and write(2)/pwrite(2) calls, for the benchmarks and
  // for tests of the block sizes.
  uint64_t read_calls() const { return read_calls_; }
  uint64_t write_calls() const { return write_calls_; }
  // The largest single read asked for.
  size_t largest_read() const { return largest_read_; }

 private:
  uint64_t read_calls_ = 0;
  uint64_t write_calls_ = 0;
  size_t largest_read_ = 0;
};

// The process's shared instance.
PosixHostFiles& posix_host_files();

}  // namespace archex::platform
