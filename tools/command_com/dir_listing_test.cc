#include "tools/command_com/dir_listing.h"
#include "platform/testing/host_testing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace archex::command_com {
namespace {

namespace fs = std::filesystem;

// 1993-01-02 10:30 UTC.
constexpr time_t kMorning = 725970600;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Local time is UTC for every test here, so the dates and times below do not depend on the host.
class UtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_tz_;
};

using DirLineTest = UtcTest;

TEST_F(DirLineTest, EntryLines) {
  struct Case {
    const char* name;
    bool is_dir;
    uint64_t size;
    time_t mtime;
    std::string line;
  };
  const Case cases[] = {
      {"FOO.ZIP", false, 6, kMorning, "FOO      ZIP         6 01-02-93 10:30a"},
      {"ABCDEFGH.ZIP", false, 12345, kMorning + 3600 * 10 + 35 * 60,
       "ABCDEFGH ZIP     12345 01-02-93  9:05p"},
      {"README", false, 0, kMorning - 3600 * 10 - 25 * 60,
       "README" + std::string(15, ' ') + "0 01-02-93 12:05a"},
      {"SUB", true, 0, kMorning + 3600 + 30 * 60, "SUB          <DIR>     01-02-93 12:00p"},
      {"BIG.DAT", false, 1234567890123ull, kMorning + 86400 * 365 * 8,
       "BIG      DAT 1234567890123 12-31-00 10:30a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dir_entry_line(c.name, c.is_dir, c.size, c.mtime), std::string(c.line) + "\r\n")
        << c.name;
  }
}

TEST(DirText, TotalsAndHeaderPieces) {
  EXPECT_EQ(dir_totals(2, 12351, 1234567),
            "       2 file(s)   12351 bytes\r\n              1234567 bytes free\r\n");
  EXPECT_EQ(volume_label("/home/me/arc,hive disk", std::nullopt), "ARCHIVEDISK");
  EXPECT_EQ(volume_label("/data/a very long folder name/", std::nullopt), "AVERYLONGFO");
  EXPECT_EQ(volume_label("/", std::nullopt), "");
  EXPECT_EQ(volume_label("/x", std::string("la,bel x")), "LABELX");
  EXPECT_EQ(volume_label("/x", std::string("")), "");
  EXPECT_EQ(volume_serial("/tmp/drive"), volume_serial("/tmp/drive"));
  EXPECT_NE(volume_serial("/tmp/drive"), volume_serial("/tmp/drivf"));
  EXPECT_EQ(dir_header('D', "", 0x0012ABCD, "D:\\"),
            "\r\n Volume in drive D has no label\r\n Volume Serial Number is 0012-ABCD\r\n"
            " Directory of D:\\\r\n\r\n");
}

// A drive C: over a folder named "arc,hive disk" (its label cannot keep the comma), with archives
// of several kinds of name, a directory, a hidden file and a folder whose name holds a comma.
class DirGoldenTest : public UtcTest {
 protected:
  void SetUp() override {
    UtcTest::SetUp();
    base_ = fs::canonical(tmp_.path());
    root_ = base_ / "arc,hive disk";
    fs::create_directories(root_ / "ZIPS" / "SUB");
    fs::create_directories(root_ / "my,dir");
    file("ZIPS/FOO.ZIP", 6, kMorning);
    file("ZIPS/abcdefgh.zip", 12345, kMorning + 3600 * 10 + 35 * 60);
    file("ZIPS/a long archive name.zip", 300, kMorning - 3600 * 10 - 25 * 60);
    file("ZIPS/.hidden.zip", 1, kMorning);
    file("ZIPS/README.TXT", 42, kMorning);
    file("my,dir/X.ZIP", 7, kMorning);
    stamp(root_ / "ZIPS" / "SUB", kMorning + 3600 + 30 * 60);
    drives_.add_drive('C', root_.string());
    drives_.set_current_drive('C');
    sources_.free_bytes = [](const std::string&) { return uint64_t{1234567}; };
    sources_.label_setting = [this](char) { return label_; };
  }
  void TearDown() override { UtcTest::TearDown(); }

  void file(const std::string& rel, size_t size, time_t mtime) {
    std::ofstream(root_ / rel, std::ios::binary) << std::string(size, 'x');
    stamp(root_ / rel, mtime);
  }
  static void stamp(const fs::path& p, time_t mtime) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  // The golden listing with the drive's serial number put in for XXXX-XXXX.
  std::string golden(const std::string& name) {
    std::string text = read_all(fs::path(ARCHEX_SOURCE_DIR) / "tests" / "golden" / name);
    char serial[16];
    uint32_t s = volume_serial(root_.string());
    snprintf(serial, sizeof serial, "%04X-%04X", s >> 16, s & 0xFFFF);
    size_t at = text.find("XXXX-XXXX");
    if (at != std::string::npos) text.replace(at, 9, serial);
    return crlf(text);
  }

  archex::testing::TempDir tmp_;
  fs::path base_, root_;
  platform::Drives drives_;
  DirSources sources_;
  std::optional<std::string> label_;
};

TEST_F(DirGoldenTest, Listings) {
  struct Case {
    const char* arguments;
    const char* golden;
    const char* console;
  };
  const Case cases[] = {
      {"C:\\ZIPS\\*.zip", "dir_zips.txt", ""},
      {"zips", "dir_all.txt", ""},
      {"zips /w", "dir_wide.txt", ""},
      {"/W C:\\ZIPS\\", "dir_wide.txt", ""},
      {"\\zips\\foo", "dir_foo.txt", ""},
      {"C:\\ZIPS\\?O?.*", "dir_foo.txt", ""},
      {"C:\\ZIPS\\alonga~1.zip", "dir_alias.txt", ""},
      {"C:\\my,dir\\*.zip", "dir_comma.txt", ""},
      {"C:\\MYDIR~1\\*.zip", "dir_comma.txt", ""},
      {"C:\\MY,DIR\\*.zip", "dir_comma_missing.txt", ""},
      {"C:\\ZIPS\\*.RAR", "dir_nomatch.txt", "File not found\r\n"},
      {"C:\\NOPE\\*.zip", "dir_missing.txt", ""},
  };
  for (const auto& c : cases) {
    DirOutput out = dir_command(drives_, c.arguments, sources_);
    EXPECT_EQ(out.listing, golden(c.golden)) << c.arguments;
    EXPECT_EQ(out.console, c.console) << c.arguments;
  }
}

TEST_F(DirGoldenTest, CurrentDirectoryAndLabelSetting) {
  drives_.change_dir("\\ZIPS");
  label_ = "ZIP,S ";
  DirOutput out = dir_command(drives_, "*.zip", sources_);
  std::string expected = golden("dir_zips.txt");
  expected.replace(expected.find("ARCHIVEDISK"), 11, "ZIPS");
  EXPECT_EQ(out.listing, expected);

  label_ = "";
  out = dir_command(drives_, "", sources_);
  EXPECT_NE(out.listing.find(" Volume in drive C has no label\r\n"), std::string::npos);
}

// A switch DIR does not know, or a second name, lists nothing: the listing holds DOS's message
// alone, so that a reader never takes another directory's entries for those it asked for.
TEST_F(DirGoldenTest, RefusesWhatWouldListAnotherDirectory) {
  fs::create_directories(root_ / "ZIPS" / "OLD");
  file("ZIPS/OLD/BAR.ZIP", 3, kMorning);
  const struct {
    const char* arguments;
    const char* listing;
  } cases[] = {
      {"C:\\ZIPS/OLD\\*.zip", "Invalid switch - /OLD\\*.zip\r\n"},
      {"/ZIPS\\*.zip", "Invalid switch - /ZIPS\\*.zip\r\n"},
      {"C:\\ZIPS /w/X", "Invalid switch - /X\r\n"},
      {"C:\\ZIPS /WIDE", "Invalid switch - /WIDE\r\n"},
      {"C:\\MY ZIPS\\*.zip", "Too many parameters - ZIPS\\*.zip\r\n"},
      {"C:\\ZIPS  \\*.zip", "Too many parameters - \\*.zip\r\n"},
  };
  for (const auto& c : cases) {
    DirOutput out = dir_command(drives_, c.arguments, sources_);
    EXPECT_EQ(out.listing, c.listing) << c.arguments;
    EXPECT_EQ(out.console, "") << c.arguments;
  }
  // The switches DIR knows still list, in either case and with no blank before them.
  for (const char* known : {"C:\\ZIPS\\*.zip /p", "C:\\ZIPS\\*.zip/P", "/P C:\\ZIPS\\*.zip"})
    EXPECT_EQ(dir_command(drives_, known, sources_).listing, golden("dir_zips.txt")) << known;
  for (const char* wide : {"C:\\ZIPS\\*.zip /w", "C:\\ZIPS\\*.zip/W/p", "/P/W C:\\ZIPS\\*.zip"})
    EXPECT_EQ(dir_command(drives_, wide, sources_).listing, golden("dir_zips_wide.txt")) << wide;
}

TEST(DirListing, WideLinesHoldFiveNamesAndBracketDirectories) {
  std::vector<WideEntry> seven;
  for (const char* n : {"A.ZIP", "LONGNAME.TXT", "B", "C.C", "D.ZIP", "E.ZIP", "F"})
    seven.push_back({n, false});
  seven[2].is_dir = true;
  seven[6].is_dir = true;
  EXPECT_EQ(dir_wide_lines(seven),
            "A.ZIP           LONGNAME.TXT    [B]             C.C             D.ZIP\r\n"
            "E.ZIP           [F]\r\n");
  EXPECT_EQ(dir_wide_lines({{"ABCDEFGH.ZIP", true}}), "[ABCDEFGH.ZIP]\r\n");
  EXPECT_EQ(dir_wide_lines({}), "");
}

TEST_F(DirGoldenTest, InvalidDriveGoesToTheConsoleOnly) {
  DirOutput out = dir_command(drives_, "Q:\\*.zip", sources_);
  EXPECT_EQ(out.listing, "");
  EXPECT_EQ(out.console, "Invalid drive\r\n");
}

}  // namespace
}  // namespace archex::command_com
