#include "tools/zipcodec/lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace archex::zipcodec {

namespace {

constexpr unsigned kFirstWidth = 9;
constexpr unsigned kWidest = 16;
constexpr unsigned kClear = 256;  // in block mode: the table starts again
constexpr size_t kTableSize = size_t{1} << kWidest;
constexpr uint8_t kWidthMask = 0x1f;
constexpr uint8_t kBlockMode = 0x80;
constexpr size_t kInBlock = 64 * 1024;
constexpr int kEnd = -1;

// LZW over a table of up to 2^widest codes: 0 to 255 the bytes, then the strings the stream
// builds, each a parent code and one byte more. The points of the format that its writers settle
// rather than its description:
// - Codes are written in groups of eight, a group being as many bytes as the code size has bits.
//   When the code size grows, and after a clear, the rest of the group is padding: the next code
//   begins with the next group.
// - The code size grows before the code that the next free entry no longer fits in; it never
//   grows past the widest the header states.
// - After a clear the next code is read as data, and the entry it would make lands in 256, which
//   no code can reach; the code after it makes entry 257.
// - A code one past the last entry stands for the entry being made: the string before, plus its
//   own first byte. A code further on is damage.
class LzwDecoder final : public Decoder {
 public:
  explicit LzwDecoder(PackedSource& packed) : packed_(packed) {}

  size_t read(std::span<uint8_t> out) override {
    if (!damage_.empty()) throw DamagedStream(damage_);
    if (!started_) start();
    size_t n = 0;
    while (n < out.size()) {
      if (pending_ < string_.size()) {
        size_t take = std::min(out.size() - n, string_.size() - pending_);
        std::memcpy(out.data() + n, string_.data() + pending_, take);
        pending_ += take;
        n += take;
        continue;
      }
      if (ended_) break;
      try {
        if (!decode_code()) break;
      } catch (const DamagedStream& e) {
        // The bytes before the damage are handed out first; the damage comes with the next read.
        if (n == 0) throw;
        damage_ = e.what();
        break;
      }
    }
    return n;
  }

 private:
  void start() {
    started_ = true;
    uint8_t head[3];
    for (uint8_t& b : head) {
      int c = next_byte();
      if (c < 0) throw DamagedStream("compressed data ends early");
      b = static_cast<uint8_t>(c);
    }
    if (head[0] != kCompressMagic[0] || head[1] != kCompressMagic[1]) {
      throw DamagedStream("not compressed data");
    }
    widest_ = head[2] & kWidthMask;
    if (widest_ < kFirstWidth || widest_ > kWidest) {
      throw DamagedStream("invalid code size in compressed data");
    }
    block_mode_ = (head[2] & kBlockMode) != 0;
    limit_ = uint32_t{1} << widest_;
    free_ = block_mode_ ? kClear + 1 : kClear;
    set_width(kFirstWidth);
  }

  void set_width(unsigned width) {
    width_ = width;
    max_code_ = width_ == widest_ ? limit_ : (uint32_t{1} << width_) - 1;
  }

  // Reads the next code and puts its string in string_[pending_..]; false at the end of the data.
  bool decode_code() {
    int code = next_code();
    if (code == kEnd) {
      ended_ = true;
      return false;
    }
    if (code == static_cast<int>(kClear) && block_mode_) {
      free_ = kClear;
      clear_ = true;
      code = next_code();
      if (code == kEnd) {
        ended_ = true;
        return false;
      }
    }
    const int incode = code;
    size_t at = string_.size();
    uint32_t node = static_cast<uint32_t>(code);
    if (node >= free_) {
      if (node > free_ || previous_ < 0) throw DamagedStream("invalid code in compressed data");
      string_[--at] = first_;  // the entry being made ends in its own first byte
      node = static_cast<uint32_t>(previous_);
    }
    while (node >= 256) {
      if (at < 2) throw DamagedStream("invalid code in compressed data");  // a chain that loops
      string_[--at] = suffix_[node];
      node = prefix_[node];
    }
    first_ = static_cast<uint8_t>(node);
    string_[--at] = first_;
    if (previous_ >= 0 && free_ < limit_) {
      prefix_[free_] = static_cast<uint16_t>(previous_);
      suffix_[free_] = first_;
      ++free_;
    }
    previous_ = incode;
    pending_ = at;
    return true;
  }

  // The next code, kEnd when no whole code is left.
  int next_code() {
    if (clear_ || free_ > max_code_ || group_pos_ + width_ > group_bits_) {
      if (clear_) {
        set_width(kFirstWidth);
        clear_ = false;
      } else if (free_ > max_code_) {
        set_width(width_ + 1);
      }
      size_t got = 0;
      while (got < width_) {
        int c = next_byte();
        if (c < 0) break;
        group_[got++] = static_cast<uint8_t>(c);
      }
      group_bits_ = static_cast<unsigned>(got * 8);
      group_pos_ = 0;
      if (group_bits_ < width_) return kEnd;
    }
    // A code of up to 16 bits spans at most three bytes of the group, least significant first.
    const uint8_t* p = group_ + group_pos_ / 8;
    uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16;
    uint32_t value = (bits >> (group_pos_ % 8)) & ((uint32_t{1} << width_) - 1);
    group_pos_ += width_;
    return static_cast<int>(value);
  }

  int next_byte() {
    if (in_pos_ == in_len_) {
      if (source_ended_) return -1;
      if (!in_) in_.reset(new uint8_t[kInBlock]);
      in_len_ = packed_.read({in_.get(), kInBlock});
      in_pos_ = 0;
      if (in_len_ == 0) {
        source_ended_ = true;
        return -1;
      }
    }
    return in_[in_pos_++];
  }

  PackedSource& packed_;
  std::unique_ptr<uint8_t[]> in_;
  size_t in_pos_ = 0;
  size_t in_len_ = 0;
  bool source_ended_ = false;

  bool started_ = false;
  bool ended_ = false;
  std::string damage_;  // found after bytes that were handed out first
  unsigned widest_ = kWidest;
  bool block_mode_ = true;
  uint32_t limit_ = kTableSize;  // one past the last code the table may hold
  uint32_t free_ = kClear + 1;   // the entry the next code makes
  unsigned width_ = kFirstWidth;
  uint32_t max_code_ = 0;  // past this free entry the code size grows
  bool clear_ = false;     // a clear was read: the next code starts a group at 9 bits
  int previous_ = -1;      // the code before, once there is one
  uint8_t first_ = 0;      // the first byte of the string before

  // The current group of codes: up to 16 bytes (two more for reading three at a time), of which
  // group_bits_ bits hold codes.
  uint8_t group_[kWidest + 2] = {};
  unsigned group_bits_ = 0;
  unsigned group_pos_ = 0;

  std::array<uint16_t, kTableSize> prefix_{};
  std::array<uint8_t, kTableSize> suffix_{};
  // The last string decoded, right-aligned; the bytes from pending_ on are not yet handed out.
  std::array<uint8_t, kTableSize + 1> string_{};
  size_t pending_ = kTableSize + 1;
};

}  // namespace

std::unique_ptr<Decoder> make_lzw_decoder(PackedSource& packed) {
  return std::make_unique<LzwDecoder>(packed);
}

}  // namespace archex::zipcodec
