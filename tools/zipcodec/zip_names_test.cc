#include "tools/zipcodec/zip_names.h"

#include <gtest/gtest.h>

#include <string>

namespace archex::zipcodec {
namespace {

TEST(ZipNames, HostNamesFromTheDosCodePageOrUtf8) {
  struct Case {
    std::string stored;
    bool utf8_flag;
    std::string host;
  } cases[] = {
      {"\x8eRGER.TXT", false, "\xc3\x84RGER.TXT"},          // code page 437: A with diaeresis
      {"CAF\x82.TXT", false, "CAF\xc3\xa9.TXT"},            // e with acute
      {"\xe1\xdb.BIN", false, "\xc3\x9f\xe2\x96\x88.BIN"},  // sharp s, full block
      {"\xc3\x84rger.txt", true, "\xc3\x84rger.txt"},       // flagged UTF-8: kept
      {"\xc3\x84rger.txt", false, "\xe2\x94\x9c\xc3\xa4rger.txt"},  // the same bytes as 437
      {"BAD\xff.TXT", true, "BAD\xc2\xa0.TXT"},                // not UTF-8 though flagged: as 437
      {"C1\xc2\x9b.TXT", true, "C1\xe2\x94\xac\xc2\xa2.TXT"},  // a C1 control: as 437
      {"plain.txt", false, "plain.txt"},
      {"ctl\x01.txt", false, "ctl\x01.txt"},  // control bytes stay for the caller
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_name(c.stored, c.utf8_flag), c.host) << c.stored;
  }
}

}  // namespace
}  // namespace archex::zipcodec
