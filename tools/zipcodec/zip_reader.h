// A reader of the ZIP container: the end record (zip64 too), the central directory streamed one
// entry at a time, the local headers, and each entry's unpacked bytes in every method PKUNZIP and
// SCAN know. Nothing here trusts the archive: every offset and size is checked against the file
// and against overflow before it is used, and what the central directory does not account for
// (entries sharing data, bytes it does not list) is found and told, not passed over.
//
// Use: ZipReader r(fd); ZipEntry e; while (r.next(e)) { Located at = r.locate(e);
// auto s = r.open(e, at); while (size_t n = s->read(buf)) ... } then r.unlisted() for the
// ranges no entry covered, and r.find_local() to look for entries there.
//
// Memory stays flat as the entry count grows: the directory is read through a small buffer, and
// only the data ranges of located entries are kept, merged where they touch (one range for an
// archive laid out in order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/zipcodec/decoder.h"

namespace archex::zipcodec {

// The archive's structure cannot be read: no end record, a directory outside the file, a
// directory that breaks off. what() is a short lower-case reason ("no ZIP end record").
class BadArchive : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry cannot be reached: its local header is missing or lies, its data lies outside the
// file, or its data overlaps another entry's. Nothing of it can be unpacked.
class BadEntry : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole stream was decoded but fails its checks: the CRC or the stated size. The bytes
// handed out are the entry's data as stored; they are not what its headers promise.
class ChecksFailed : public DamagedStream {
 public:
  using DamagedStream::DamagedStream;
};

enum class EntryType { kFile, kDirectory, kSymlink, kSpecial };

// ZIP host systems whose external attributes carry a Unix mode in their high 16 bits.
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostMacOsX = 19;

// The facts of one entry, as the central directory (or a local header found outside it) states
// them, zip64 and AES extra fields applied.
struct ZipEntry {
  uint64_t index = 0;     // 0-based position in the central directory
  bool listed = true;     // false for an entry found by find_local outside the directory
  std::string name;       // the stored name bytes (code page 437 unless utf8)
  bool utf8 = false;      // general-purpose bit 11
  uint16_t made_by = 0;   // "version made by": the host system in the high byte
  uint16_t needed = 0;    // "version needed to extract"
  uint16_t flags = 0;     // the general-purpose bit flag
  uint16_t method = 0;    // the compression method (for AES, the method inside)
  uint16_t dos_time = 0;  // modification time and date as DOS stores them
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  bool crc_known = true;  // false for a local entry whose CRC sits in a descriptor not found
  uint64_t packed_size = 0;
  uint64_t unpacked_size = 0;
  uint64_t local_offset = 0;  // where the local header is, in the file (prefix applied)
  uint32_t external_attr = 0;
  bool aes = false;              // method 99 with the AES extra field 0x9901
  std::optional<int64_t> mtime;  // the extended timestamp 0x5455, seconds since 1970 (UTC)
  // Where its central header is in the file, and the lengths of the central header's extra
  // field and comment (its name is `name`); for an entry found outside the directory, 0.
  uint64_t central_offset = 0;
  uint16_t central_extra_len = 0;
  uint16_t comment_len = 0;

  uint8_t host() const { return static_cast<uint8_t>(made_by >> 8); }
  // ZipCrypto (bit 0), strong encryption (bit 6) or AES.
  bool encrypted() const { return (flags & 0x41) != 0 || aes; }
  // What the name and the attributes say the entry is.
  EntryType type() const;
  // The Unix mode, where the host stores one; 0 otherwise.
  uint32_t unix_mode() const;
};

// Where an entry's data lies in the file, from its local header.
struct Located {
  uint64_t header = 0;    // the local header
  uint16_t name_len = 0;  // the local header's name and extra field, which follow its fixed part
  uint16_t extra_len = 0;
  uint64_t data = 0;      // the first packed byte
  uint64_t data_end = 0;  // one past the last packed byte
  uint64_t end = 0;       // one past the entry, its data descriptor included
};

// A range of bytes of the archive file, [begin, end).
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// An entry's unpacked bytes, pulled in blocks.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  // Fills out with the next unpacked bytes and returns how many; 0 once the entry has ended and
  // passed its checks. Raises DamagedStream when the data cannot be decoded or ends early, and
  // ChecksFailed when the CRC or the stated size does not match at the end. A host read error
  // raises platform::DosFailure.
  virtual size_t read(std::span<uint8_t> out) = 0;
  // Packed bytes used so far, for the expansion bound.
  virtual uint64_t packed_read() const = 0;
  // Once the stream has ended (read gave 0, or raised ChecksFailed): how many of the packed
  // bytes, from the first, its method's stream took; bytes after them up to the stated packed
  // size are none of the entry's data. Nothing when the method cannot tell, or before the end.
  virtual std::optional<uint64_t> packed_used() const { return std::nullopt; }
};

