// The line editor fuzz target's body over its seed corpus and random inputs, so that every build
// runs it without clang's fuzzer.
#include <gtest/gtest.h>

#include <random>

#include "console/testing/line_editor_fuzz.h"

namespace archex {
namespace {

void expect_holds(fuzzing::LineEditorFuzzer& fuzzer, const std::string& input) {
  auto error = fuzzer.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  ASSERT_FALSE(error) << *error << "\ninput: " << fuzzing::printable_bytes(input);
}

TEST(LineEditorFuzz, SeedCorpus) {
  fuzzing::LineEditorFuzzer fuzzer;
  auto seeds = fuzzing::seed_corpus("line_editor_fuzz");
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    expect_holds(fuzzer, bytes);
  }
}

TEST(LineEditorFuzz, RandomKeys) {
  fuzzing::LineEditorFuzzer fuzzer;
  std::mt19937 rng(255);
  // Plain bytes, control keys and whole sequences: cursor keys, Home/End, Del, Ins, the chords.
  const std::vector<std::string> pieces = {
      "a",         "Z",        "1",        " ",        "\t",       "\x08",    "\x7F",
      "\x1B[D",    "\x1B[C",   "\x1B[H",   "\x1B[F",   "\x1B[3~",  "\x1B[2~", "\x1B[1;5D",
      "\x1B[1;5C", "\x1B\x10", "\x05",     "\x15",     "\x12",     "\x02",    "\x06",
      "\x14",      "\x1B",     "\xC3\xA9", "\x1B\x13", "\x1B\x03", "\x03",    "\x0A",
      "\x1B[1;5F", "\x1BOP",   "\x1B[A",   "\x00"};
  for (int i = 0; i < 400; ++i) {
    std::string input(1, static_cast<char>(rng() % 64));
    if (rng() % 4 != 0) input[0] = static_cast<char>(input[0] & ~1);  // mostly the keyboard
    size_t n = rng() % (i % 10 == 0 ? 600 : 60);
    for (size_t k = 0; k < n; ++k) {
      const std::string& p = pieces[rng() % pieces.size()];
      // Break and Pause are rare, or most lines would end or hold at once.
      if ((p == "\x1B\x03" || p == "\x03" || p == "\x1B\x13") && rng() % 16 != 0) continue;
      input += p;
    }
    expect_holds(fuzzer, input);
  }
}

}  // namespace
}  // namespace archex
