#include "tools/scan/dos_pattern.h"

#include <gtest/gtest.h>

namespace archex::tools {
namespace {

TEST(DosPattern, MatchesAsDosDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "EICAR.COM", true},
      {"*.*", "README", true},
      {"*.*", "LONGNA~1.ZIP", true},
      {"*.com", "EICAR.COM", true},
      {"*.COM", "EICAR.EXE", false},
      {"E*.*", "EICAR.COM", true},
      {"E*.*", "TEST.COM", false},
      {"?ICAR.*", "EICAR.COM", true},
      {"EICAR.C?", "EICAR.COM", false},
      {"EICAR.C??", "EICAR.C", true},
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"*.", "README", true},
      {"A*B.*", "AXXB.TXT", true},  // '*' ends the field
      {"EICAR.COM", "eicar.com", true},
      {"???.*", "ABCD.TXT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
  EXPECT_TRUE(has_wildcards("*.*"));
  EXPECT_TRUE(has_wildcards("A?.TXT"));
  EXPECT_FALSE(has_wildcards("ARX.RPT"));
}

}  // namespace
}  // namespace archex::tools
