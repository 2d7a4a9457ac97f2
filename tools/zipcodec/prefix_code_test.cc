#include "tools/zipcodec/prefix_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zipcodec/bit_reader.h"
#include "tools/zipcodec/testing/decode_testing.h"

namespace archex::zipcodec {
namespace {

// Bits written first bit lowest, as the readers take them.
struct Bits {
  std::string bytes;
  unsigned used = 0;
  void put(unsigned bit) {
    if (used % 8 == 0) bytes.push_back(0);
    bytes.back() = static_cast<char>(bytes.back() | (bit << (used % 8)));
    ++used;
  }
};

// The canonical code of each symbol, first bit in the highest place.
std::vector<uint32_t> canonical(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0;
  for (unsigned length = 1; length <= PrefixCode::kMaxBits; ++length) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == length) codes[s] = code++;
    }
    code <<= 1;
  }
  return codes;
}

TEST(PrefixCode, RejectsLengthsThatDoNotMakeOneWholeCode) {
  struct Case {
    const char* label;
    std::vector<uint8_t> lengths;
    bool valid;
  } cases[] = {
      {"complete", {2, 2, 2, 3, 3}, true},
      {"one to sixteen bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, true},
      {"over-subscribed", {1, 1, 1}, false},
      {"incomplete", {2, 2, 2}, false},
      {"lone code of one bit", {0, 1, 0}, true},
      {"lone code of two bits", {0, 2}, false},
      {"no code", {0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    PrefixCode code;
    if (c.valid) {
      EXPECT_NO_THROW(code.build(c.lengths, false, "bad")) << c.label;
    } else {
      EXPECT_THROW(code.build(c.lengths, false, "bad"), DamagedStream) << c.label;
    }
  }
}

// Every symbol of a code with lengths from 1 to 16 bits (most past the table, found bit by bit),
// coded as they come and inverted, read back through the reader and its fast cursor, the data
// handed out a byte at a time so that the cursor gives way to the reader at every block end.
TEST(PrefixCode, DecodesShortAndLongCodesInBothBitSenses) {
  std::vector<uint8_t> lengths = {3, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 2};
  std::vector<uint32_t> codes = canonical(lengths);
  for (bool inverted : {false, true}) {
    Bits bits;
    std::vector<unsigned> symbols;
    for (unsigned round = 0; round < 3; ++round) {
      for (unsigned s = 0; s < lengths.size(); ++s) {
        for (unsigned i = lengths[s]; i-- > 0;) bits.put(((codes[s] >> i) & 1u) ^ inverted);
        symbols.push_back(s);
      }
    }
    PrefixCode code;
    code.build(lengths, inverted, "bad");
    for (size_t piece : {size_t{1}, size_t{64 * 1024}}) {
      SCOPED_TRACE(std::to_string(piece) + (inverted ? " inverted" : ""));
      testing::PieceSource source(bits.bytes, piece);
      BitReader reader(source, "ends early");
      for (size_t i = 0; i < symbols.size(); ++i) {
        if (i % 2 == 0) {
          BitReader::Fast fast = reader.take();
          if (fast.has_bytes(8)) {
            fast.refill();
            EXPECT_EQ(code.decode(fast), symbols[i]) << i;
            reader.give_back(fast);
            continue;
          }
        }
        EXPECT_EQ(code.decode(reader), symbols[i]) << i;
      }
      EXPECT_THROW(code.decode(reader), DamagedStream);
    }
  }
}

TEST(PrefixCode, BitsThatBeginNoCodeAreDamaged) {
  PrefixCode lone;
  lone.build(std::vector<uint8_t>{0, 1}, false, "bad");
  const std::string data("\x02", 1);
  testing::PieceSource source(data, 1);
  BitReader reader(source, "ends early");
  EXPECT_EQ(lone.decode(reader), 1u);
  try {
    lone.decode(reader);
    FAIL() << "the unused half of a lone code decoded";
  } catch (const DamagedStream& e) {
    EXPECT_STREQ(e.what(), "bad");
  }
}

}  // namespace
}  // namespace archex::zipcodec
