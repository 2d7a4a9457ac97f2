#include "tools/zipcodec/shrink.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tools/zipcodec/bit_reader.h"

namespace archex::zipcodec {

namespace {

constexpr unsigned kFirstCodeSize = 9;
constexpr unsigned kLastCodeSize = 13;
constexpr unsigned kTableSize = 1u << kLastCodeSize;  // codes 0 to 8191
constexpr unsigned kControl = 256;                    // followed by a subcode
constexpr unsigned kFirstDynamic = 257;
constexpr unsigned kSubcodeGrow = 1;
constexpr unsigned kSubcodePartialClear = 2;
constexpr int kNoPrevious = -1;

constexpr std::array<uint16_t, kTableSize> initial_lengths() {
  std::array<uint16_t, kTableSize> lengths{};
  for (unsigned c = 0; c < 256; ++c) lengths[c] = 1;
  return lengths;
}

// LZW over a table of 8192 codes: 0 to 255 the bytes, 256 the control code, 257 up the strings
// the stream builds, each a parent code and one byte more. A string is written out by walking its
// chain of parents from the last byte back to the first.
//
// Points the stream format leaves open are settled as the archives of the time are read (as
// Info-ZIP unzip reads them):
// - An entry is made when the code after its parent arrives: the parent is the code before, the
//   byte the first byte of the new code's string. The code just arrived may be that very entry
//   (the string before, plus its own first byte); so reads any free code, and the entry is
//   made in the lowest free code as always.
// - A partial clear frees every string that is no other string's parent; the code before it
//   stays the parent of the next entry even when the clear freed it. Such an entry then reads
//   through whatever string later takes the freed code, and one whose chain comes back to itself
//   is damaged.
// - A control code with a subcode other than 1 or 2 is passed over.
// - With the table full, a code makes no entry.
class ShrinkDecoder final : public Decoder {
 public:
  ShrinkDecoder(const EntryParams& entry, PackedSource& packed)
      : bits_(packed, "shrunk data ends early"), remaining_(entry.unpacked_size) {}

  std::optional<uint64_t> unused_input() const override { return bits_.bytes_unused(); }

  size_t read(std::span<uint8_t> out) override {
    size_t limit = static_cast<size_t>(std::min<uint64_t>(out.size(), remaining_));
    uint8_t* dest = out.data();
    size_t n = 0;
    while (n < limit) {
      if (pending_ != kTableSize) {
        size_t take = std::min(limit - n, kTableSize - pending_);
        std::memcpy(dest + n, string_.data() + pending_, take);
        pending_ += take;
        n += take;
        continue;
      }
      BitReader::Fast fast = bits_.take();
      // A code takes at most 13 bits, a control code and its subcode 26.
      while (n < limit && pending_ == kTableSize && fast.has_bytes(8)) {
        if (fast.count < 2 * kLastCodeSize) fast.refill();
        n += decode_code(fast, dest + n, limit - n);
      }
      bits_.give_back(fast);
      if (n < limit && pending_ == kTableSize) n += decode_code(bits_, dest + n, limit - n);
    }
    remaining_ -= n;
    return n;
  }

