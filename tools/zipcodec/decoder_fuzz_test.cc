// The decoders of methods 1 to 6 and 9 over their fuzz seeds (valid streams from the tests'
// encoders) and random inputs, so that every build runs the fuzz bodies without clang's fuzzer:
// the same bytes and the same damage however the packed data is cut into the bit reader's blocks
// and the output into reads, which exercises the inner loops giving way to the reader at block
// ends and work carried from one read to the next.
#include "tools/zipcodec/testing/decoder_fuzz.h"

#include <gtest/gtest.h>

#include <random>

namespace archex::zipcodec {
namespace {

using testing::kDecoderTargets;

TEST(DecoderFuzz, SeedsDecodeWholeAndTheSameHoweverTheDataAndTheOutputAreCut) {
  for (const testing::DecoderTarget& target : kDecoderTargets) {
    auto seeds = testing::seeds(target);
    ASSERT_FALSE(seeds.empty()) << target.name;
    for (const testing::Seed& seed : seeds) {
      SCOPED_TRACE(std::string(target.name) + "/" + seed.name);
      testing::Decoded whole = testing::decode(seed.entry, seed.packed, 1 << 16);
      EXPECT_EQ(whole.damage, "");
      EXPECT_EQ(whole.bytes.size(), seed.entry.unpacked_size);
      for (size_t piece : {1, 2, 7, 19, 4093}) {
        for (size_t read_size : {1, 3, 300, 70000}) {
          EXPECT_EQ(testing::split_read_differs(seed.entry, seed.packed, read_size, piece),
                    std::nullopt);
        }
      }
    }
  }
}

std::string holds(uint16_t method, const std::string& input) {
  auto error =
      SplitReadFuzzer(method).run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  return error ? *error + "\ninput: " + fuzzing::printable_bytes(input.substr(0, 400)) : "";
}

TEST(DecoderFuzz, RandomInputsInSmallAndLargeReads) {
  const uint16_t methods[] = {1, 2, 3, 4, 5, 6, 9};
  std::mt19937 rng(1987);
  for (int i = 0; i < 350; ++i) {
    std::string input(4 + rng() % 600, '\0');
    for (char& c : input) c = static_cast<char>(rng());
    EXPECT_EQ(holds(methods[i % 7], input), "");
  }
}

TEST(DecoderFuzz, BodiesOverMutatedSeeds) {
  for (const testing::DecoderTarget& target : kDecoderTargets) {
    std::mt19937 rng(target.method);
    for (const testing::Seed& seed : testing::seeds(target)) {
      std::string header = {static_cast<char>(seed.entry.flags),
                            static_cast<char>(seed.entry.flags >> 8),
                            static_cast<char>(seed.entry.unpacked_size / 16),
                            static_cast<char>(seed.entry.unpacked_size / 16 >> 8)};
      for (int i = 0; i < 300; ++i) {
        std::string input = header + seed.packed;
        for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips) {
          input[4 + rng() % seed.packed.size()] ^= static_cast<char>(1u << (rng() % 8));
        }
        if (i % 3 == 0) input.resize(4 + rng() % seed.packed.size());
        auto data = reinterpret_cast<const uint8_t*>(input.data());
        fuzz_decoder(seed.entry.method, data, input.size());
        EXPECT_EQ(holds(seed.entry.method, input), "") << target.name << "/" << seed.name;
      }
    }
  }
}

}  // namespace
}  // namespace archex::zipcodec
