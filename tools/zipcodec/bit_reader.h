// Bits of a packed stream, least significant bit of each byte first, as every method of this
// library stores them. Reads the source in large blocks; past the end of the packed data a read
// raises DamagedStream with the reason the decoder gave.
//
// The table decoders' inner loops take the reader's state into a Fast cursor, a local value that
// the compiler keeps in registers (stores of output bytes cannot alias it), and hand it back
// before any other call on the reader.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "tools/zipcodec/decoder.h"

namespace archex::zipcodec {

class BitReader {
 public:
  // end_reason: the DamagedStream text when the data ends early ("shrunk data ends early").
  BitReader(PackedSource& source, std::string end_reason);

  // The next n bits (0 to 32) as a number, the first bit read as its lowest bit.
  uint32_t bits(unsigned n) {
    uint32_t value = peek(n);
    skip(n);
    return value;
  }
  // The next n bits (0 to 32) without using them; bits past the end of the data read as 0.
  uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
  }
  // Uses n bits that peek() showed; raises DamagedStream when they lie past the end.
  void skip(unsigned n) {
    if (count_ < n) refill_or_end(n);
    buffer_ >>= n;
    count_ -= n;
  }
  // Drops the bits left of the current byte.
  void align_to_byte();
  // After align_to_byte: fills out with the next whole bytes of the data; raises DamagedStream
  // when the data ends first.
  void read_bytes(std::span<uint8_t> out);
  // Whether every bit of the packed data has been used (after align_to_byte, whole bytes).
  bool at_end();
  // Bytes taken from the source and not used yet (a byte some of whose bits are used counts as
  // used).
  uint64_t bytes_unused() const { return (block_len_ - block_pos_) + count_ / 8; }

  // The reader's state for an inner loop. Valid bits are the lowest `count` of `buffer`; the
  // bits above them are zero or the bits of the bytes at `next`, so that a refill may add a byte
  // twice over.
  struct Fast {
    uint64_t buffer;
    unsigned count;
    const uint8_t* next;
    const uint8_t* end;

    // Whether at least n bytes of the current block are left for refill().
    bool has_bytes(size_t n) const { return static_cast<size_t>(end - next) >= n; }
    // Tops the buffer up to at least 56 bits; only while has_bytes(8).
    void refill() {
      uint64_t word;
      std::memcpy(&word, next, sizeof word);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      buffer |= word << count;
      next += (63 - count) >> 3;
      count |= 56;
    }
    uint32_t peek(unsigned n) const {
      return static_cast<uint32_t>(buffer & ((uint64_t{1} << n) - 1));
    }
    void skip(unsigned n) {
      buffer >>= n;
      count -= n;
    }
    uint32_t bits(unsigned n) {
      uint32_t value = peek(n);
      skip(n);
      return value;
    }
  };
  Fast take() const {
    return Fast{buffer_, count_, block_.data() + block_pos_, block_.data() + block_len_};
  }
  void give_back(const Fast& fast) {
    buffer_ = fast.buffer;
    count_ = fast.count;
    block_pos_ = static_cast<size_t>(fast.next - block_.data());
  }

 private:
  // Tops the bit buffer up to 56 to 63 bits where the data has them (never 64: Fast::refill
  // shifts by the count).
  void refill();
  // refill(), raising DamagedStream when fewer than n bits are left.
  void refill_or_end(unsigned n);

  PackedSource& source_;
  std::string end_reason_;
  std::array<uint8_t, 64 * 1024> block_{};
  size_t block_pos_ = 0;
  size_t block_len_ = 0;
  bool source_ended_ = false;
  uint64_t buffer_ = 0;  // the next bits, the next one lowest
  unsigned count_ = 0;   // bits in buffer_
};

}  // namespace archex::zipcodec
