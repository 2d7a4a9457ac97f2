// Test support for the decoders: a packed source that hands its data out in pieces of a chosen
// size, a packer for hand-made streams, a whole decode in reads of a chosen size that keeps what
// came before a damage along with its reason, the header of a decoder fuzz input and the seeds of
// those targets, and the rule every decoder keeps however its data and its output are cut: the
// same bytes and the same damage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/fuzz_support.h"
#include "tools/zipcodec/decoder.h"

namespace archex::zipcodec::testing {

class PieceSource : public PackedSource {
 public:
  explicit PieceSource(std::string_view data, size_t piece = std::numeric_limits<size_t>::max())
      : data_(data), piece_(piece) {}
  size_t read(std::span<uint8_t> out) override {
    size_t n = std::min({out.size(), piece_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t piece_;
  size_t pos_ = 0;
};

inline std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Packs values least significant bit first, as the methods store them.
class BitPacker {
 public:
  BitPacker& put(uint32_t value, unsigned nbits) {
    for (unsigned i = 0; i < nbits; ++i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
      ++count_;
    }
    return *this;
  }
  BitPacker& put_all(std::initializer_list<uint32_t> values, unsigned nbits) {
    for (uint32_t v : values) put(v, nbits);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// The whole output of a decoder over packed (its source giving pieces of piece bytes), pulled
// block bytes at a time; for a damaged stream, the blocks handed out before the damage and its
// reason. A decode given a bound stops once it has that many bytes.
struct Decoded {
  std::string bytes;
  std::string damage;    // empty when the stream decoded
  bool bounded = false;  // stopped at the bound
};

constexpr size_t kNoBound = std::numeric_limits<size_t>::max();

// make(source) gives the decoder.
template <class MakeDecoder>
Decoded decode_with(MakeDecoder make, std::string_view packed, size_t block, size_t piece,
                    size_t most = kNoBound) {
  PieceSource source(packed, piece);
  Decoded result;
  std::vector<uint8_t> buf(block);
  try {
    std::unique_ptr<Decoder> decoder = make(source);
    for (;;) {
      if (result.bytes.size() >= most) {
        result.bounded = true;
        break;
      }
      size_t n = decoder->read(buf);
      if (n == 0) break;
      result.bytes.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
  } catch (const DamagedStream& e) {
    result.damage = e.what();
  }
  return result;
}

inline Decoded decode(const EntryParams& entry, std::string_view packed, size_t block = 4096,
                      size_t piece = 64 * 1024, size_t most = kNoBound) {
  return decode_with([&](PackedSource& source) { return make_decoder(entry, source); }, packed,
                     block, piece, most);
}

inline Decoded decode(uint16_t method, const std::vector<uint8_t>& packed, uint64_t size,
                      size_t block = 4096, size_t piece = 64 * 1024) {
  EntryParams entry;
  entry.method = method;
  entry.unpacked_size = size;
  return decode(entry, as_chars(packed), block, piece);
}

// Where a decode of data cut small (split, described by where) tells other than one of the same
// data in large pieces (whole), or nullopt: the same damage, and the same bytes but that the
// block in which the damage shows is lost with it, so that one output is the other's start; where
// either stopped at a bound, the same bytes as far as both went.
inline std::optional<std::string> disagreement(const Decoded& whole, const Decoded& split,
                                               const std::string& where) {
  if (whole.bounded || split.bounded) {
    size_t n = std::min(whole.bytes.size(), split.bytes.size());
    if (whole.bytes.compare(0, n, split.bytes, 0, n) != 0) return "other bytes " + where;
    return std::nullopt;
  }
  if (whole.damage != split.damage) {
    return "damage \"" + split.damage + "\" " + where + ", \"" + whole.damage + "\" in one";
  }
  if (whole.damage.empty()) {
    if (whole.bytes != split.bytes) return "other bytes " + where;
    return std::nullopt;
  }
  const std::string& a = whole.bytes.size() < split.bytes.size() ? whole.bytes : split.bytes;
  const std::string& b = whole.bytes.size() < split.bytes.size() ? split.bytes : whole.bytes;
  if (b.compare(0, a.size(), a) != 0) return "other bytes before the damage " + where;
  return std::nullopt;
}

// The entry's decoder over packed pulled in blocks of block bytes from pieces of piece bytes,
// against the same in one large block: nullopt where they agree. most bounds the output.
inline std::optional<std::string> split_read_differs(const EntryParams& entry,
                                                     std::string_view packed, size_t block,
                                                     size_t piece, size_t most = kNoBound) {
  Decoded whole = decode(entry, packed, 1 << 16, 64 * 1024, most);
  Decoded split = decode(entry, packed, block, piece, most);
  return disagreement(
      whole, split,
      "in blocks of " + std::to_string(block) + " from pieces of " + std::to_string(piece));
}

// A decoder fuzz input: two bytes of flags and two of the unpacked size in 16s, both
// little-endian, then the packed data.
constexpr size_t kFuzzHeaderSize = 4;

inline EntryParams fuzz_entry(uint16_t method, const uint8_t* header) {
  EntryParams entry;
  entry.method = method;
  entry.flags = static_cast<uint16_t>(header[0] | (header[1] << 8));
  // Sizes up to 1 MiB keep each run short.
  entry.unpacked_size = static_cast<uint64_t>(header[2] | (header[3] << 8)) * 16;
  return entry;
}

// The decoder fuzz targets, each over one method; reduce_fuzz's input chooses one of the four
// compression factors (methods 2 to 5) by the lowest two bits of its flags, which reduce does not
// read.
struct DecoderTarget {
  const char* name;
  uint16_t method;
};
inline constexpr DecoderTarget kDecoderTargets[] = {
    {"shrink_fuzz", 1}, {"reduce_fuzz", 2}, {"implode_fuzz", 6}, {"deflate64_fuzz", 9}};

inline uint16_t target_method(uint16_t method, const uint8_t* data, size_t size) {
  return method == 2 && size > 0 ? static_cast<uint16_t>(2 + (data[0] & 3)) : method;
}

// A target's seeds as the target reads them.
struct Seed {
  std::string name;
  EntryParams entry;
  std::string packed;
};

inline std::vector<Seed> seeds(const DecoderTarget& target) {
  std::vector<Seed> out;
  for (auto& [name, bytes] : fuzzing::seed_corpus(target.name)) {
    if (bytes.size() < kFuzzHeaderSize) continue;
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    out.push_back({name, fuzz_entry(target_method(target.method, data, bytes.size()), data),
                   bytes.substr(kFuzzHeaderSize)});
  }
  return out;
}

}  // namespace archex::zipcodec::testing
