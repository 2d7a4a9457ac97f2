#include "tools/command_com/command_line.h"

#include <gtest/gtest.h>

namespace archex::command_com {
namespace {

TEST(ParseCommandLine, Cases) {
  struct Case {
    const char* line;
    ParsedCommand want;
  };
  const Case cases[] = {
      {"dir C:\\TEMP\\*.zip >\\dl.txt", {"dir", " C:\\TEMP\\*.zip ", "", "\\dl.txt", false}},
      {"dir *.zip>\\dl.txt", {"dir", " *.zip", "", "\\dl.txt", false}},
      {"PKUNZIP C:\\T\\FOO", {"PKUNZIP", " C:\\T\\FOO", "", "", false}},
      {"  scan /nomem/a/BELL/REPORT ARX.RPT *.*",
       {"scan", " /nomem/a/BELL/REPORT ARX.RPT *.*", "", "", false}},
      {"dir/w", {"dir", "/w", "", "", false}},
      {"sort < in.txt >> out.txt", {"sort", "  ", "in.txt", "out.txt", true}},
      {"x >a >b", {"x", "  ", "", "b", false}},
      {"C:\\TOOLS\\PK.EXE a", {"C:\\TOOLS\\PK.EXE", " a", "", "", false}},
      {"", {"", "", "", "", false}},
      {"   ", {"", "", "", "", false}},
  };
  for (const auto& c : cases) {
    ParsedCommand got = parse_command_line(c.line);
    EXPECT_EQ(got.name, c.want.name) << c.line;
    EXPECT_EQ(got.tail, c.want.tail) << c.line;
    EXPECT_EQ(got.input, c.want.input) << c.line;
    EXPECT_EQ(got.output, c.want.output) << c.line;
    EXPECT_EQ(got.append, c.want.append) << c.line;
  }
}

}  // namespace
}  // namespace archex::command_com
