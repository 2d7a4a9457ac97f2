// The reduce decoder on streams made by hand from the format's rules: no outside decoder reads
// reduce, so these vectors are what the tests' encoder is checked against.
#include "tools/zipcodec/reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/zipcodec/testing/decode_testing.h"

namespace archex::zipcodec {
namespace {

using testing::BitPacker;
using testing::decode;

// 256 empty follower sets: every byte of the middle stream is then 8 plain bits.
std::vector<uint8_t> plain(const std::vector<uint8_t>& middle) {
  std::vector<uint8_t> packed(192 + middle.size(), 0);
  std::copy(middle.begin(), middle.end(), packed.begin() + 192);
  return packed;
}

// 300 bytes, each a byte of its own within any 251: DLE among them, written as DLE 0.
std::vector<uint8_t> prefix_middle(std::string* data) {
  std::vector<uint8_t> middle;
  for (int i = 0; i < 300; ++i) {
    uint8_t b = static_cast<uint8_t>(i % 251);
    data->push_back(static_cast<char>(b));
    middle.push_back(b);
    if (b == 0x90) middle.push_back(0);
  }
  return middle;
}

TEST(Reduce, DistanceAndLengthSplitByFactor) {
  for (unsigned factor = 1; factor <= 4; ++factor) {
    unsigned length_bits = 8 - factor;
    std::string data;
    std::vector<uint8_t> middle = prefix_middle(&data);
    // Distance 300 (high bits 1, low byte 43), length 5 (2 over the shortest).
    middle.insert(middle.end(), {0x90, static_cast<uint8_t>((1u << length_bits) | 2), 43});
    data += data.substr(0, 5);
    // The longest length: all length bits set, then 255 more; distance 1.
    middle.insert(middle.end(), {0x90, static_cast<uint8_t>((1u << length_bits) - 1), 255, 0});
    data += std::string((1u << length_bits) - 1 + 255 + 3, data.back());
    // The farthest distance, 256 << factor; from factor 2 on it reaches before the start,
    // where the data counts as zeros.
    uint8_t far = static_cast<uint8_t>((((1u << factor) - 1) << length_bits) | 1);
    middle.insert(middle.end(), {0x90, far, 255});
    size_t distance = 256u << factor;
    data += data.size() >= distance ? data.substr(data.size() - distance, 4) : std::string(4, '\0');
    // DLE 0 is a DLE of the data.
    middle.insert(middle.end(), {'x', 0x90, 0, 'y'});
    data += "x\x90y";
    testing::Decoded d = decode(static_cast<uint16_t>(factor + 1), plain(middle), data.size());
    EXPECT_EQ(d.damage, "") << "factor " << factor;
    EXPECT_TRUE(d.bytes == data) << "factor " << factor;
  }
}

TEST(Reduce, CopiesGoOnAcrossBlocksAndStopAtTheStatedSize) {
  // "ab", then 200 bytes copied from distance 2 (factor 1: 127 + 70 + 3).
  std::vector<uint8_t> packed = plain({'a', 'b', 0x90, 127, 70, 1});
  std::string ab;
  for (int i = 0; i < 101; ++i) ab += "ab";
  for (size_t block : {1, 3, 64}) {
    EXPECT_EQ(decode(2, packed, 202, block).bytes, ab) << "block " << block;
    EXPECT_EQ(decode(2, packed, 7, block).bytes, ab.substr(0, 7)) << "block " << block;
  }
  EXPECT_EQ(decode(2, {}, 0).damage, "");
}

TEST(Reduce, FollowerSets) {
  // S(0) = {A}: one index bit. S(A) = {B, C, D}: two index bits. Every other set empty.
  BitPacker p;
  for (int j = 255; j >= 0; --j) {
    if (j == 'A') {
      p.put(3, 6).put_all({'B', 'C', 'D'}, 8);
    } else if (j == 0) {
      p.put(1, 6).put('A', 8);
    } else {
      p.put(0, 6);
    }
  }
  BitPacker q = p;
  p.put(0, 1).put(0, 1);    // after 0: in the set, index 0: A
  p.put(0, 1).put(2, 2);    // after A: in the set, index 2: D
  p.put('Z', 8);            // after D: no set, the byte
  p.put(0, 8);              // after Z: 0
  p.put(1, 1).put('Q', 8);  // after 0: not in the set, the byte
  p.put(0, 1).put(0, 1);    // after Q: no set, so these 8 bits are the byte 0
  p.put(0, 6);
  testing::Decoded d = decode(4, p.bytes(), 6);
  EXPECT_EQ(d.damage, "");
  EXPECT_EQ(d.bytes, std::string("ADZ\0Q\0", 6));

  q.put(0, 1).put(0, 1).put(0, 1).put(3, 2);  // A, then index 3 of a set of three
  EXPECT_EQ(decode(4, q.bytes(), 2).damage, "invalid reduce follower index");
}

TEST(Reduce, DamagedStreams) {
  BitPacker too_many;
  too_many.put(33, 6);
  EXPECT_EQ(decode(5, too_many.bytes(), 1).damage, "invalid reduce follower set");
  EXPECT_EQ(decode(5, std::vector<uint8_t>(100, 0), 1).damage, "reduced data ends early");
  EXPECT_EQ(decode(5, plain({'a', 0x90}), 3).damage, "reduced data ends early");
}

}  // namespace
}  // namespace archex::zipcodec
