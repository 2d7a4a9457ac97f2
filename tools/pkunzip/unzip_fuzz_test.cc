// The PKUNZIP fuzz targets' bodies over their seeds and random inputs, so that every build runs
// them without clang's fuzzer. The archive seeds are written by scripts/fuzz_seeds.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tools/pkunzip/testing/unzip_archive_fuzz.h"
#include "tools/pkunzip/testing/unzip_names_fuzz.h"

namespace archex {
namespace {

template <typename Fuzzer>
void expect_holds(Fuzzer& fuzzer, const std::string& input) {
  auto error = fuzzer.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  ASSERT_FALSE(error) << *error << "\ninput: " << fuzzing::printable_bytes(input.substr(0, 400));
}

TEST(UnzipNamesFuzz, SeedCorpus) {
  fuzzing::UnzipNamesFuzzer fuzzer;
  auto seeds = fuzzing::seed_corpus("unzip_names_fuzz");
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    expect_holds(fuzzer, bytes);
  }
}

TEST(UnzipNamesFuzz, RandomNames) {
  fuzzing::UnzipNamesFuzzer fuzzer;
  std::mt19937 rng(1989);
  const std::string chars = "aB~1._/\\:*?\"<>|+,;=[] \x01\x7F\xE9";
  for (int i = 0; i < 300; ++i) {
    std::string input;
    for (int l = static_cast<int>(rng() % 12); l > 0; --l) {
      unsigned kind = rng() % 6;
      std::string piece;
      for (int k = static_cast<int>(rng() % 12); k > 0; --k)
        piece.push_back(chars[rng() % chars.size()]);
      if (kind == 0) piece = "+" + piece;
      if (kind == 1) piece = "=" + std::to_string(rng()) + std::string(1, "kKmMgGx "[rng() % 8]);
      input += piece + "\n";
    }
    expect_holds(fuzzer, input);
  }
}

class UnzipArchiveFuzz : public ::testing::Test {
 protected:
  // The seed archives, written by the script beside this tree's scripts.
  std::vector<std::pair<std::string, std::string>> seeds() {
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("/tools/"));
    std::string cmd = "python3 " + root + "/scripts/fuzz_seeds.py " + tmp_.path() + "/seeds";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path() + "/seeds")) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      out.emplace_back(e.path().filename().string(), bytes.str());
    }
    return out;
  }
  testing::TempDir tmp_;
};

TEST_F(UnzipArchiveFuzz, SeedsAndTheirMutations) {
  fuzzing::UnzipArchiveFuzzer fuzzer;
  auto archives = seeds();
  ASSERT_GE(archives.size(), 5u);
  std::mt19937 rng(1993);
  for (const auto& [name, bytes] : archives) {
    SCOPED_TRACE(name);
    expect_holds(fuzzer, bytes);
    for (int i = 0; i < 20; ++i) {
      std::string mutated = bytes;
      for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
        mutated[rng() % mutated.size()] = static_cast<char>(rng());
      expect_holds(fuzzer, mutated);
    }
  }
}

}  // namespace
}  // namespace archex
