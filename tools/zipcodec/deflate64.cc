#include "tools/zipcodec/deflate64.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "tools/zipcodec/bit_reader.h"
#include "tools/zipcodec/history.h"
#include "tools/zipcodec/prefix_code.h"

namespace archex::zipcodec {

namespace {

constexpr char kEndsEarly[] = "deflate64 data ends early";
constexpr char kBadBlockType[] = "invalid deflate64 block type";
constexpr char kBadStoredLength[] = "invalid deflate64 stored block length";
constexpr char kBadLengths[] = "invalid deflate64 code lengths";
constexpr char kBadCode[] = "invalid deflate64 code";
constexpr char kBadDistance[] = "invalid deflate64 distance";

constexpr unsigned kEndOfBlock = 256;

// Match lengths of the symbols 257 to 285 and distances of the distance symbols 0 to 31: the
// smallest value and the extra bits that follow. Deflate64 gives symbol 285 sixteen extra bits
// from 3, and distance symbols 30 and 31 fourteen.
struct Base {
  uint32_t base;
  uint32_t extra;
};
constexpr std::array<Base, 29> kLengths = {{
    {3, 0},  {4, 0},  {5, 0},  {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1}, {13, 1},
    {15, 1}, {17, 1}, {19, 2}, {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3}, {59, 3},
    {67, 4}, {83, 4}, {99, 4}, {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {3, 16},
}};
constexpr std::array<Base, 32> kDistances = {{
    {1, 0},      {2, 0},      {3, 0},      {4, 0},      {5, 1},     {7, 1},     {9, 2},
    {13, 2},     {17, 3},     {25, 3},     {33, 4},     {49, 4},    {65, 5},    {97, 5},
    {129, 6},    {193, 6},    {257, 7},    {385, 7},    {513, 8},   {769, 8},   {1025, 9},
    {1537, 9},   {2049, 10},  {3073, 10},  {4097, 11},  {6145, 11}, {8193, 12}, {12289, 12},
    {16385, 13}, {24577, 13}, {32769, 14}, {49153, 14},
}};

// The order in which a dynamic block gives the lengths of the code-length code.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Deflate's blocks (stored, fixed and dynamic codes) over a 64 KiB window. Distances are checked
// against the data so far: one that reaches before its start is damage. Codes must fill their
// code space exactly, but for a lone code of one bit or no distance code at all.
class Deflate64Decoder : public Decoder {
 public:
  explicit Deflate64Decoder(PackedSource& packed) : in_(packed, kEndsEarly) {}

  std::optional<uint64_t> unused_input() const override { return in_.bytes_unused(); }

  size_t read(std::span<uint8_t> out) override {
    uint8_t* o = out.data();
    size_t end = out.size();
    size_t n = 0;
    while (n < end) {
      if (history_.match_pending()) {
        n = history_.continue_match(o, n, end);
        continue;
      }
      if (state_ == State::kHeader) {
        if (final_) {
          state_ = State::kDone;
        } else {
          read_header();
        }
      } else if (state_ == State::kStored) {
        size_t take = std::min<size_t>(stored_left_, end - n);
        in_.read_bytes(out.subspan(n, take));
        n += take;
        stored_left_ -= static_cast<uint32_t>(take);
        if (stored_left_ == 0) state_ = State::kHeader;
      } else if (state_ == State::kCodes) {
        n = decode_codes(o, n, end);
      } else {
        break;
      }
    }
    history_.commit(o, n);
    return n;
  }

 private:
  enum class State { kHeader, kStored, kCodes, kDone };

  void read_header() {
    final_ = in_.bits(1) != 0;
    switch (in_.bits(2)) {
      case 0: {
        in_.align_to_byte();
        uint32_t length = in_.bits(16);
        uint32_t check = in_.bits(16);
        if ((length ^ check) != 0xffff) throw DamagedStream(kBadStoredLength);
        stored_left_ = length;
        state_ = length > 0 ? State::kStored : State::kHeader;
        return;
      }
      case 1:
        use_fixed_codes();
        break;
      case 2:
        read_dynamic_codes();
        break;
      default:
        throw DamagedStream(kBadBlockType);
    }
    state_ = State::kCodes;
  }

  void use_fixed_codes() {
    if (fixed_) return;
    std::array<uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    literals_.build(lengths, false, kBadCode);
    std::array<uint8_t, 32> distances;
    distances.fill(5);
    distances_.build(distances, false, kBadCode);
    fixed_ = true;
  }

  void read_dynamic_codes() {
    fixed_ = false;
    unsigned literal_count = in_.bits(5) + 257;
    unsigned distance_count = in_.bits(5) + 1;
    unsigned length_count = in_.bits(4) + 4;
    if (literal_count > 286) throw DamagedStream(kBadLengths);
    std::array<uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < length_count; ++i) code_lengths[kCodeLengthOrder[i]] = in_.bits(3);
    PrefixCode length_code;
    length_code.build(code_lengths, false, kBadLengths);

    std::array<uint8_t, 286 + 32> lengths{};
    unsigned total = literal_count + distance_count;
    unsigned i = 0;
    while (i < total) {
      unsigned symbol = length_code.decode(in_);
      if (symbol < 16) {
        lengths[i++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      unsigned repeat;
      if (symbol == 16) {
        if (i == 0) throw DamagedStream(kBadLengths);
        value = lengths[i - 1];
        repeat = 3 + in_.bits(2);
      } else if (symbol == 17) {
        repeat = 3 + in_.bits(3);
      } else {
        repeat = 11 + in_.bits(7);
      }
      if (i + repeat > total) throw DamagedStream(kBadLengths);
      std::fill_n(lengths.begin() + i, repeat, value);
      i += repeat;
    }
    if (lengths[kEndOfBlock] == 0) throw DamagedStream(kBadLengths);
    literals_.build(std::span<const uint8_t>(lengths.data(), literal_count), false, kBadLengths);
    distances_.build(std::span<const uint8_t>(lengths.data() + literal_count, distance_count),
                     false, kBadLengths);
  }

  size_t decode_codes(uint8_t* o, size_t n, size_t end) {
    BitReader::Fast fast = in_.take();
    // A symbol with its extra bits takes at most 31 bits, a distance 29: a refill before each
    // while 16 bytes are left.
    while (n < end && state_ == State::kCodes && !history_.match_pending() && fast.has_bytes(16)) {
      if (fast.count < 32) fast.refill();
      n = step(fast, o, n, end);
    }
    in_.give_back(fast);
    if (n < end && state_ == State::kCodes && !history_.match_pending()) n = step(in_, o, n, end);
    return n;
  }

  // One literal, match or end of block. A match that does not fit before end is finished by
  // the next read().
  template <class Bits>
  size_t step(Bits& bits, uint8_t* o, size_t n, size_t end) {
    unsigned symbol = literals_.decode(bits);
    if (symbol < 256) {
      o[n] = static_cast<uint8_t>(symbol);
      return n + 1;
    }
    if (symbol == kEndOfBlock) {
      state_ = State::kHeader;
      return n;
    }
    if (symbol > 285) throw DamagedStream(kBadCode);
    const Base& length = kLengths[symbol - 257];
    size_t match = length.base + bits.bits(length.extra);
    if constexpr (std::is_same_v<Bits, BitReader::Fast>) {
      if (bits.count < 32) bits.refill();
    }
    unsigned distance_symbol = distances_.decode(bits);
    if (distance_symbol >= kDistances.size()) throw DamagedStream(kBadCode);
    const Base& distance_base = kDistances[distance_symbol];
    size_t distance = distance_base.base + bits.bits(distance_base.extra);
    if (distance > history_.total() + n) throw DamagedStream(kBadDistance);
    return history_.start_match(o, n, end, distance, match);
  }

  BitReader in_;
  State state_ = State::kHeader;
  bool final_ = false;  // the current block is the last
  bool fixed_ = false;  // the codes are the fixed ones
  uint32_t stored_left_ = 0;
  PrefixCode literals_;
  PrefixCode distances_;
  History<65536> history_;
};

}  // namespace

std::unique_ptr<Decoder> make_deflate64_decoder(const EntryParams&, PackedSource& packed) {
  return std::make_unique<Deflate64Decoder>(packed);
}

}  // namespace archex::zipcodec
