#include "tools/zipcodec/implode.h"

#include <algorithm>
#include <array>

#include "tools/zipcodec/bit_reader.h"
#include "tools/zipcodec/history.h"
#include "tools/zipcodec/prefix_code.h"

namespace archex::zipcodec {

namespace {

constexpr char kEndsEarly[] = "imploded data ends early";
constexpr char kBadTree[] = "invalid implode tree";

// The trees come first (literals when flag bit 2 is set, then lengths, then distances), their
// codes the canonical ones of their lengths with every bit inverted. Then a flag bit before each
// symbol: 1 a literal (coded, or 8 raw bits without a literal tree), 0 a match: the distance's
// low 6 bits raw (7 with the 8K window of flag bit 1), its high 6 bits coded, then the length
// coded from the minimum match, the code 63 followed by a byte more to add. A match reaching
// before the start of the data copies zeros from there, as the archivers of the time decode it;
// the output stops at the stated size, inside a match too.
class ImplodeDecoder : public Decoder {
 public:
  ImplodeDecoder(const EntryParams& entry, PackedSource& packed)
      : in_(packed, kEndsEarly),
        remaining_(entry.unpacked_size),
        low_distance_bits_((entry.flags & 0x02) ? 7 : 6),
        literal_tree_((entry.flags & 0x04) != 0),
        min_match_(literal_tree_ ? 3 : 2) {}

  std::optional<uint64_t> unused_input() const override { return in_.bytes_unused(); }

  size_t read(std::span<uint8_t> out) override {
    // The trees open every stream, an empty one too.
    if (!trees_read_) read_trees();
    size_t end = static_cast<size_t>(std::min<uint64_t>(out.size(), remaining_));
    if (end == 0) return 0;
    uint8_t* o = out.data();
    size_t n = 0;
    if (history_.match_pending()) n = history_.continue_match(o, n, end);
    while (n < end) {
      BitReader::Fast fast = in_.take();
      // A whole symbol takes at most 48 bits: one refill before each while 16 bytes are left.
      while (n < end && fast.has_bytes(16)) {
        if (fast.count < 48) fast.refill();
        n = step(fast, o, n, end);
      }
      in_.give_back(fast);
      if (n < end) n = step(in_, o, n, end);
    }
    history_.commit(o, n);
    remaining_ -= n;
    return n;
  }

 private:
  // A tree as stored: a byte giving the number of bytes that follow less one, each byte a run of
  // lengths (high nibble: how many less one; low nibble: the length less one).
  void read_tree(PrefixCode& code, unsigned symbols) {
    std::array<uint8_t, 256> lengths{};
    unsigned bytes = in_.bits(8) + 1;
    unsigned filled = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      unsigned run = in_.bits(8);
      unsigned count = (run >> 4) + 1;
      if (filled + count > symbols) throw DamagedStream(kBadTree);
      std::fill_n(lengths.begin() + filled, count, static_cast<uint8_t>((run & 0x0f) + 1));
      filled += count;
    }
    if (filled != symbols) throw DamagedStream(kBadTree);
    code.build(std::span<const uint8_t>(lengths.data(), symbols), true, kBadTree);
  }

  void read_trees() {
    if (literal_tree_) read_tree(literals_, 256);
    read_tree(lengths_, 64);
    read_tree(distances_, 64);
    trees_read_ = true;
  }

  // One literal or match. A match that does not fit before end is finished by the next read().
  template <class Bits>
  size_t step(Bits& bits, uint8_t* o, size_t n, size_t end) {
    if (bits.bits(1)) {
      o[n] = static_cast<uint8_t>(literal_tree_ ? literals_.decode(bits) : bits.bits(8));
      return n + 1;
    }
    unsigned low = bits.bits(low_distance_bits_);
    unsigned distance = ((distances_.decode(bits) << low_distance_bits_) | low) + 1;
    unsigned length = lengths_.decode(bits);
    if (length == 63) length += bits.bits(8);
    return history_.start_match(o, n, end, distance, length + min_match_);
  }

  BitReader in_;
  uint64_t remaining_;  // bytes still to hand out
  const unsigned low_distance_bits_;
  const bool literal_tree_;
  const unsigned min_match_;
  bool trees_read_ = false;
  PrefixCode literals_;
  PrefixCode lengths_;
  PrefixCode distances_;
  History<8192> history_;
};

}  // namespace

std::unique_ptr<Decoder> make_implode_decoder(const EntryParams& entry, PackedSource& packed) {
  return std::make_unique<ImplodeDecoder>(entry, packed);
}

}  // namespace archex::zipcodec
