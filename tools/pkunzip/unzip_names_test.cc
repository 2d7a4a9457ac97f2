#include "tools/pkunzip/unzip_names.h"

#include <gtest/gtest.h>

#include <set>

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
      // Names DOS would hide or could not tell apart from another.
      {".HIDDEN.COM", "HIDDEN.COM", false, false, false},
      {"ARX.RPT ", "ARX.RPT", false, false, false},
      {"ARX.RPT.", "ARX.RPT", false, false, false},
      {" . lead.txt", "LEAD.TXT", false, false, false},
      {"...", "", true, false, false},
      {"dir/. .", "", true, false, true},
      {"CON.", "_CON", false, true, false},
  };
  for (const Case& c : cases) {
    SafeName got = safe_leaf(c.stored);
    EXPECT_EQ(got.name, c.name) << c.stored;
    EXPECT_EQ(got.refused, c.refused) << c.stored;
    EXPECT_EQ(got.replaced, c.replaced) << c.stored;
    EXPECT_EQ(got.had_path, c.had_path) << c.stored;
  }
}

TEST(UnzipNames, LongLeavesAreShortenedKeepingTheExtension) {
  SafeName got = safe_leaf(std::string(296, 'a') + ".txt");
  EXPECT_EQ(got.name, std::string(196, 'A') + ".TXT");
  EXPECT_TRUE(got.shortened);
  // A cut never splits a character, and the result is its own safe leaf.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";
  got = safe_leaf(wide + ".DOC");
  EXPECT_LE(got.name.size(), kMaxLeaf);
  EXPECT_EQ(got.name.substr(got.name.size() - 4), ".DOC");
  EXPECT_EQ(got.name.size() % 2, 0u);
  EXPECT_EQ(safe_leaf(got.name).name, got.name);
  // Bytes that are not UTF-8 are cut where they stand.
  got = safe_leaf("." + std::string(300, '\xa3'));
  EXPECT_EQ(got.name, std::string(200, '\xa3'));
  EXPECT_EQ(safe_leaf(got.name).name, got.name);
  // A device name's leading '_' counts too.
  got = safe_leaf("con." + std::string(300, 'x'));
  EXPECT_EQ(got.name, "_CON." + std::string(195, 'X'));
  EXPECT_EQ(safe_leaf(got.name).name, got.name);
}

TEST(UnzipNames, NumberedNameGoesBeforeTheExtension) {
  EXPECT_EQ(numbered_name("README.TXT", 1), "README~1.TXT");
  EXPECT_EQ(numbered_name("A.B.C", 12), "A.B~12.C");
  EXPECT_EQ(numbered_name("MAKEFILE", 2), "MAKEFILE~2");
  EXPECT_EQ(numbered_name(".PROFILE", 1), ".PROFILE~1");
  // A name as long as a created name may be gives up the end of its base, whole characters.
  std::string longest = std::string(193, 'A') + "\xc3\x89.TXT";
  EXPECT_EQ(numbered_name(longest, 12), std::string(193, 'A') + "~12.TXT");
  EXPECT_EQ(numbered_name(std::string(196, 'B') + ".TXT", 3), std::string(194, 'B') + "~3.TXT");
  // A long extension leaves the base its first character and gives up its own end, whole
  // characters, never ending in a blank or a dot.
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e_acute = "\xc3\x89";
  struct Case {
    std::string name, numbered;
  } cases[] = {
      {"N." + repeat("X", 198), "N~1." + repeat("X", 196)},
      {e_acute + "." + repeat("X", 197), e_acute + "~1." + repeat("X", 195)},
      {"N." + repeat(e_acute, 99), "N~1." + repeat(e_acute, 98)},
      {"N." + repeat("X", 195) + " YY", "N~1." + repeat("X", 195)},
  };
  for (const Case& c : cases) {
    std::string got = numbered_name(c.name, 1);
    EXPECT_EQ(got, c.numbered) << c.name;
    EXPECT_LE(got.size(), kMaxLeaf) << c.name;
  }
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

TEST(UnzipNames, ChooseRecordsNothing) {
  NameTable names;
  names.add("A.TXT");
  EXPECT_EQ(names.choose("B.TXT"), "B.TXT");
  EXPECT_EQ(names.choose("B.TXT"), "B.TXT");
  EXPECT_EQ(names.choose("A.TXT"), "A~1.TXT");
  // The numbers handed out are not handed out again, though the names were not recorded.
  EXPECT_EQ(names.choose("A.TXT"), "A~2.TXT");
}

TEST(UnzipNames, ClaimOfOneNameRepeatedGivesTheFirstFreeNumberEachTime) {
  NameTable names;
  names.add("CLASH.TXT");
  EXPECT_EQ(names.claim("CLASH.TXT"), "CLASH~1.TXT");
  names.add("clash~2.txt");  // a name of the archive itself, taken between two claims
  EXPECT_EQ(names.claim("clash.txt"), "clash~3.txt");
  // An archive of tens of thousands of entries of one name: each gets a name of its own.
  std::set<std::string> seen;
  for (int i = 0; i < 30000; ++i) seen.insert(names.claim("CLASH.TXT"));
  EXPECT_EQ(seen.size(), 30000u);
  EXPECT_EQ(seen.count("CLASH~4.TXT"), 1u);
  EXPECT_EQ(seen.count("CLASH~30003.TXT"), 1u);
}

}  // namespace
}  // namespace archex::tools
