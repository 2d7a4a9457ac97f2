// The listing fuzz target's body over a few thousand random inputs, so that every build runs it
// without clang's fuzzer.
#include <gtest/gtest.h>

#include <random>

#include "files/testing/listing_fuzz.h"
#include "platform/testing/fuzz_support.h"

namespace archex {
namespace {

TEST(ListingFuzz, RandomInputs) {
  fuzzing::ListingFuzzer fuzzer;
  std::mt19937 rng(20240607);
  // Mostly the bytes the readers treat specially, so that the rules meet each other often.
  const std::string alphabet = std::string(" ,\"\r\n\t\x1A", 7) + std::string(1, '\0') + "AB";
  for (int i = 0; i < 4000; ++i) {
    size_t size = rng() % (i % 10 == 0 ? 3000 : 200);
    std::string input;
    for (size_t k = 0; k < size; ++k) {
      unsigned r = rng();
      input.push_back(r % 4 == 0 ? static_cast<char>(r >> 8)
                                 : alphabet[(r >> 8) % alphabet.size()]);
    }
    // The end-of-text mark is rare, or most inputs would end almost at once.
    for (char& c : input)
      if (c == '\x1A' && rng() % 8 != 0) c = ',';
    auto error = fuzzer.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ASSERT_FALSE(error) << *error << "\ninput: " << fuzzing::printable_bytes(input);
  }
}

TEST(ListingFuzz, LongLinesAndItems) {
  fuzzing::ListingFuzzer fuzzer;
  for (std::string input : {std::string(1, '\x07') + std::string(40000, 'x') + "\r\n,",
                            std::string(1, '\x03') + "\"" + std::string(33000, 'q'),
                            std::string(1, '\x01') + std::string(70000, ' ') + "\n\r"}) {
    auto error = fuzzer.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    EXPECT_FALSE(error) << *error;
  }
}

}  // namespace
}  // namespace archex
