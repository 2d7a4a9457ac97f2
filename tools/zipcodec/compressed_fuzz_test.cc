// The compressed-file fuzz body over its seeds, over the seeds with bytes changed, and over random
// inputs behind each form's magic number, so that every build runs it without clang's fuzzer.
#include "tools/zipcodec/testing/compressed_fuzz.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/testing/fuzz_support.h"

namespace archex::zipcodec {
namespace {

std::string holds(const std::string& input) {
  auto error = fuzzing::CompressedFileFuzzer().run(reinterpret_cast<const uint8_t*>(input.data()),
                                                   input.size());
  return error ? *error + "\ninput: " + archex::fuzzing::printable_bytes(input.substr(0, 200)) : "";
}

TEST(CompressedFileFuzz, SeedsAndChangedSeeds) {
  auto seeds = archex::fuzzing::seed_corpus("compressed_fuzz");
  ASSERT_GE(seeds.size(), 7u);
  std::mt19937 rng(24);
  for (const auto& [name, bytes] : seeds) {
    EXPECT_EQ(holds(bytes), "") << name;
    for (int i = 0; i < 40; ++i) {
      std::string changed = bytes;
      // The header stays, so that the form is still recognised.
      size_t at = 16 + rng() % (changed.size() - 16);
      changed[at] = static_cast<char>(rng());
      if (i % 4 == 0) changed.resize(at);
      EXPECT_EQ(holds(changed), "") << name << " changed at " << at;
    }
  }
}

TEST(CompressedFileFuzz, RandomDataBehindEachMagicNumber) {
  const std::string magics[] = {"\x1f\x8b\x08",
                                std::string("BZh9"),
                                "\xfd"
                                "7zXZ" +
                                    std::string(1, '\0'),
                                "\x1f\x9d\x90",
                                "\x1f\x9d\x0c",
                                "LZIP\x01",
                                "\x28\xb5\x2f\xfd"};
  std::mt19937 rng(1982);
  for (const std::string& magic : magics) {
    for (int i = 0; i < 100; ++i) {
      std::string input(1, static_cast<char>(rng()));
      input += magic;
      input.resize(input.size() + rng() % 600);
      for (size_t j = 1 + magic.size(); j < input.size(); ++j) input[j] = static_cast<char>(rng());
      EXPECT_EQ(holds(input), "");
    }
  }
}

}  // namespace
}  // namespace archex::zipcodec
