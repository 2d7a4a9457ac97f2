// The compress decoder on hand-made streams, one for each point its writers settle: the entry a
// code one past the table stands for, the numbering after a clear, the padding to the end of a
// group when the code size grows, the ordinary code 256 without block mode, and the header and
// codes that are damage. Files that compress itself wrote are checked in
// tests/zipmethods/test_compressed.py.
#include "tools/zipcodec/lzw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zipcodec/testing/decode_testing.h"

namespace archex::zipcodec {
namespace {

constexpr uint8_t kBlock16 = 0x90;  // block mode, codes up to 16 bits
constexpr uint8_t kPlain16 = 0x10;  // no block mode

// A .Z stream: the header, then codes as given, each (value, width); a value of -1 stands for the
// padding to the end of the current group of eight codes of that width.
std::vector<uint8_t> stream(uint8_t flags, const std::vector<std::pair<int, unsigned>>& codes) {
  testing::BitPacker bits;
  bits.put(kCompressMagic[0], 8).put(kCompressMagic[1], 8).put(flags, 8);
  unsigned in_group = 0;
  for (auto [value, width] : codes) {
    if (value < 0) {
      for (; in_group % 8 != 0; ++in_group) bits.put(0, width);
      in_group = 0;
      continue;
    }
    bits.put(static_cast<uint32_t>(value), width);
    ++in_group;
  }
  return bits.bytes();
}

testing::Decoded decode(const std::vector<uint8_t>& packed, size_t block = 4096,
                        size_t piece = 64 * 1024) {
  return testing::decode_with(make_lzw_decoder, testing::as_chars(packed), block, piece);
}

TEST(Lzw, SettledPointsOfTheFormat) {
  struct Case {
    const char* label;
    std::vector<uint8_t> packed;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"a code one past the table: the string before and its own first byte",
       stream(kBlock16, {{'a', 9}, {257, 9}, {258, 9}}), "aaaaaa"},
      {"after a clear the next code's entry is 256, lost; the one after makes 257",
       stream(kBlock16, {{'a', 9}, {'b', 9}, {256, 9}, {-1, 9}, {'c', 9}, {257, 9}}), "abccc"},
      {"without block mode 256 is the first entry",
       stream(kPlain16, {{'a', 9}, {'b', 9}, {256, 9}}), "abab"},
      {"a header and nothing more", stream(kBlock16, {}), ""},
      {"bits too few for a last code are no code", stream(kBlock16, {{'a', 9}, {1, 4}}), "a"},
  };
  // Without block mode the 257th code fills the table of 9-bit codes: the rest of its group is
  // padding, and codes of 10 bits follow, 256 still the string of the first two.
  std::vector<std::pair<int, unsigned>> growing;
  std::string grown;
  for (int i = 0; i < 257; ++i) {
    growing.push_back({i % 256, 9});
    grown += static_cast<char>(i % 256);
  }
  growing.insert(growing.end(), {{-1, 9}, {'y', 10}, {256, 10}});
  grown += std::string("y") + '\0' + '\1';
  cases.push_back({"the code size grows at the end of a group", stream(kPlain16, growing), grown});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::Decoded whole = decode(c.packed);
    EXPECT_EQ(whole.damage, "");
    EXPECT_EQ(whole.bytes, c.bytes);
    testing::Decoded split = decode(c.packed, 1, 1);
    EXPECT_EQ(split.damage, "");
    EXPECT_EQ(split.bytes, c.bytes);
  }
}

TEST(Lzw, DamageIsNamedAfterTheBytesBeforeIt) {
  struct Case {
    const char* label;
    std::vector<uint8_t> packed;
    std::string bytes;
    std::string damage;
  };
  std::vector<Case> cases = {
      {"a code two past the table", stream(kBlock16, {{'a', 9}, {258, 9}}), "a",
       "invalid code in compressed data"},
      {"a first code that is no byte", stream(kPlain16, {{256, 9}}), "",
       "invalid code in compressed data"},
      {"no magic number", {0x1f, 0x8b, 0x90, 0x61}, "", "not compressed data"},
      {"code size 8", stream(0x88, {{'a', 9}}), "", "invalid code size in compressed data"},
      {"code size 17", stream(0x91, {{'a', 9}}), "", "invalid code size in compressed data"},
      {"a header cut short", {0x1f, 0x9d}, "", "compressed data ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::Decoded d = decode(c.packed);
    EXPECT_EQ(d.damage, c.damage);
    EXPECT_EQ(d.bytes, c.bytes);
  }
}

}  // namespace
}  // namespace archex::zipcodec
