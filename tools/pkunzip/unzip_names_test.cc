#include "tools/pkunzip/unzip_names.h"

#include <gtest/gtest.h>

namespace archex::tools {
namespace {

TEST(UnzipNames, SafeLeafKeepsOnlyTheLeafAndNeverAPlaceOutside) {
  struct Case {
    std::string stored;
    std::string name;
    bool refused, replaced, had_path;
  } cases[] = {
      {"readme.txt", "README.TXT", false, false, false},
      {"docs/sub/Read Me.txt", "READ ME.TXT", false, false, true},
      {"../../etc/passwd", "PASSWD", false, false, true},
      {"/abs/name.bin", "NAME.BIN", false, false, true},
      {"..\\..\\win.ini", "WIN.INI", false, false, true},
      {"C:evil.com", "EVIL.COM", false, false, true},
      {"c:\\dos\\evil.com", "EVIL.COM", false, false, true},
      {"a/..", "", true, false, true},
      {".", "", true, false, false},
      {"dir/", "", false, false, false},
      {"bad\x1b[2Jname", "BAD__2JNAME", false, true, false},
      {"what?*.txt", "WHAT__.TXT", false, true, false},
      {"x|y<z>.\x7f", "X_Y_Z_._", false, true, false},
      {"con", "_CON", false, true, false},
      {"dir/Nul.txt", "_NUL.TXT", false, true, true},
      {"com1.bat", "_COM1.BAT", false, true, false},
      {"COM10.TXT", "COM10.TXT", false, false, false},
      {"CONFIG.SYS", "CONFIG.SYS", false, false, false},
  };
  for (const Case& c : cases) {
    SafeName got = safe_leaf(c.stored);
    EXPECT_EQ(got.name, c.name) << c.stored;
    EXPECT_EQ(got.refused, c.refused) << c.stored;
    EXPECT_EQ(got.replaced, c.replaced) << c.stored;
    EXPECT_EQ(got.had_path, c.had_path) << c.stored;
  }
}

TEST(UnzipNames, NumberedNameGoesBeforeTheExtension) {
  EXPECT_EQ(numbered_name("README.TXT", 1), "README~1.TXT");
  EXPECT_EQ(numbered_name("A.B.C", 12), "A.B~12.C");
  EXPECT_EQ(numbered_name("MAKEFILE", 2), "MAKEFILE~2");
  EXPECT_EQ(numbered_name(".PROFILE", 1), ".PROFILE~1");
}

TEST(UnzipNames, ClaimSkipsEveryNameInUseWithoutRegardToCase) {
  NameTable names;
  names.add("readme.txt");
  names.add("README~1.TXT");
  EXPECT_EQ(names.claim("README.TXT"), "README~2.TXT");
  EXPECT_EQ(names.claim("Readme.Txt"), "Readme~3.Txt");
  EXPECT_EQ(names.claim("OTHER.TXT"), "OTHER.TXT");
  EXPECT_EQ(names.claim("OTHER.TXT"), "OTHER~1.TXT");
}

TEST(UnzipNames, PrintableHidesControlBytes) {
  EXPECT_EQ(printable("a\x1b]0;x\x07z"), "a?]0;x?z");
}

}  // namespace
}  // namespace archex::tools
