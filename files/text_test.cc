#include "files/text.h"
#include "runtime/testing/error_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "runtime/runtime_error.h"

namespace archex {
namespace {

TEST(Text, FindText) {
  struct Case {
    Text text, pattern;
    int16_t pos;
  } cases[] = {
      {"FOO.ZIP", " ", 0},
      {"FOO     ZIP ", " ", 4},
      {"", "", 0},
      {"", "X", 0},
      {"ABC", "", 1},
      {"2 file(s)", "(s)", 7},
      {"2 FILE(S)", "(s)", 0},
      {"AB", "ABC", 0},
      {"ABCABC", "CA", 3},
      {"\xE4\x01", "\x01", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(find_text(c.text, c.pattern), c.pos) << c.text;
}

TEST(Text, LeftPart) {
  const Text t = "FOO     ZIP";
  EXPECT_EQ(left_part(t, 3), "FOO");
  EXPECT_EQ(left_part(t, 0), "");
  EXPECT_EQ(left_part(t, 100), t);
  EXPECT_EQ(left_part(t, 11), t);
  EXPECT_EQ(left_part("", 5), "");
  EXPECT_EQ(raised([&] { left_part(t, -1); }), 5);
  EXPECT_EQ(raised([&] { left_part(t, -32768); }), 5);
}

TEST(Text, CharOf) {
  EXPECT_EQ(char_of(13), "\r");
  EXPECT_EQ(char_of(0), Text(1, '\0'));
  EXPECT_EQ(char_of(255), "\xFF");
  for (int16_t bad : {-1, 256, 32767, -32768}) EXPECT_EQ(raised([&] { char_of(bad); }), 5) << bad;
}

TEST(Text, ConcatLimit) {
  Text a(32000, 'a');
  Text b(767, 'b');
  EXPECT_EQ(concat(a, b).size(), 32767u);
  EXPECT_EQ(concat("AB", "CD"), "ABCD");
  EXPECT_EQ(raised([&] { concat(a, b + "b"); }), 5);
}

TEST(Text, ComparisonIsByteWiseUnsigned) {
  EXPECT_NE(Text("END"), Text("END "));
  EXPECT_LT(Text("END"), Text("END "));
  EXPECT_LT(Text("A"), Text("\x80"));  // bytes above 127 are large, not negative
  EXPECT_LT(Text("AB"), Text("AC"));
}

TEST(Text, NumberConversions) {
  for (int v : {-32768, -1, 0, 1, 32767}) {
    EXPECT_EQ(to_single(static_cast<int16_t>(v)), static_cast<float>(v));
    EXPECT_EQ(to_integer(to_single(static_cast<int16_t>(v))), v);
  }
  constexpr std::nullopt_t kOverflows = std::nullopt;
  struct Case {
    float in;
    std::optional<int> out;
  } cases[] = {
      {2.5f, 2},
      {3.5f, 4},
      {-0.5f, 0},
      {-1.5f, -2},
      {-2.5f, -2},
      {0.49999997f, 0},
      {1.6f, 2},
      {-1.6f, -2},
      {32767.4f, 32767},
      {-32768.5f, -32768},
      {32767.5f, kOverflows},
      {-32768.6f, kOverflows},
      {1e10f, kOverflows},
      {std::numeric_limits<float>::infinity(), kOverflows},
      {std::numeric_limits<float>::quiet_NaN(), kOverflows},
  };
  for (const auto& c : cases) {
    if (c.out)
      EXPECT_EQ(to_integer(c.in), *c.out) << c.in;
    else
      EXPECT_EQ(raised([&] { to_integer(c.in); }), 6) << c.in;
  }
}

}  // namespace
}  // namespace archex
