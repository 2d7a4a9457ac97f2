// The names fuzz target's body over its seed corpus and random inputs, so that every build runs
// it without clang's fuzzer.
#include <gtest/gtest.h>

#include <random>

#include "files/testing/names_fuzz.h"

namespace archex {
namespace {

void expect_holds(fuzzing::NamesFuzzer& fuzzer, const std::string& input) {
  auto error = fuzzer.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  ASSERT_FALSE(error) << *error << "\ninput: " << fuzzing::printable_bytes(input);
}

TEST(NamesFuzz, SeedCorpus) {
  fuzzing::NamesFuzzer fuzzer;
  auto seeds = fuzzing::seed_corpus("names_fuzz");
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    expect_holds(fuzzer, bytes);
  }
}

TEST(NamesFuzz, RandomInputs) {
  fuzzing::NamesFuzzer fuzzer;
  std::mt19937 rng(1987);
  // Name characters of every kind: valid, refused, separators, dots, wildcards, high bytes.
  const std::string alphabet = "aZ~9._ .\\/:*?\"+,;=[]|\x01\xE9\xFFl d";
  for (int i = 0; i < 300; ++i) {
    std::string input;
    int entries = static_cast<int>(rng() % 8);
    auto piece = [&](size_t n) {
      std::string s;
      for (size_t k = 0; k < n; ++k) s.push_back(alphabet[rng() % alphabet.size()]);
      return s;
    };
    for (int e = 0; e < entries; ++e)
      input += std::string(1, "fdl"[rng() % 3]) + piece(1 + rng() % 14) + "\n";
    input += "=\n";
    for (int p = 0; p < 4; ++p) input += piece(rng() % 30) + "\n";
    expect_holds(fuzzer, input);
  }
}

}  // namespace
}  // namespace archex
