/*
 * Checks the parser with C: as the current drive, standing in TEMP, and D: standing in ZIPS\OLD.
 * One test compares path text and both flags over a table of inputs, one records what the filter
 * is given, and the last covers the removal of the drive prefix alone.
 */
#include "platform/drives/dos_path.h"

#include <gtest/gtest.h>

#include <map>

namespace archex::platform {
namespace {

class DosPathTest : public ::testing::Test {
 protected:
  ParsedDosPath parse(std::string_view text, const DosComponentFilter& filter = nullptr) {
    // The lambda must return a reference: a copy would be gone before the parser reads it. The
    // map's operator[] adds an empty list for a drive it lacks, so Q:x comes out as Q:\x.
    return parse_dos_path(
        text, 'C', [this](char drive) -> const auto& { return dirs_[drive]; }, filter);
  }

  std::map<char, std::vector<std::string>> dirs_{{'C', {"TEMP"}}, {'D', {"ZIPS", "OLD"}}};
};

TEST_F(DosPathTest, ReadsDriveCurrentDirectoryAndDots) {
  struct Case {
    const char* text;
    std::string path;
    bool above_root;
    bool ends_in_name;
  } cases[] = {
      {"", "C:\\TEMP", false, false},
      {"\\", "C:\\", false, false},
      {"sub\\..\\x", "C:\\TEMP\\x", false, true},
      {"/a//b/./c/", "C:\\a\\b\\c", false, true},
      {"d:FOO", "D:\\ZIPS\\OLD\\FOO", false, true},
      {"D:\\FOO", "D:\\FOO", false, true},
      {"Q:x", "Q:\\x", false, true},  // an unknown drive is the caller's question
      {"x\\..", "C:\\TEMP", false, false},
      {"x\\.", "C:\\TEMP\\x", false, true},
      {"..", "C:\\", false, false},
      {"..\\..\\x", "C:\\", true, false},
      {"D:\\A\\..\\..\\B", "D:\\", true, false},
  };
  for (const auto& c : cases) {
    ParsedDosPath p = parse(c.text);
    EXPECT_EQ(p.path.text(), c.path) << c.text;
    EXPECT_EQ(p.above_root, c.above_root) << c.text;
    EXPECT_EQ(p.ends_in_name, c.ends_in_name) << c.text;
  }
}

TEST_F(DosPathTest, FilterSeesEachNamedComponentInOrderUntilAboveTheRoot) {
  std::vector<std::string> seen;
  auto filter = [&](std::string_view c) {
    seen.emplace_back(c);
    return std::string(c) + "!";
  };
  // a and b are pushed, two ".." remove them, and the third finds the list empty, so parsing
  // returns before c reaches the filter.
  ParsedDosPath p = parse("\\a\\.\\b\\..\\..\\..\\c", filter);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(p.above_root);
  // The current directory's components are taken as they stand, not filtered.
  seen.clear();
  EXPECT_EQ(parse("x", filter).path.text(), "C:\\TEMP\\x!");
  EXPECT_EQ(seen, (std::vector<std::string>{"x"}));
}

TEST(DosPathText, WithoutDrive) {
  EXPECT_EQ(without_drive("c:\\X"), "\\X");
  EXPECT_EQ(without_drive("D:"), "");
  // A digit is no drive letter, so nothing is cut off.
  EXPECT_EQ(without_drive("1:X"), "1:X");
  EXPECT_EQ(without_drive("\\A:B"), "\\A:B");
}

}  // namespace
}  // namespace archex::platform