// Reads n bytes at offset of fd (its own offset stays as it is); fewer only at the end of the
// file. A host error raises platform::DosFailure.
size_t read_at(int fd, uint64_t offset, uint8_t* out, size_t n);

// Whether open() decodes the method: those of method_table.h.
bool method_supported(uint16_t method);

class ZipReader {
 public:
  // Reads the end record of the archive open on fd, a regular file the caller keeps open.
  // Raises BadArchive when it is not a ZIP archive (an empty file, no end record, a directory
  // outside the file, a split archive's part) and platform::DosFailure for a host read error.
  explicit ZipReader(int fd);
  // The same reader, or null for a file that cannot be a ZIP archive at all (empty, or no end
  // record in its last 64 KiB): told without raising, as most files a scanner looks at are such.
  // Raises what the constructor raises for every other fault.
  static std::unique_ptr<ZipReader> if_archive(int fd);
  // A reader of an archive whose end record cannot be used: no directory, the whole file
  // unlisted, for find_local to look through.
  struct WithoutDirectory {};
  ZipReader(int fd, WithoutDirectory);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  uint64_t file_size() const { return file_size_; }
  // The bytes the central directory and the end records occupy.
  ByteRange directory() const { return {cd_begin_, tail_end_}; }
  // The part of the central directory next() has not taken apart: after it gave false, a
  // digital signature record or bytes that are no entry; after it raised BadArchive, the rest.
  ByteRange directory_rest() const { return {std::min(cd_pos_, cd_end_), cd_end_}; }
  // The records that end the archive: the zip64 end record with its extensible data and the
  // zip64 locator (empty ranges when there are none), the end record's fixed part, and the
  // archive's comment. All empty for a reader without a directory.
  struct EndRecords {
    ByteRange zip64;
    ByteRange locator;
    ByteRange end;
    ByteRange comment;
  };
  EndRecords end_records() const { return end_records_; }

  // The next central directory entry; false after the last. Raises BadArchive when the
  // directory breaks off or lies; the entries before it stay valid.
  bool next(ZipEntry& entry);

  // Reads the entry's local header and claims its bytes. Raises BadEntry when the header is
  // missing, the data lies outside the file, or the bytes overlap an entry located before.
  // Every entry should be located, unpacked or not, so that unlisted() is exact.
  Located locate(const ZipEntry& entry);

  // The entry's unpacked bytes. Raises BadEntry for a method not supported; the stream raises
  // DamagedStream as described there. The reader must outlive the stream.
  std::unique_ptr<EntryStream> open(const ZipEntry& entry, const Located& at);

  // The ranges of the file that no located entry, directory or end record covers, in order.
  std::vector<ByteRange> unlisted() const;

  // The first local header that begins within range at or after `from`, read as an entry
  // (listed = false, sizes from the header, or up to the range's end when a descriptor holds
  // them); nothing when none begins there.
  std::optional<ZipEntry> find_local(ByteRange range, uint64_t from);

  // Whether the range holds nothing but central headers and end records: the directory of an
  // archive joined before this one, whose entries find_local finds.
  bool only_directory_records(ByteRange range);
  // Where the central headers and end records at the start of the range end (range.begin when
  // it does not start with one).
  uint64_t after_directory_records(ByteRange range);
  // Whether the range holds nothing but zero bytes: padding some writers leave between entries,
  // which hides nothing.
  bool only_zeros(ByteRange range);

 private:
  class Buffer;
  struct IfArchive {};
  ZipReader(int fd, IfArchive, bool* archive);
  // False when the file holds no end record.
  bool read_end_records();
  void claim(ByteRange r);
  bool overlaps(ByteRange r) const;

  int fd_;
  uint64_t file_size_ = 0;
  // The entry count the end record states (the directory may hold fewer).
  uint64_t stated_entries_ = 0;
  uint64_t cd_begin_ = 0;  // where the directory is in the file
  uint64_t cd_end_ = 0;    // one past its last stated byte
  uint64_t tail_end_ = 0;  // one past the end record and its comment
  uint64_t shift_ = 0;     // bytes before the archive (a prefix) added to its offsets
  EndRecords end_records_;
  uint64_t read_entries_ = 0;
  uint64_t cd_pos_ = 0;
  std::unique_ptr<Buffer> buffer_;
  // Claimed ranges: sorted_ disjoint and in order; pending_ holds ranges that came out of
  // order until it is merged in, so that an archive in order never pays for sorting.
  std::vector<ByteRange> sorted_;
  std::vector<ByteRange> pending_;
  std::unique_ptr<uint8_t[]> scan_buf_;  // find_local's blocks
  std::unique_ptr<uint8_t[]> desc_buf_;
};

}  // namespace archex::zipcodec
