// The look-inside fuzz body over the archive seeds (each as it is, stored in an outer ZIP, and
// mutated; a few also compressed and in containers), so that every build runs it without clang's
// fuzzer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/testing/host_testing.h"
#include "tools/scan/probe_files.h"
#include "tools/scan/testing/look_inside_fuzz.h"

namespace archex {
namespace {

void expect_holds(fuzzing::LookInsideFuzzer& fuzzer, const std::string& input) {
  auto error = fuzzer.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  ASSERT_FALSE(error) << *error << "\ninput: " << fuzzing::printable_bytes(input.substr(0, 400));
}

TEST(LookInsideFuzz, SeedsNestedWrappedAndMutated) {
  testing::TempDir tmp;
  std::string here = __FILE__;
  std::string root = here.substr(0, here.rfind("/tools/"));
  std::string cmd = "python3 " + root + "/scripts/fuzz_seeds.py --wrapped " + tmp.path() + "/seeds";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> inputs;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path() + "/seeds")) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    inputs.push_back(bytes.str());
    inputs.push_back(tools::stored_zip("IN.ZIP", bytes.str()));
  }
  ASSERT_GE(inputs.size(), 10u);
  // The marker in a member the stand-in reads whole, and in one too large for it, nested.
  std::string marker = fuzzing::LookInsideFuzzer::kMarker;
  inputs.push_back(tools::nested_zips(marker, 2));
  inputs.push_back(tools::nested_zips(std::string(5000, 'z') + marker, 3));
  fuzzing::LookInsideFuzzer fuzzer;
  std::mt19937 rng(2026);
  for (const std::string& input : inputs) {
    expect_holds(fuzzer, input);
    for (int i = 0; i < 20 && !input.empty(); ++i) {
      std::string mutated = input;
      for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
        mutated[rng() % mutated.size()] = static_cast<char>(rng());
      expect_holds(fuzzer, mutated);
    }
  }
}

}  // namespace
}  // namespace archex
