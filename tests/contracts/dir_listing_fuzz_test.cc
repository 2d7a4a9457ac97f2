// The DIR listing fuzz target's body over its seed corpus and random inputs, so that every build
// runs it without clang's fuzzer.
#include <gtest/gtest.h>

#include <random>

#include "tests/contracts/dir_listing_fuzz.h"

namespace archex {
namespace {

// The ASSERT leaves only this helper, so after a failed input the calling loop still goes on to
// the next one.
void expect_holds(fuzzing::DirListingFuzzer& fuzzer, const std::string& input) {
  auto error = fuzzer.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  ASSERT_FALSE(error) << *error << "\ninput: " << fuzzing::printable_bytes(input);
}

TEST(DirListingFuzz, SeedCorpus) {
  fuzzing::DirListingFuzzer fuzzer;
  auto seeds = fuzzing::seed_corpus("dir_listing_fuzz");
  // Without this check an empty corpus would let the loop below pass with nothing tested.
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    expect_holds(fuzzer, bytes);
  }
}

TEST(DirListingFuzz, RandomDirectories) {
  fuzzing::DirListingFuzzer fuzzer;
  // The fixed seed gives the same 200 inputs on every run, so a failure can be repeated.
  std::mt19937 rng(1981);
  const std::string name_chars = "aZ9~_-.,; ()'!{}\xE9";
  const std::vector<std::string> arguments = {"",       "*.zip", "*.*",     "\\SUB\\*.ZIP",
                                              "..",     "x*",    "nodir\\", "c:\\SUB\\a b.zip",
                                              "/w *.z", "?.*",   "\\"};
  for (int i = 0; i < 200; ++i) {
    std::string input = arguments[rng() % arguments.size()] + "\n";
    // "-" means no label; the other label has a comma, which check_text rejects if it reaches a
    // header line.
    input += rng() % 2 ? "-\n" : "My, Disk\n";
    for (int e = static_cast<int>(rng() % 8); e > 0; --e) {
      std::string name;
      for (int k = static_cast<int>(1 + rng() % 14); k > 0; --k)
        name.push_back(name_chars[rng() % name_chars.size()]);
      if (rng() % 4 == 0) name += ".zip";
      // For example "f1234 aZ.zip" makes a 1234-byte file aZ.zip; sizes stay below kMaxSize, so
      // make_entry's modulo leaves them unchanged.
      input += rng() % 5 == 0 ? "d" + name : "f" + std::to_string(rng() % 4000000000u) + " " + name;
      input += "\n";
    }
    expect_holds(fuzzer, input);
  }
}

}  // namespace
}  // namespace archex
