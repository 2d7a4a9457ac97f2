#include "tools/zipcodec/reduce.h"

#include <algorithm>
#include <array>

#include "tools/zipcodec/bit_reader.h"
#include "tools/zipcodec/history.h"

namespace archex::zipcodec {

namespace {

constexpr uint8_t kDle = 0x90;  // starts a back-reference; DLE 0 stands for DLE itself
constexpr unsigned kMaxFollowers = 32;
constexpr size_t kWindow = 4096;  // the farthest distance, factor 4: 15 * 256 + 255 + 1
constexpr size_t kMinMatch = 3;

// Bits of an index into a follower set of n bytes: enough for n - 1, and at least one.
constexpr uint8_t index_bits(unsigned n) {
  uint8_t bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}

// Two stages, run backwards. Each byte of the middle stream is coded through the follower set of
// the byte before it (a flag bit, then an index into the set or the byte itself); the middle
// stream is the output, with DLE sequences that copy earlier output. Bits are read least
// significant first.
class ReduceDecoder final : public Decoder {
 public:
  ReduceDecoder(const EntryParams& entry, PackedSource& packed)
      : bits_(packed, "reduced data ends early"),
        remaining_(entry.unpacked_size),
        length_bits_(8 - (entry.method - 1)) {}

  std::optional<uint64_t> unused_input() const override { return bits_.bytes_unused(); }

  size_t read(std::span<uint8_t> out) override {
    size_t end = static_cast<size_t>(std::min<uint64_t>(out.size(), remaining_));
    if (end == 0) return 0;
    if (!sets_read_) read_follower_sets();
    uint8_t* o = out.data();
    size_t n = 0;
    if (history_.match_pending()) n = history_.continue_match(o, n, end);
    while (n < end) {
      BitReader::Fast fast = bits_.take();
      // A byte of the middle stream takes at most 9 bits.
      while (n < end && fast.has_bytes(8)) {
        if (fast.count < 9) fast.refill();
        n = step(fast, o, n, end);
      }
      bits_.give_back(fast);
      if (n < end) n = step(bits_, o, n, end);
    }
    history_.commit(o, n);
    remaining_ -= n;
    return n;
  }

 private:
  enum class State { kByte, kAfterDle, kMoreLength, kDistance };

  unsigned length_mask() const { return (1u << length_bits_) - 1; }

  // The 256 sets, stored from the set of byte 255 down to that of byte 0: a 6-bit count, then
  // each byte of the set.
  void read_follower_sets() {
    for (int j = 255; j >= 0; --j) {
      unsigned count = bits_.bits(6);
      if (count > kMaxFollowers) throw DamagedStream("invalid reduce follower set");
      count_[j] = static_cast<uint8_t>(count);
      index_bits_[j] = index_bits(count);
      for (unsigned i = 0; i < count; ++i) followers_[j][i] = static_cast<uint8_t>(bits_.bits(8));
    }
    sets_read_ = true;
  }

  // One byte of the middle stream and what it does to the output at o[n..end).
  template <typename Bits>
  size_t step(Bits& bits, uint8_t* o, size_t n, size_t end) {
    uint8_t c = next_middle_byte(bits);
    switch (state_) {
      case State::kByte:
        if (c == kDle) {
          state_ = State::kAfterDle;
        } else {
          o[n++] = c;
        }
        return n;
      case State::kAfterDle:
        if (c == 0) {
          o[n++] = kDle;
          state_ = State::kByte;
        } else {
          lead_ = c;
          length_ = c & length_mask();
          state_ = length_ == length_mask() ? State::kMoreLength : State::kDistance;
        }
        return n;
      case State::kMoreLength:
        length_ += c;
        state_ = State::kDistance;
        return n;
      case State::kDistance:
        // Distances reach back before the start, where the output counts as zeros.
        state_ = State::kByte;
        return history_.start_match(o, n, end, ((size_t{lead_} >> length_bits_) << 8) + c + 1,
                                    length_ + kMinMatch);
    }
    return n;
  }

  template <typename Bits>
  uint8_t next_middle_byte(Bits& bits) {
    unsigned count = count_[last_];
    if (count == 0) {
      last_ = static_cast<uint8_t>(bits.bits(8));
    } else if (bits.bits(1) != 0) {
      last_ = static_cast<uint8_t>(bits.bits(8));
    } else {
      unsigned i = bits.bits(index_bits_[last_]);
      if (i >= count) throw DamagedStream("invalid reduce follower index");
      last_ = followers_[last_][i];
    }
    return last_;
  }

  BitReader bits_;
  uint64_t remaining_;    // unpacked bytes not yet handed out
  unsigned length_bits_;  // the low bits of the byte after DLE that give the length: 7 to 4
  bool sets_read_ = false;
  std::array<std::array<uint8_t, kMaxFollowers>, 256> followers_{};
  std::array<uint8_t, 256> count_{};
  std::array<uint8_t, 256> index_bits_{};
  uint8_t last_ = 0;  // the middle stream's byte before, 0 at the start
  State state_ = State::kByte;
  uint8_t lead_ = 0;     // the byte after DLE
  unsigned length_ = 0;  // the length so far, less the shortest match
  History<kWindow> history_;
};

}  // namespace

std::unique_ptr<Decoder> make_reduce_decoder(const EntryParams& entry, PackedSource& packed) {
  return std::make_unique<ReduceDecoder>(entry, packed);
}

}  // namespace archex::zipcodec
