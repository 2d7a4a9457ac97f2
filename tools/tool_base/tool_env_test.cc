/*
 * Checks the joining and trimming of arguments, the cutting into words and the reading of sizes,
 * with most weight on the inputs parse_size must refuse.
 */
#include "tools/tool_base/tool_env.h"

#include <gtest/gtest.h>

namespace archex::tools {
namespace {

TEST(ToolEnv, CommandTailJoinsAndTrimsWhateverTheCallerPassed) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{"PKUNZIP.EXE", " C:\\TEMP\\FOO"}, "C:\\TEMP\\FOO"},
      {{"SCAN.EXE", "/nomem/a/BELL/REPORT", "ARX.RPT", "*.*"}, "/nomem/a/BELL/REPORT ARX.RPT *.*"},
      {{"SCAN.EXE", " C:\\TEMP\\  /SUB \r"}, "C:\\TEMP\\  /SUB"},
      {{"SCAN.EXE"}, ""},
  };
  // Not const, because argv takes writable pointers into the strings of the case, which must
  // outlive the call.
  for (auto& c : cases) {
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(a.data());
    EXPECT_EQ(command_tail(static_cast<int>(argv.size()), argv.data()), c.tail) << c.tail;
  }
}

TEST(ToolEnv, SplitWordsKeepsEverythingButBlanks) {
  EXPECT_EQ(split_words("  SCAN  C:\\TEMP\\ /SUB\t/REPORT  "),
            (std::vector<std::string>{"SCAN", "C:\\TEMP\\", "/SUB", "/REPORT"}));
  EXPECT_TRUE(split_words("   ").empty());
}

TEST(ToolEnv, ParseSizeTakesBytesWithBinarySuffixes) {
  // Two different guards refuse the large values: 9999999999999999 has 16 digits and fails on
  // length, while 999999999999999G has 15 and fails because the shift would overflow.
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      {"123", 123},
      {"64K", 65536},
      {"2m", 2u << 20},
      {"1G", 1ull << 30},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-5", std::nullopt},
      {"1.5M", std::nullopt},
      {"12 ", std::nullopt},
      {"9999999999999999", std::nullopt},
      {"17179869183G", 17179869183ull << 30},
      {"17179869184G", std::nullopt},
      {"999999999999999G", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_size(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace archex::tools
