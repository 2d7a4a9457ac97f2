// The listing command as the driver runs it, through run_command and the built COMMAND.COM, read
// back the way the driver reads it: five header items (a line gives one item per comma-separated
// part), then entry lines up to an empty line or one holding "(s)", each name up to its first
// blank.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/run_command.h"
#include "platform/drives/drives.h"
#include "platform/process/launcher.h"
#include "platform/testing/host_testing.h"

namespace archex {
namespace {

namespace fs = std::filesystem;

struct ReadListing {
  bool ended_in_header = false;  // the file ended before or right after the five items
  std::vector<std::string> names;
  bool stopped = false;  // a stop line was met
};

ReadListing read_listing(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  ReadListing r;
  size_t line = 0;
  int items = 0;
  while (items < 5 && line < lines.size()) {
    items += 1 + static_cast<int>(std::count(lines[line].begin(), lines[line].end(), ','));
    ++line;
  }
  if (items < 5 || line == lines.size()) {
    r.ended_in_header = true;
    return r;
  }
  for (; line < lines.size(); ++line) {
    const std::string& l = lines[line];
    if (l.empty() || l.find("(s)") != std::string::npos) {
      r.stopped = true;
      break;
    }
    r.names.push_back(l.substr(0, l.find(' ')));
  }
  return r;
}

class ListingContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = getenv("ARCHEX_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    base_ = fs::canonical(tmp_.path());
    c_ = base_ / "my,disk";
    fs::create_directories(c_ / "START");
    drives_.add_drive('C', c_.string());
    drives_.add_drive('Z', (fs::path(build) / "zdrive").string());
    drives_.set_current_drive('C');
    drives_.change_dir("\\START");
  }

  ReadListing list(const std::string& target_dir) {
    std::string prefix = target_dir.empty() ? "" : target_dir + "\\";
    CommandRunner runner(drives_, launcher_, {"COMSPEC=Z:\\COMMAND.COM", "PATH=/usr/bin:/bin"}, {});
    runner.run_command("dir " + prefix + "*.zip >\\dl.txt");
    std::ifstream in(c_ / "DL.TXT", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return read_listing(s.str());
  }

  archex::testing::TempDir tmp_;
  fs::path base_, c_;
  platform::Drives drives_;
  platform::PosixLauncher launcher_;
};

TEST_F(ListingContractTest, ArchivesOfATargetDirectory) {
  fs::create_directories(c_ / "the,zips");
  for (const char* name : {"FOO.ZIP", "abcdefgh.zip", "a long archive name.zip", "notes.txt"})
    std::ofstream(c_ / "the,zips" / name) << "zip";
  ReadListing r = list("C:\\the,zips");
  EXPECT_FALSE(r.ended_in_header);
  EXPECT_EQ(r.names, (std::vector<std::string>{"FOO", "ALONGA~1", "ABCDEFGH"}));
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(fs::exists(c_ / "START" / "DL.TXT"));  // always in the root of the current drive
}

TEST_F(ListingContractTest, NoArchiveAndNoDirectory) {
  fs::create_directories(c_ / "EMPTY");
  ReadListing empty = list("C:\\EMPTY");
  EXPECT_TRUE(empty.ended_in_header);

  ReadListing missing = list("C:\\NOWHERE");
  EXPECT_FALSE(missing.ended_in_header);
  EXPECT_EQ(missing.names, std::vector<std::string>{"File"});
  EXPECT_FALSE(missing.stopped);
}

}  // namespace
}  // namespace archex
