#include "platform/result_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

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
  for (std::string path : std::vector<std::string>{"/plain/a.zip", "/z/caf\xE9.zip", "/z/%41%",
                                                   "\xC3\x84\xC3", std::string("\xFF\x00x", 3)}) {
    EXPECT_EQ(unescape_host_bytes(escape_host_bytes(path)), path) << path;
    EXPECT_TRUE(is_valid_utf8(escape_host_bytes(path))) << path;
  }
  EXPECT_EQ(escape_host_bytes("/a/\xC3\x84%"), "/a/\xC3\x84%25");
}

TEST(ResultObjects, ReadBackFromAnOffset) {
  char name[] = "/tmp/result_file_test_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("ARCHEX_RESULT_FILE", name, 1);
  append_result_line("{\"type\":\"old\"}");
  uint64_t start = result_file_size();
  append_result_line(JsonObject()
                         .text("type", "archive")
                         .dos("archive", "CAF\x82.ZIP")
                         .host("folder", "/z/caf\xE9")
                         .raw("infected", "[{\"file\":\"x\",\"n\":[1,{\"a\":null}]}]")
                         .number("files", 3)
                         .text("reason", "tab\t\"quoted\" \xF0\x9F\x98\x80")
                         .str());
  { std::ofstream(name, std::ios::app) << "not an object\n{\"broken\":\n"; }
  std::vector<JsonFields> objects = read_result_objects(start);
  unsetenv("ARCHEX_RESULT_FILE");
  unlink(name);
  ASSERT_EQ(objects.size(), 1u);
  JsonFields& o = objects[0];
  EXPECT_EQ(o["type"], "archive");
  EXPECT_EQ(o["archive"], "CAF\xC3\xA9.ZIP");
  EXPECT_EQ(unescape_host_bytes(o["folder_bytes"]), "/z/caf\xE9");
  EXPECT_EQ(o["files"], "3");
  EXPECT_EQ(o["infected"], "[{\"file\":\"x\",\"n\":[1,{\"a\":null}]}]");
  EXPECT_EQ(o["reason"], "tab\t\"quoted\" \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace archex::platform
