#include "platform/result_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "gtest/gtest.h"
#include "platform/testing/host_testing.h"

namespace archex::platform {
namespace {

TEST(ResultObjects, ReadBackFromAnOffset) {
  archex::testing::TempDir tmp;
  std::string name = tmp.write("result", "");
  setenv("ARCHEX_RESULT_FILE", name.c_str(), 1);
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
