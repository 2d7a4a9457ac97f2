// The archive's own bytes, handed to SCAN through the unpacking record (see ArchivePart in
// tools/unzip_record/unzip_record.h): every byte of the archive that no file in the folder holds.
// The reader checks each header's signature, so the signature is left out; the rest of a header's
// fixed fields, and every part too short to hold a file the engine could open, is gathered (in the
// order the reader comes to them) into the headers pieces, which the engine reads through as it
// reads any file.
// Every longer part (a long name, an extra field's data, a comment, the bytes after a stream, bytes
// no entry claims) is a piece of its own, so that the engine sees what begins there as it would
// see a file: a gzip stream or an archive put in a comment is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/unzip_record/unzip_record.h"
#include "tools/zipcodec/zip_reader.h"

namespace archex::tools {

// Parts shorter than this go with the headers. A compressed file the engine could open takes
// more: a gzip stream of a few bytes of data is some 30 bytes.
inline constexpr uint64_t kPieceMin = 64;
// Names come with every entry, and long paths are common (a jar's class files); a name is a piece
// of its own only when no path is that long.
inline constexpr uint64_t kNamePieceMin = 256;

class OwnBytes {
 public:
  // Whether n more bytes may be written to the folder, counting them when they may: empty when
  // they may, else why not (a bound, the free space).
  using TakeRoom = std::function<std::string(uint64_t)>;
  // A problem to record: bytes not handed over, or the bytes file refused.
  using Problem = std::function<void(const UnzipProblem&)>;

  // archive_fd: the archive, read with positioned reads. record: where the pieces go; null, or
  // once it fails, nothing is handed over (the caller says so).
  OwnBytes(int archive_fd, UnzipRecordWriter* record, TakeRoom take_room, Problem problem);

  // A header's fixed fields, its signature left out.
  void fixed(zipcodec::ByteRange r);
  // A part that may hold anything.
  void part(zipcodec::ByteRange r, ArchivePart part, const std::string& entry);
  // A block of extra fields, field by field: each field's id and size with the headers, its data
  // a part of its own.
  void extra_fields(zipcodec::ByteRange r, const std::string& entry);

  // The headers of an entry as the central directory and its local header have them.
  void central_header(const zipcodec::ZipEntry& e, const std::string& entry);
  void local_header(const zipcodec::Located& at, const std::string& entry);
  // The end of the central directory not taken apart, and the end records with the comment.
  void end_records(const zipcodec::ZipReader& reader);

  // Hands over the headers gathered last; the end of the pieces.
  void finish();

  // Bytes named as pieces so far, and the pieces (the headers ones included).
  uint64_t bytes_handed() const { return handed_; }

 private:
  // The headers gathered so far as one piece; also when they grow large.
  void flush_headers();
  // Copies [r.begin, r.end) of the archive to the bytes file; false when it failed.
  bool copy(zipcodec::ByteRange r);
  void failed(const std::string& why);

  int archive_fd_;
  UnzipRecordWriter* record_;
  TakeRoom take_room_;
  Problem problem_;
  std::string headers_;  // gathered, in the archive's order
  uint64_t headers_first_ = 0;
  uint64_t headers_last_ = 0;
  uint64_t handed_ = 0;
};

}  // namespace archex::tools
