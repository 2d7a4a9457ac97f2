// The shrink decoder on hand-made code sequences: what the encoder tests against Info-ZIP unzip
// cannot reach (block sizes, the stated size, the widest code, the end of the data). The partial
// clear's open points are checked against unzip itself in tests/zipmethods/test_shrink.py.
#include "tools/zipcodec/shrink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zipcodec/testing/decode_testing.h"

namespace archex::zipcodec {
namespace {

using testing::BitPacker;
using testing::decode;

constexpr uint32_t kA = 'a', kB = 'b', kC = 'c';

// Codes that each name the entry made by the code before: ever longer strings.
std::vector<uint8_t> growing_strings() {
  BitPacker p;
  p.put_all({kA, kB, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266}, 9);
  return p.bytes();
}

TEST(Shrink, BlocksOfAnySizeGiveTheSameBytes) {
  std::string whole = decode(1, growing_strings(), 42).bytes;
  ASSERT_EQ(whole,
            "a"
            "b"
            "ab"
            "ba"
            "abb"
            "baa"
            "abbb"
            "baaa"
            "abbbb"
            "baaaa"
            "abbbbb"
            "baaaaa");
  for (size_t block : {1, 2, 3, 7}) {
    testing::Decoded d = decode(1, growing_strings(), 42, block);
    EXPECT_EQ(d.bytes, whole) << "block " << block;
    EXPECT_EQ(d.damage, "") << "block " << block;
  }
}

TEST(Shrink, EndsAtTheStatedSizeEvenInsideAString) {
  // The stream goes on past the stated size: nothing of it is read or handed out.
  EXPECT_EQ(decode(1, growing_strings(), 10, 3).bytes, "ababbaabbb");
  EXPECT_EQ(decode(1, {}, 0).damage, "");
}

TEST(Shrink, CodesWidenUpToThirteenBits) {
  // Four increases give 13-bit codes; a fifth is damage.
  BitPacker p;
  p.put(kA, 9);
  for (unsigned width = 9; width < 13; ++width) p.put(256, width).put(1, width);
  p.put(kB, 13).put(257, 13).put(kC, 13);
  EXPECT_EQ(decode(1, p.bytes(), 5).bytes, "ababc");
  p.put(256, 13).put(1, 13).put(kA, 14);
  EXPECT_EQ(decode(1, p.bytes(), 6).damage, "invalid shrink code size");
}

TEST(Shrink, DamagedStreams) {
  struct Case {
    const char* label;
    std::vector<uint32_t> codes;
    uint64_t size;
  };
  const Case cases[] = {
      {"a first code that names no string", {257}, 3},
      {"a free code before any entry can be made", {256, 2, 300}, 2},
      {"an entry whose parent, freed by a clear, is itself", {kA, kB, 257, 256, 2, kC, 257}, 12},
  };
  for (const Case& c : cases) {
    BitPacker p;
    for (uint32_t code : c.codes) p.put(code, 9);
    EXPECT_EQ(decode(1, p.bytes(), c.size).damage, "invalid shrink code") << c.label;
  }
  BitPacker p;
  p.put_all({kA, kB}, 9);
  EXPECT_EQ(decode(1, p.bytes(), 3).damage, "shrunk data ends early");
}

TEST(Shrink, AFullTableClearedAndTakenAgainLowestFirst) {
  // (Info-ZIP unzip decodes these codes to the same bytes, and finds the last one damaged.)
  // A chain of 64 entries, each the entry being made and the parent of the next, then literals
  // whose entries fill the table: all of these are leaves but the first.
  constexpr unsigned kChain = 64;
  constexpr unsigned kEnd = 256 + kChain;  // the chain's last code
  BitPacker p;
  unsigned width = 9;
  auto put = [&](uint32_t code) {
    if (code >= (1u << width)) {
      p.put(256, width).put(1, width);
      ++width;
    }
    p.put(code, width);
  };
  std::string expected = "a";
  put(kA);
  for (unsigned code = 257; code <= kEnd; ++code) {
    put(code);
    expected += std::string(code - 255, 'a');
  }
  for (unsigned code = kEnd + 1; code < 8192; ++code) put('x');
  expected += std::string(8191 - kEnd, 'x');
  // The clear frees everything after the chain; entries are made again from its end on.
  put(256), put(2);
  put('b');       // kEnd + 1: "xb"
  put(kEnd + 1);  // kEnd + 2: "bx"
  put(kEnd + 2);  // kEnd + 3: "xbb"
  put(kEnd);      // kEnd + 4: "bxa"
  expected +=
      "b"
      "xb"
      "bx" +
      std::string(kChain + 1, 'a');
  // The second clear frees the two new leaves and the chain's end, whose child went in the
  // first: its code is the lowest free, taken by an entry whose parent is itself.
  put(256), put(2);
  put('d');       // kEnd: looping
  put(kEnd + 3);  // free: the entry being made, "dd"
  put(kEnd + 4);  // free: "ddd"
  expected +=
      "d"
      "dd"
      "ddd";
  testing::Decoded d = decode(1, p.bytes(), expected.size(), 1000);
  EXPECT_EQ(d.damage, "");
  EXPECT_EQ(d.bytes, expected);
  put(kEnd);
  EXPECT_EQ(decode(1, p.bytes(), expected.size() + 1).damage, "invalid shrink code");
}

}  // namespace
}  // namespace archex::zipcodec
