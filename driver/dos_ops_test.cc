#include "driver/dos_ops.h"
#include "runtime/testing/error_testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/host_testing.h"
#include "runtime/runtime_error.h"

namespace archex {
namespace {

TEST(DosOps, CommandTail) {
  struct Case {
    std::string raw;
    Text tail;
  } cases[] = {
      {" c:\\temp", "C:\\TEMP"},
      {" c:\\temp  ", "C:\\TEMP  "},
      {"   ", ""},
      {"", ""},
      {"\tc:\\x", "\tC:\\X"},
      {"end", "END"},
      {"a\rb", "A"},
      {std::string("a\0b", 3), "A"},
      {"zips\xE4\x81", "ZIPS\xE4\x81"},
      {std::string(130, 'x'), std::string(126, 'X')},
  };
  for (const auto& c : cases) EXPECT_EQ(command_tail(c.raw), c.tail) << c.raw;
}

TEST(DosOps, ToUpper) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"c:\\temp\\Zips", "C:\\TEMP\\ZIPS"}, {"", ""}, {"end", "END"}, {"az{`@[", "AZ{`@["},
      {"\xE1\xFFq", "\xE1\xFFQ"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper(c.in), c.out) << c.in;
}

class DirectoryOpsTest : public ::testing::Test {
 protected:
  DirectoryOpsTest() {
    tmp_.mkdir("TEMP/ZIPS");
    tmp_.write("TEMP/FILE.TXT", "");
    drives_.add_drive('C', tmp_.path());
  }
  testing::TempDir tmp_;
  platform::Drives drives_;
};

TEST_F(DirectoryOpsTest, RefusalsRaise75Or76AndChangeNothing) {
  change_dir(drives_, "\\temp");
  struct Case {
    const char* label;
    void (*op)(platform::Drives&, const Text&, const RefusalSeen&);
    const char* path;
    int number;
  } cases[] = {
      {"change_dir empty", change_dir, "", 76},
      {"change_dir missing", change_dir, "\\NOPE", 76},
      {"change_dir to a file", change_dir, "FILE.TXT", 76},
      {"make_dir existing dir", make_dir, "zips", 75},
      {"make_dir existing file", make_dir, "\\TEMP\\file.txt", 75},
      {"make_dir empty", make_dir, "", 76},
      {"make_dir missing parent", make_dir, "\\NOPE\\X", 76},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raised([&] { c.op(drives_, c.path, {}); }), c.number) << c.label;
    EXPECT_EQ(drives_.current_dir_text('C'), "\\TEMP") << c.label;
  }
  struct stat st;
  EXPECT_NE(stat((tmp_ / "NOPE").c_str(), &st), 0);
  change_dir(drives_, "\\");
  EXPECT_EQ(drives_.current_dir_text('C'), "\\");
}

TEST_F(DirectoryOpsTest, PermissionRefusedRaises75AsNobody) {
  tmp_.mkdir("SHUT");
  chmod((tmp_ / "SHUT").c_str(), 0555);
  tmp_.mkdir("NOSEARCH");
  chmod((tmp_ / "NOSEARCH").c_str(), 0600);
  EXPECT_EQ(
      testing::run_unprivileged([&] { return raised([&] { make_dir(drives_, "\\SHUT\\X"); }); }),
      75);
  EXPECT_EQ(
      testing::run_unprivileged([&] { return raised([&] { change_dir(drives_, "\\NOSEARCH"); }); }),
      75);
}

TEST_F(DirectoryOpsTest, ReadOnlyFileSystemRaises70) {
  std::string ro = tmp_.mkdir("RO");
  int r = testing::run_on_read_only_fs(
      ro, [&] { return raised([&] { make_dir(drives_, "\\RO\\X"); }); });
  ASSERT_NE(r, testing::kChildSetupFailed) << "no read-only mount possible here";
  EXPECT_EQ(r, 70);
}

}  // namespace
}  // namespace archex
