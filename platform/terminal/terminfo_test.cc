#include "platform/terminal/terminfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/host_testing.h"

namespace archex::platform {
namespace {

// A compiled entry: header, names, booleans (bce where asked), no numbers or strings.
std::string entry(unsigned magic, bool bce, size_t booleans = 38) {
  std::string names = "test|a test terminal";
  std::string out;
  auto le16 = [&out](unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  le16(magic);
  le16(static_cast<unsigned>(names.size() + 1));
  le16(static_cast<unsigned>(booleans));
  le16(0);
  le16(0);
  le16(0);
  out += names;
  out.push_back('\0');
  for (size_t i = 0; i < booleans; ++i)
    out.push_back(i == kTerminfoBackColorErase && bce ? 1 : (i == 1 ? 1 : 0));
  return out;
}

TEST(Terminfo, BooleansOfBothFormats) {
  struct Case {
    const char* label;
    std::string bytes;
    bool parsed;
    bool bce;
  } cases[] = {
      {"16-bit numbers, bce", entry(0432, true), true, true},
      {"32-bit numbers, bce", entry(01036, true), true, true},
      {"16-bit numbers, no bce", entry(0432, false), true, false},
      {"too few booleans to say", entry(0432, true, 20), true, false},
      {"wrong magic", entry(0433, true), false, false},
      {"cut short in the booleans", entry(0432, true).substr(0, 40), false, false},
      {"header only", entry(0432, true).substr(0, 12).replace(2, 2, "\xff\xff", 2), false, false},
      {"empty", "", false, false},
  };
  for (const Case& k : cases) {
    auto flags = terminfo_booleans(k.bytes);
    ASSERT_EQ(flags.has_value(), k.parsed) << k.label;
    if (!flags) continue;
    bool bce = flags->size() > kTerminfoBackColorErase && (*flags)[kTerminfoBackColorErase];
    EXPECT_EQ(bce, k.bce) << k.label;
    EXPECT_TRUE((*flags)[1]) << k.label;  // am, the second flag
  }
}

class TerminfoFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "f");
    std::filesystem::create_directories(dir_ / "6e");  // 'n' in hexadecimal
    write(dir_ / "f" / "fancy", entry(01036, true));
    write(dir_ / "6e" / "nobce", entry(0432, false));
    write(dir_ / "outside", entry(0432, true));
    const char* saved = getenv("TERMINFO");
    saved_ = saved ? saved : "";
    setenv("TERMINFO", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty())
      unsetenv("TERMINFO");
    else
      setenv("TERMINFO", saved_.c_str(), 1);
  }
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  archex::testing::TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
  std::string saved_;
};

TEST_F(TerminfoFolders, FindsTheEntryUnderItsLetterOrItsHexadecimalCode) {
  EXPECT_TRUE(erases_in_current_colours("fancy"));
  EXPECT_FALSE(erases_in_current_colours("nobce"));
  EXPECT_FALSE(erases_in_current_colours("unknown-terminal"));
  // TERM never leads out of a folder.
  EXPECT_FALSE(read_terminfo_entry("../outside", {dir_.string() + "/f"}).has_value());
  EXPECT_FALSE(read_terminfo_entry("f/../outside", {dir_.string()}).has_value());
  EXPECT_FALSE(read_terminfo_entry("", {dir_.string()}).has_value());
  EXPECT_FALSE(erases_in_current_colours(".."));
}

TEST(Terminfo, TheSystemEntriesSayWhichTerminalsEraseInTheirColours) {
  // ncurses-base's entries.
  EXPECT_TRUE(erases_in_current_colours("xterm-256color"));
  EXPECT_TRUE(erases_in_current_colours("linux"));
  EXPECT_FALSE(erases_in_current_colours("screen"));
  EXPECT_FALSE(erases_in_current_colours("vt100"));
}

TEST(Terminfo, FoldersInTheirOrder) {
  const char* home_set = getenv("HOME");
  std::string home = home_set ? home_set : "";
  setenv("TERMINFO", "/first", 1);
  setenv("HOME", "/home/u", 1);
  setenv("TERMINFO_DIRS", "/a::/b", 1);
  std::vector<std::string> want = {"/first",        "/home/u/.terminfo",   "/a", "/etc/terminfo",
                                   "/lib/terminfo", "/usr/share/terminfo", "/b"};
  EXPECT_EQ(terminfo_folders(), want);
  unsetenv("TERMINFO");
  unsetenv("TERMINFO_DIRS");
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace archex::platform
