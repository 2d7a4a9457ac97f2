// What a gzip or xz file records of its unpacked bytes, for checking bytes that another program
// unpacked from it (the virus engine, which opens these forms itself and says nothing when one is
// cut short or fails its check) without decoding the file a second time: gzip ends with the
// CRC-32 and the size of its last member's data, xz's index gives the size of every block and
// each block ends with a check of its data. A file whose records do not show one whole stream
// that the bytes fill exactly gives a check that never passes, so that the caller decodes it
// itself: bzip2 always (its checks cover blocks whose bounds only a decoding tells), gzip that may
// hold several members, xz with several streams or a check other than CRC-32 or CRC-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/zipcodec/compressed_file.h"

namespace archex::zipcodec {

// The size and CRC-32 of bytes added in pieces: enough to tell two unpackings of one file apart.
struct Digest {
  uint64_t size = 0;
  uint32_t crc = 0;
  void add(std::span<const uint8_t> bytes);
  bool operator==(const Digest&) const = default;
};

class UnpackedCheck {
 public:
  // The records at the end of the file of this form on fd, size bytes long. A host error reading
  // them leaves none (the decoding that follows meets it and names it).
  static UnpackedCheck of(int fd, uint64_t size, CompressedForm form);
  // The same for a file in memory.
  static UnpackedCheck of(std::span<const uint8_t> file, CompressedForm form);

  // The next unpacked bytes, in order.
  void add(std::span<const uint8_t> bytes);
  // Whether the bytes added are all the records state, each block passing its check.
  bool passes() const;
  // The bytes added so far.
  const Digest& digest() const { return digest_; }

 private:
  struct Source;
  static UnpackedCheck read(const Source& in, uint64_t size, CompressedForm form);
  // Whether a gzip member header stands anywhere past the file's first byte.
  static bool may_hold_second_member(const Source& in, uint64_t size);

  struct Block {
    uint64_t size = 0;  // unpacked bytes
    uint64_t check = 0;
  };

  // gzip: the (CRC-32, size mod 2^32) pairs the file may end with (zeros may follow the last
  // member, and a size may itself end in zero bytes).
  std::vector<std::pair<uint32_t, uint32_t>> trailers_;
  // xz: the blocks, the check's kind (1 CRC-32, 4 CRC-64, 0 none) and where the bytes are.
  bool xz_ = false;
  std::vector<Block> blocks_;
  unsigned check_kind_ = 0;
  uint64_t (*crc64_)(const uint8_t*, size_t, uint64_t) = nullptr;  // liblzma's
  size_t block_ = 0;       // the block the next byte belongs to
  uint64_t in_block_ = 0;  // bytes of it added so far
  uint64_t running_ = 0;   // its check so far
  bool failed_ = false;    // a block failed its check, or bytes came past the last
  Digest digest_;
};

}  // namespace archex::zipcodec
