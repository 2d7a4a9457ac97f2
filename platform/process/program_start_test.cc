#include "platform/process/program_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/conditions.h"
#include "platform/testing/host_testing.h"

namespace archex::platform {
namespace {

TEST(ProgramStart, JoinArgumentsKeepsEveryBlankItWasGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{"ARCHEX"}, ""},
      {{"ARCHEX", "C:\\ZIPS"}, "C:\\ZIPS"},
      {{"ARCHEX", " C:\\A", "B \r"}, " C:\\A B \r"},
      {{"ARCHEX", "", ""}, " "},
  };
  for (auto& c : cases) {
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(a.data());
    EXPECT_EQ(join_arguments(static_cast<int>(argv.size()), argv.data()), c.tail) << c.tail;
  }
}

TEST(ProgramStart, WorkingDirectoryThatIsGoneIsRefused) {
  testing::TempDir tmp;
  std::string before = working_directory();
  tmp.mkdir("gone");
  ASSERT_EQ(chdir((tmp / "gone").c_str()), 0);
  EXPECT_EQ(working_directory(), tmp / "gone");
  ASSERT_EQ(rmdir((tmp / "gone").c_str()), 0);
  EXPECT_THROW(working_directory(), DosFailure);
  ASSERT_EQ(chdir(before.c_str()), 0);
}

}  // namespace
}  // namespace archex::platform