 private:
  // Reads one code. A string that fits in the room at dest is written there and its length
  // returned; one that does not lands in string_[pending_..], and 0 is returned, as for a
  // control sequence.
  template <typename Bits>
  size_t decode_code(Bits& bits, uint8_t* dest, size_t room) {
    unsigned code = bits.bits(code_size_);
    if (code == kControl) {
      control(bits.bits(code_size_));
      return 0;
    }
    // The slot the next entry takes, where the stream has made a string before.
    unsigned slot = previous_ == kNoPrevious ? kTableSize : free_slot();
    if (slot != kTableSize) parent_[slot] = static_cast<uint16_t>(previous_);
    // A free code reads as the entry being made: the string before and its first byte.
    unsigned node = code;
    size_t length;
    if (code >= kFirstDynamic && !used_[code]) {
      if (slot == kTableSize) throw DamagedStream("invalid shrink code");
      node = slot;
      length = previous_length_ + 1;
    } else {
      // The length the entry had when made: an entry whose parent was freed and taken again
      // reads through a string of another length, and the walk below finds it out.
      length = length_[node];
    }

    size_t written = 0;
    uint8_t* start = nullptr;
    if (length <= room) {
      start = walk(node, slot, dest + length, dest);
      if (start == dest) written = length;
    }
    if (written == 0) {
      start = walk(node, slot, string_.data() + kTableSize, string_.data());
      if (start == nullptr) throw DamagedStream("invalid shrink code");  // a chain that loops
      length = static_cast<size_t>(string_.data() + kTableSize - start);
      pending_ = static_cast<size_t>(start - string_.data());
    }
    if (slot != kTableSize) {
      suffix_[slot] = *start;
      length_[slot] = static_cast<uint16_t>(previous_length_ + 1);
      used_[slot] = 1;
      next_free_ = slot + 1;
    }
    previous_ = static_cast<int>(code);
    previous_length_ = length;
    return written;
  }

  // Writes the string of node so that it ends just before end, going back no further than
  // lower, and returns where it starts; nullptr when it would go further. The entry being made
  // (slot), when the chain passes through it, ends in the first byte of this very string, known
  // only at the end of the walk.
  uint8_t* walk(unsigned node, unsigned slot, uint8_t* end, uint8_t* lower) {
    uint8_t* p = end;
    uint8_t* slot_byte = nullptr;
    while (node >= kFirstDynamic) {
      if (p - lower < 2) return nullptr;  // no room for this byte and the first
      --p;
      if (node == slot) {
        slot_byte = p;
      } else if (!used_[node]) {
        throw DamagedStream("invalid shrink code");
      }
      *p = suffix_[node];
      node = parent_[node];
    }
    *--p = static_cast<uint8_t>(node);
    if (slot_byte != nullptr) *slot_byte = *p;
    return p;
  }

  void control(unsigned subcode) {
    if (subcode == kSubcodeGrow) {
      if (code_size_ == kLastCodeSize) throw DamagedStream("invalid shrink code size");
      ++code_size_;
    } else if (subcode == kSubcodePartialClear) {
      partial_clear();
    }
  }

  // Frees the leaves: the strings that are no other string's parent. Freed codes are taken
  // again lowest first.
  void partial_clear() {
    std::array<uint8_t, kTableSize> is_parent{};
    for (unsigned c = kFirstDynamic; c < kTableSize; ++c) is_parent[parent_[c]] |= used_[c];
    for (unsigned c = kFirstDynamic; c < kTableSize; ++c) used_[c] &= is_parent[c];
    next_free_ = kFirstDynamic;
  }

  // The lowest free code, or kTableSize when the table is full. Between clears codes are only
  // taken, never freed, so the search goes on from the last one taken.
  unsigned free_slot() {
    while (next_free_ < kTableSize && used_[next_free_]) ++next_free_;
    return next_free_;
  }

  BitReader bits_;
  uint64_t remaining_;  // unpacked bytes not yet handed out
  unsigned code_size_ = kFirstCodeSize;
  int previous_ = kNoPrevious;  // the code read before, once there is one
  unsigned next_free_ = kFirstDynamic;
  std::array<uint16_t, kTableSize> parent_{};
  std::array<uint8_t, kTableSize> suffix_{};
  std::array<uint16_t, kTableSize> length_ = initial_lengths();
  std::array<uint8_t, kTableSize> used_{};  // 1 for a code from 257 up that holds a string
  size_t previous_length_ = 0;
  // The last string decoded, right-aligned; the bytes from pending_ on are not yet handed out.
  std::array<uint8_t, kTableSize> string_{};
  size_t pending_ = kTableSize;
};

}  // namespace

std::unique_ptr<Decoder> make_shrink_decoder(const EntryParams& entry, PackedSource& packed) {
  return std::make_unique<ShrinkDecoder>(entry, packed);
}

}  // namespace archex::zipcodec
