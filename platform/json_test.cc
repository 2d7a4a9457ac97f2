#include "platform/json.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace archex::platform {
namespace {

TEST(JsonString, EscapesAndRepairs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n", "\"tab\\u0009nl\\u000a\""},
      {"\xC3\x84RGER.TXT", "\"\xC3\x84RGER.TXT\""},   // valid UTF-8 kept
      {"\x8ERGER.TXT", "\"\\ufffdRGER.TXT\""},        // a DOS code page byte is not UTF-8
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // overlong form
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonObject, FieldsInOrder) {
  JsonObject o;
  o.text("archive", "A.ZIP")
      .number("files", 3)
      .boolean("clean", false)
      .raw("list", json_array({"1", "2"}));
  EXPECT_EQ(o.str(), "{\"archive\":\"A.ZIP\",\"files\":3,\"clean\":false,\"list\":[1,2]}");
}

TEST(JsonObject, DosNamesFromTheCodePageAndHostPathsThatCanBeFoundAgain) {
  // Two DOS names that differ only in a code page byte stay two names.
  EXPECT_EQ(JsonObject().dos("file", "C:\\CAF\x82.TXT").str(),
            "{\"file\":\"C:\\\\CAF\xC3\xA9.TXT\"}");
  EXPECT_EQ(JsonObject().dos("file", "C:\\CAF\x90.TXT").str(),
            "{\"file\":\"C:\\\\CAF\xC3\x89.TXT\"}");
  // A host path that is UTF-8 is one field; one that is not gets its bytes escaped beside it.
  EXPECT_EQ(JsonObject().host("host", "/z/\xC3\x84RGER.ZIP").str(),
            "{\"host\":\"/z/\xC3\x84RGER.ZIP\"}");
  EXPECT_EQ(JsonObject().host("host", "/z/caf\xE9 100%.zip").str(),
            "{\"host\":\"/z/caf\\ufffd 100%.zip\",\"host_bytes\":\"/z/caf%E9 100%25.zip\"}");
}

TEST(HostBytes, EscapedAndBack) {
  for (const std::string& path :
       std::vector<std::string>{"/plain/a.zip", "/z/caf\xE9.zip", "/z/%41%", "\xC3\x84\xC3",
                                std::string("\xFF\x00x", 3)}) {
    EXPECT_EQ(unescape_host_bytes(escape_host_bytes(path)), path) << path;
    EXPECT_TRUE(is_valid_utf8(escape_host_bytes(path))) << path;
  }
  EXPECT_EQ(escape_host_bytes("/a/\xC3\x84%"), "/a/\xC3\x84%25");
}

}  // namespace
}  // namespace archex::platform
