// The record of a run's listing file. A run that ends by Break, a fatal error or a kill leaves its
// listing file DL.TXT in the root of its drive, and the next run there finds a DL.TXT it did not
// write. So that it can tell such a leftover from a file of the user's, a run that holds the
// drive's lock keeps, beside the listing file, a record of the file it wrote: its device, inode,
// size, mode, and its modification and change times. A file that still matches the record in all
// of these is the one that run wrote, untouched since.
//
// The record is the hidden file .archex-listing in the drive's root. It counts only as a plain file
// of this process's user with one name, not a link, that no one else may write, holding a record
// in its form; anything else there counts as no record and is never written over or removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace archex::platform {

// A file as the record knows it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint32_t mode = 0;
  int64_t modified_s = 0;
  int64_t modified_ns = 0;
  int64_t changed_s = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path when it is a plain file of this process's user with one name
// (a link, another user's file, one with more names than this: nullopt). Throws DosFailure when it
// cannot be looked at for another reason than its absence.
std::optional<FileIdentity> own_file_identity(const std::string& path);

class ListingRecord {
 public:
  static constexpr std::string_view kName = ".archex-listing";

  // The record in the root folder host_root; the caller holds the drive's lock.
  explicit ListingRecord(const std::string& host_root);

  // The identity the record holds; nullopt when there is none that can be trusted.
  std::optional<FileIdentity> read() const;

  // Records id, replacing a record of ours (or what a run that ended while writing one left).
  // Gives false, writing nothing, when the name is taken by anything else. Throws DosFailure when
  // the host refuses the write.
  bool write(const FileIdentity& id);

  // Removes the record, or what a run that ended while writing one left; anything else at its
  // name stays. Throws DosFailure when the host refuses.
  void remove();

  // Removes the listing file at listing_path, and the record with it, when it is the file the
  // record names, untouched since; gives false, removing nothing, when it is not. Throws
  // DosFailure when the host refuses the removal.
  bool take_leftover(const std::string& listing_path);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace archex::platform
