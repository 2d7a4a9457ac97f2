#include "platform/drives/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace archex::platform {
namespace {

TEST(DosNames, Fits83) {
  struct Case {
    const char* name;
    bool fits;
  } cases[] = {
      {"FOO.ZIP", true},       {"foo.zip", true},    {"A", true},
      {"ABCDEFGH.ABC", true},  {"ABCDEFGHI", false}, {"ABC.ABCD", false},
      {"A B.ZIP", false},      {"A.B.C", false},     {".hidden", false},
      {"FOO.", false},         {"", false},          {"A+B", false},
      {"A;B", false},          {"A[1]", false},      {"$#&!~-_@.{}`", true},
      {"\x82T\x82", true},      // éTé in the code page
      {"\x8ERGER.TXT", true},   // ÄRGER.TXT
      {"A\xFF", false},         // the code page's non-breaking blank
      {"\x7FRGER.TXT", false},  // what a name without a DOS spelling is judged as
  };
  for (const auto& c : cases) EXPECT_EQ(fits_8_3(c.name), c.fits) << c.name;
}

// Host names in UTF-8 and their DOS spellings in code page 437, both ways; a name without a
// spelling of its own (not UTF-8, a character the code page lacks, a look-alike) has its bytes
// above 127 made 127, so that it is seen under an alias of its ASCII characters.
TEST(DosNames, SpellingsBetweenUtf8AndTheCodePage) {
  struct Case {
    const char* host;
    const char* dos;
    bool own;  // host_spelling gives the host name back
  } cases[] = {
      {"README.TXT", "README.TXT", true},
      {"\xC3\x84RGER.TXT", "\x8ERGER.TXT", true},  // Ä
      {"caf\xC3\xA9", "caf\x82", true},            // é
      {"\xC3\x9F", "\xE1", true},                  // sharp s
      {"\xE2\x96\x91x", "\xB0x", true},            // a shade block
      {"\xC2\xA0", "\xFF", true},                  // non-breaking blank: a spelling, never a name
      {"\xCE\xB2", "\x7F\x7F", false},             // Greek beta looks like the sharp s
      {"\xE6\x97\xA5.zip", "\x7F\x7F\x7F.zip", false},  // not in the code page
      {"\x8ERGER.TXT", "\x7FRGER.TXT", false},          // the code page's byte, not UTF-8
      {"\xC0\x80", "\x7F\x7F", false},                  // an overlong form
      {"\xE2\x98\xBA", "\x7F\x7F\x7F", false},          // a control byte's glyph is no name's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_spelling(c.host), c.dos) << c.host;
    EXPECT_EQ(host_spelling(c.dos) == c.host, c.own) << c.host;
  }
  for (int b = 128; b < 255; ++b) {
    std::string dos(1, static_cast<char>(b));
    EXPECT_EQ(dos_spelling(host_spelling(dos)), dos) << b;
  }
}

TEST(DosNames, DosFormShortensAndRefuses) {
  struct Case {
    const char* component;
    std::optional<std::string> form;
  } cases[] = {
      {"dl.txt", "DL.TXT"},     {"LongFileName.text", "LONGFILE.TEX"},
      {"FOO.", "FOO"},          {"", std::nullopt},
      {".x", std::nullopt},     {"a.b.c", std::nullopt},
      {"a b", std::nullopt},    {"A*", std::nullopt},
      {"A?.TXT", std::nullopt}, {"A+B", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_form(c.component), c.form) << c.component;
}

TEST(DosNames, Alias) {
  struct Case {
    const char* host;
    int n;
    const char* alias;
  } cases[] = {
      {"longname.zip", 1, "LONGNA~1.ZIP"},
      {"long name.zip", 1, "LONGNA~1.ZIP"},
      {"archive.tar.gz", 2, "ARCHIV~2.GZ"},
      {"a b.text", 1, "AB~1.TEX"},
      {"foo.zip", 1, "FOO~1.ZIP"},
      {"+++", 1, "_~1"},
      {"verylongname", 12, "VERYL~12"},
      {"caf\x82 menu.txt", 1, "CAF\x82ME~1.TXT"},  // the spelling of café menu.txt
      {"caf\x7F menu.txt", 1, "CAFMEN~1.TXT"},     // a name without a spelling of its own
      {"name.", 1, "NAME~1"},
  };
  for (const auto& c : cases) EXPECT_EQ(alias_for(c.host, c.n), c.alias) << c.host;
}

TEST(DosNames, AssignmentIsStableAndUnique) {
  struct Case {
    const char* label;
    std::vector<std::string> sorted_hosts;
    std::vector<std::string> dos;
  } cases[] = {
      {"exact upper-case keeps its name", {"FOO.ZIP", "foo.zip"}, {"FOO.ZIP", "FOO~1.ZIP"}},
      {"first of two mixed-case names", {"Foo.Zip", "foo.zip"}, {"FOO.ZIP", "FOO~1.ZIP"}},
      {"aliases in sorted order",
       {"long name 1.zip", "long name 2.zip"},
       {"LONGNA~1.ZIP", "LONGNA~2.ZIP"}},
      {"a real name takes the alias's place",
       {"LONGNA~1.ZIP", "long name.zip"},
       {"LONGNA~1.ZIP", "LONGNA~2.ZIP"}},
      {"hidden names have none", {".git", "README"}, {"", "README"}},
      {"lower-case 8.3 name", {"temp"}, {"TEMP"}},
      {"code page names",
       {"\x8ERGER.TXT", "\xC3\x84RGER.TXT", "\xC3\x9F.TXT", "\xC3\xA4rger.txt", "\xCE\xB2.TXT",
        "\xE6\x97\xA5\xE6\x9C\xAC.zip"},
       {"RGER~1.TXT", "\x8ERGER.TXT", "\xE1.TXT", "\x84RGER.TXT", "_~1.TXT", "_~1.ZIP"}},
  };
  for (const auto& c : cases) EXPECT_EQ(assign_dos_names(c.sorted_hosts), c.dos) << c.label;
}

// Thousands of names alike in their first characters: each the lowest free alias, in sorted order,
// also where names that differ in their sixth character meet in the shorter aliases of two digits.
TEST(DosNames, ManyAliasesAlikeStayUniqueAndLowest) {
  std::vector<std::string> hosts;
  for (int i = 1; i <= 12; ++i) hosts.push_back("longar " + std::to_string(100 + i) + ".zip");
  for (int i = 1; i <= 12; ++i) hosts.push_back("longas " + std::to_string(100 + i) + ".zip");
  char buf[64];
  for (int i = 0; i < 12000; ++i) {
    std::snprintf(buf, sizeof buf, "long archive name number %05d.zip", i);
    hosts.push_back(buf);
  }
  std::sort(hosts.begin(), hosts.end());
  std::vector<std::string> dos = assign_dos_names(hosts);
  std::map<std::string, std::string> of;
  for (size_t i = 0; i < hosts.size(); ++i) of[hosts[i]] = dos[i];
  EXPECT_EQ(std::set<std::string>(dos.begin(), dos.end()).size(), hosts.size());
  EXPECT_EQ(of["long archive name number 00000.zip"], "LONGAR~1.ZIP");
  EXPECT_EQ(of["long archive name number 00009.zip"], "LONGA~10.ZIP");
  EXPECT_EQ(of["long archive name number 00099.zip"], "LONG~100.ZIP");
  EXPECT_EQ(of["long archive name number 11999.zip"], "LO~12000.ZIP");
  // "longar ..." sorts after "long archive ...": the same aliases, after those 12000.
  EXPECT_EQ(of["longar 101.zip"], "LO~12001.ZIP");
  // "longas ..." has aliases of its own up to 9; from 10 on they are those of the others.
  EXPECT_EQ(of["longas 101.zip"], "LONGAS~1.ZIP");
  EXPECT_EQ(of["longas 109.zip"], "LONGAS~9.ZIP");
  EXPECT_EQ(of["longas 110.zip"], "LO~12013.ZIP");
}

// find_dos_name finds every name where the whole assignment puts it, and nothing where there is
// none, over directories of names that meet in their aliases in every way: the same first
// characters at every length, case variants, names that fit and names written like aliases.
TEST(DosNames, FindingOneNameAgreesWithTheWholeAssignment) {
  std::vector<std::string> stems = {
      "long",   "longa", "longar", "longarc",      "lon",      "lo",      "l",           "LONGA~1",
      "long~1", "+++",   "x y",    "\xC3\xA4rger", "\xC3\x84", "\x8Eraw", "\xE6\x97\xA5"};
  std::vector<std::string> hosts;
  for (const std::string& stem : stems) {
    for (int i = 0; i < 130; i += (stem.size() % 3) + 1) {
      hosts.push_back(stem + " " + std::to_string(i) + ".zip");
      if (i % 7 == 0) hosts.push_back(stem + std::to_string(i) + ".Zip");
      if (i % 11 == 0) hosts.push_back(stem + "." + std::to_string(i));
    }
  }
  for (const char* h : {"LONG~100.ZIP", "long~101.zip", "Long~101.zip", "LON~1000.ZIP", ".hidden~1",
                        "lo~12.zip", "LONGA~10", "Lo~1.Zip", "lO~1.zip", "\xC3\x84RGER.ZIP",
                        "\xC3\xA4rger.zip", "\xC3\x84~1.ZIP"})
    hosts.push_back(h);
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  std::vector<std::string> dos = assign_dos_names(hosts);
  // find_dos_name takes the names in the order the directory gives them.
  std::vector<std::string> unsorted = hosts;
  std::reverse(unsorted.begin(), unsorted.end());
  std::rotate(unsorted.begin(), unsorted.begin() + unsorted.size() / 3, unsorted.end());
  std::set<std::string> given;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (dos[i].empty()) continue;
    given.insert(dos[i]);
    EXPECT_EQ(find_dos_name(unsorted, dos[i]), std::optional<std::string>(hosts[i])) << dos[i];
  }
  EXPECT_GT(given.size(), 300u);
  for (const char* missing : {"LONG~999.ZIP", "LONGA~99.ZIP", "L~1.TXT", "LONG~1", "NOTHERE.ZIP",
                              "LONG~0.ZIP", "LONG~.ZIP", "~1.ZIP"}) {
    if (given.count(missing) == 0) {
      EXPECT_EQ(find_dos_name(unsorted, missing), std::nullopt) << missing;
    }
  }
}

TEST(DosNames, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "FOO.ZIP", true},
      {"*.*", "README", true},
      {"*", "README", true},
      {"*", "FOO.ZIP", false},
      {"*.ZIP", "FOO.ZIP", true},
      {"*.zip", "FOO.ZIP", true},
      {"F?O.ZIP", "FOO.ZIP", true},
      {"FO?.ZIP", "FO.ZIP", true},
      {"F?.ZIP", "FOO.ZIP", false},
      {"DL.TXT", "DL.TXT", true},
      {"dl.txt", "DL.TXT", true},
      {"DL.TXT", "DL.TX", false},
      {"A*B.TXT", "AXXB.TXT", true},  // the * fills the base: whatever follows it is ignored
      {"*.T*", "X.TXT", true},
      {"????????.???", "ABCDEFGH.ABC", true},
      {"LONGNA~1.ZIP", "LONGNA~1.ZIP", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(WildcardMatch, FilePatternsAsScanAndDelTakeThem) {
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
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
  EXPECT_TRUE(has_wildcard("*.*"));
  EXPECT_TRUE(has_wildcard("A?.TXT"));
  EXPECT_FALSE(has_wildcard("ARX.RPT"));
}

}  // namespace
}  // namespace archex::platform
