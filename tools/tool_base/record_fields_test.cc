#include "tools/tool_base/record_fields.h"

#include "gtest/gtest.h"

namespace archex::tools {
namespace {

TEST(RecordFields, AnyTextStaysOneFieldOnOneLine) {
  const std::string text = "a\tb\\c\r\nd\\t";
  std::string field = escape_field(text);
  EXPECT_EQ(field.find_first_of("\t\r\n"), std::string::npos);
  const std::string line = "x\t" + field + "\t";
  std::vector<std::string_view> fields = split_fields(line);
  ASSERT_EQ(fields.size(), 3u);
  bool well_formed = true;
  EXPECT_EQ(unescape_field(fields[1], &well_formed), text);
  EXPECT_TRUE(well_formed);
  EXPECT_EQ(fields[2], "");
}

// A reader that keeps what it can (the unpacking record) and one that refuses a record it did not
// write (the daemons' memory) read the same text the same way.
TEST(RecordFields, AnEscapeThatNamesNothingIsKeptAndTold) {
  struct Case {
    const char* field;
    const char* text;
  };
  for (const Case& c : {Case{"a\\x", "ax"}, Case{"a\\", "a\\"}}) {
    bool well_formed = true;
    EXPECT_EQ(unescape_field(c.field, &well_formed), c.text) << c.field;
    EXPECT_FALSE(well_formed) << c.field;
  }
}

}  // namespace
}  // namespace archex::tools
