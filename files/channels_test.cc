#include "files/channels.h"
#include "runtime/testing/error_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fake_keyboard.h"
#include "platform/testing/host_testing.h"
#include "runtime/runtime_error.h"

namespace archex {
namespace {

using archex::testing::read_host_file;
using archex::testing::TempDir;

// Drive C: over a temporary directory with a file service on it.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    tmp_.mkdir("TEMP");
    drives_.add_drive('C', tmp_.path());
  }

  std::string host(const std::string& rel) const { return tmp_ / rel; }

  // Writes bytes to \DL.TXT and opens it for input on channel 1.
  void open_listing(const std::string& bytes) {
    tmp_.write("DL.TXT", bytes);
    files_.open_for_input("I", 1, "\\dl.txt");
  }

  TempDir tmp_;
  platform::Drives drives_;
  platform::FakeKeyboard keyboard_;
  Program program_{keyboard_, ProgramHooks{}};
  platform::PosixHostFiles host_files_;
  Files files_{drives_, program_, &host_files_};
};

// ---------------------------------------------------------------------------------------------
// Reading

// One read on channel 1 and what it gives: I read_item, L read_line, E at_end ("-1" or "0");
// "#n" for RuntimeError n.
struct Step {
  char op;
  std::string result;
};

struct ReadCase {
  const char* label;
  std::string bytes;
  std::vector<Step> steps;
};

std::string run_step(Files& files, char op) {
  try {
    switch (op) {
      case 'I':
        return files.read_item(1);
      case 'L':
        return files.read_line(1);
      default:
        return std::to_string(files.at_end(1));
    }
  } catch (const RuntimeError& e) {
    return "#" + std::to_string(e.number());
  }
}

TEST_F(FilesTest, ReadersOnEdgeCases) {
  const std::string x300(300, 'x');
  const std::string a511(511, 'a');
  const ReadCase cases[] = {
      {"items and line ends",
       "A,B\r\nC\r\n",
       {{'I', "A"}, {'I', "B"}, {'I', "C"}, {'E', "-1"}, {'I', "#62"}}},
      {"leading blank: item drops it, line keeps it",
       " Volume in drive C is DISK1\r\n Volume\r\n",
       {{'I', "Volume in drive C is DISK1"}, {'L', " Volume"}, {'E', "-1"}}},
      {"empty line, item", "\r\nX", {{'I', ""}, {'L', "X"}}},
      {"empty line, line", "\r\nX", {{'L', ""}, {'L', "X"}}},
      {"blank after a comma", "X, Y\r\n", {{'I', "X"}, {'I', "Y"}, {'E', "-1"}}},
      {"trailing blanks", "AB  \r\nAB  \r\n", {{'I', "AB"}, {'L', "AB  "}}},
      {"trailing tab stays", "A\t \r\n", {{'I', "A\t"}}},
      {"quoted item", "\"A,B\"  ,C", {{'I', "A,B"}, {'I', "C"}, {'E', "-1"}}},
      {"quoted item holds line ends", "\"A\r\nB\"\r\nC", {{'I', "A\r\nB"}, {'I', "C"}}},
      {"quote ended by the data", "\"open", {{'I', "open"}, {'E', "-1"}}},
      {"byte after a closing quote is given back", "\"AB\"CD,E", {{'I', "AB"}, {'I', "CD"}}},
      {"quote after a tab in an unquoted item", "\t\"Q,R\"", {{'I', "Q"}, {'I', "R\""}}},
      {"line feeds only, line", "A\nB\nC,D\n", {{'L', "A\nB\nC,D\n"}, {'E', "-1"}}},
      {"line feeds only, item", "A\nB\nC,D\n", {{'I', "ABC"}, {'I', "D"}, {'E', "-1"}}},
      {"CR after a line feed", "A\n\rB\r\nC", {{'L', "A\n\rB"}, {'L', "C"}}},
      {"CR after a line feed in an item", "A\n\rB\r\nC", {{'I', "AB"}, {'I', "C"}}},
      {"CR without LF ends a line", "A\rB", {{'L', "A"}, {'L', "B"}, {'E', "-1"}}},
      {"two CRs", "A\r\r\nB", {{'L', "A"}, {'L', ""}, {'L', "B"}}},
      {"last line without line end", "one\r\nlast", {{'L', "one"}, {'L', "last"}, {'E', "-1"}}},
      {"long line", x300 + "\r\n" + x300, {{'L', x300}, {'I', x300}}},
      {"end-of-text mark after the first line",
       "one\r\n\x1Atwo\r\n",
       {{'L', "one"}, {'E', "-1"}, {'L', "#62"}, {'I', "#62"}}},
      {"mark first",
       "\x1A"
       "A",
       {{'E', "-1"}, {'L', "#62"}}},
      {"empty file", "", {{'E', "-1"}, {'L', "#62"}, {'I', "#62"}}},
      {"only blanks", "   ", {{'E', "0"}, {'I', "#62"}, {'E', "-1"}}},
      {"NUL bytes dropped", std::string("A\0B\r\nC\0D\0", 9), {{'L', "AB"}, {'I', "CD"}}},
      {"NUL in a quoted item", std::string("\"A\0B\"", 5), {{'I', "AB"}}},
      {"at_end consumes nothing", "AB", {{'E', "0"}, {'E', "0"}, {'L', "AB"}, {'E', "-1"}}},
      {"CR LF across the block boundary", a511 + "\r\nZ", {{'L', a511}, {'L', "Z"}}},
      {"byte given back across the block boundary", a511 + "\rZ", {{'L', a511}, {'L', "Z"}}},
      {"item ends at a comma on the boundary", a511 + ",Z", {{'I', a511}, {'I', "Z"}}},
  };
  for (const auto& c : cases) {
    open_listing(c.bytes);
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(run_step(files_, c.steps[i].op), c.steps[i].result)
          << c.label << ", step " << i + 1 << " (" << c.steps[i].op << ")";
    files_.close_channel({1});
  }
}

TEST_F(FilesTest, TextsLongerThanTheLimitComeInPieces) {
  open_listing(std::string(40000, 'x') + "\r\nEND");
  EXPECT_EQ(files_.read_line(1).size(), kMaxTextLength);
  EXPECT_EQ(files_.read_line(1), std::string(40000 - kMaxTextLength, 'x'));
  EXPECT_EQ(files_.read_line(1), "END");
}

TEST_F(FilesTest, ReadsIn512ByteBlocks) {
  std::string bytes;
  for (int i = 0; i < 500; ++i) bytes += "FOO      ZIP     1234  1-01-90  12:00a\r\n";
  open_listing(bytes);
  uint64_t before = host_files_.read_calls();
  int lines = 0;
  while (files_.at_end(1) == 0) {
    files_.read_line(1);
    ++lines;
  }
  EXPECT_EQ(lines, 500);
  EXPECT_EQ(host_files_.read_calls() - before, (bytes.size() + 511) / 512 + 1);
  EXPECT_EQ(host_files_.largest_read(), 512u);
}

// ---------------------------------------------------------------------------------------------
// Opening: the checks in their order

TEST_F(FilesTest, OpenChecksInOrder) {
  tmp_.write("TEMP/THERE.TXT", "x");
  files_.open_for_input("I", 9, "\\TEMP\\THERE.TXT");
  struct Case {
    const char* label;
    bool append;
    const char* mode;
    int channel;
    const char* name;
    int record_length;
    int number;
  } cases[] = {
      {"empty mode", false, "", 0, "", 0, 54},
      {"unknown mode", true, "X", 0, "", 0, 54},
      {"empty name", false, "I", 0, "", 0, 52},
      {"bad character", false, "I", 0, "A+B", 0, 64},
      {"colon inside", false, "I", 0, "\\A:B", 0, 64},
      {"control character", false, "I", 0, "A\x01", 0, 64},
      {"above the root", false, "I", 0, "\\..\\X", 0, 64},
      {"dot component", true, "A", 0, "\\.X", 0, 64},
      {"wildcard in an open", false, "I", 0, "\\*.TXT", 0, 64},
      {"channel 0", false, "I", 0, "\\X", 0, 52},
      {"channel 256", true, "A", 256, "\\X", 0, 52},
      {"channel in use", false, "I", 9, "\\X", 0, 55},
      {"record length 0", false, "I", 2, "\\X", 0, 5},
      {"record length -2", true, "A", 2, "\\X", -2, 5},
      {"same file on another channel", true, "a", 2, "\\temp\\there.txt", -1, 55},
      {"missing file", false, "i", 2, "\\TEMP\\NONE.TXT", -1, 53},
      {"missing path", false, "I", 2, "\\NONE\\X.TXT", -1, 76},
      {"missing path, append", true, "A", 2, "\\NONE\\X.TXT", -1, 76},
      {"unknown drive", false, "I", 2, "Q:\\X.TXT", -1, 76},
      {"directory", false, "I", 2, "\\TEMP", -1, 75},
      {"directory, append", true, "A", 2, "\\TEMP\\", -1, 75},
  };
  for (const auto& c : cases) {
    int n = raised([&] {
      if (c.append)
        files_.open_for_append(c.mode, static_cast<ChannelNumber>(c.channel), c.name,
                               static_cast<int16_t>(c.record_length));
      else
        files_.open_for_input(c.mode, static_cast<ChannelNumber>(c.channel), c.name,
                              static_cast<int16_t>(c.record_length));
    });
    EXPECT_EQ(n, c.number) << c.label;
    EXPECT_FALSE(files_.is_open(2)) << c.label;
  }
  EXPECT_TRUE(files_.is_open(9));
  // Input may share a file with another input channel; the modes O, R, B pass the mode check.
  files_.open_for_input("R", 2, "temp\\there.txt");
  files_.open_for_input("I", 3, "\\TEMP\\THERE.TXT", 16);
  EXPECT_EQ(files_.read_line(3), "x");
}

TEST_F(FilesTest, NamesAreResolvedUpperCaseFromTheCurrentDirectory) {
  drives_.change_dir("\\TEMP");
  struct Case {
    const char* name;
    const char* resolved;
  } cases[] = {
      {"dl.txt", "C:\\TEMP\\DL.TXT"},
      {"\\dl.txt", "C:\\DL.TXT"},
      {"c:..\\a\\.\\b", "C:\\A\\B"},
      {"/x/y", "C:\\X\\Y"},
      {"d:x", "D:\\X"},
      {"A*.?", "C:\\TEMP\\A*.?"},
      {"a b", "C:\\TEMP\\A B"},
      {"\xE9t\xE9", "C:\\TEMP\\\xE9T\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(files_.resolve_name(c.name), c.resolved) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Appending

TEST_F(FilesTest, AppendCreatesUpperCaseAndWritesOnClose) {
  files_.open_for_append("A", 2, "temp\\arx.rpt");
  files_.write_line(2, "\r***  FOO  ***");
  EXPECT_EQ(read_host_file(host("TEMP/ARX.RPT")), "");  // buffered until the close
  files_.close_channel({2});
  EXPECT_EQ(read_host_file(host("TEMP/ARX.RPT")), "\r***  FOO  ***\r\n");
  EXPECT_FALSE(files_.is_open(2));
}

TEST_F(FilesTest, AppendWritePosition) {
  const std::string k1000(1000, 'k');
  std::string mark500 = k1000;
  mark500[500] = '\x1A';
  struct Case {
    const char* label;
    std::string before;
    std::string after;  // after write_line("X") and the close
  } cases[] = {
      {"empty file", "", "X\r\n"},
      {"no mark", "abc\r\n", "abc\r\nX\r\n"},
      {"mark is the last byte", "abc\x1A", "abcX\r\n"},
      {"bytes behind the mark stay", "hello\x1Aworld", "helloX\r\nrld"},
      {"first of two marks",
       "a\x1A"
       "b\x1A",
       "aX\r\n"},
      {"mark 128 bytes before the end", "\x1A" + std::string(127, 'q'),
       "X\r\n" + std::string(125, 'q')},
      {"mark more than 128 bytes before the end", mark500, mark500 + "X\r\n"},
  };
  for (const auto& c : cases) {
    tmp_.write("ARX.RPT", c.before);
    files_.open_for_append("A", 2, "\\ARX.RPT");
    files_.write_line(2, "X");
    files_.close_channel({2});
    EXPECT_EQ(read_host_file(host("ARX.RPT")), c.after) << c.label;
  }
  // Readers still stop at the mark that was left in place (the last case).
  files_.open_for_input("I", 1, "\\ARX.RPT");
  EXPECT_EQ(files_.read_line(1), std::string(500, 'k'));
  EXPECT_EQ(files_.at_end(1), -1);
}

TEST_F(FilesTest, WritesGoOutIn512ByteBlocks) {
  files_.open_for_append("A", 2, "\\OUT.TXT");
  uint64_t before = host_files_.write_calls();
  const std::string line(10, 'L');  // 12 bytes with CR LF
  for (int i = 0; i < 1000; ++i) files_.write_line(2, line);
  EXPECT_EQ(host_files_.write_calls() - before, 12000u / 512);
  struct stat st;
  stat(host("OUT.TXT").c_str(), &st);
  EXPECT_EQ(st.st_size, 12000 / 512 * 512);
  files_.write_line(2, std::string(3000, 'W'));  // never broken or wrapped
  files_.close_channel({});
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += line + "\r\n";
  expected += std::string(3000, 'W') + "\r\n";
  EXPECT_EQ(read_host_file(host("OUT.TXT")), expected);
}

TEST_F(FilesTest, ChannelModes) {
  tmp_.write("IN.TXT", "A\r\n");
  files_.open_for_input("I", 1, "\\IN.TXT");
  files_.open_for_append("A", 2, "\\OUT.TXT");
  struct Case {
    const char* label;
    std::function<void()> op;
    int number;
  } cases[] = {
      {"write_line on input", [&] { files_.write_line(1, "x"); }, 54},
      {"read_line on append", [&] { files_.read_line(2); }, 62},
      {"read_item on append", [&] { files_.read_item(2); }, 62},
      {"at_end on append", [&] { files_.at_end(2); }, 54},
      {"at_end not open", [&] { files_.at_end(3); }, 52},
      {"read_line not open", [&] { files_.read_line(3); }, 52},
      {"read_item channel 0", [&] { files_.read_item(0); }, 52},
      {"write_line channel 256", [&] { files_.write_line(256, "x"); }, 52},
      {"write_line not open", [&] { files_.write_line(3, "x"); }, 52},
      {"close of a channel not open",
       [&] {
         files_.close_channel({7, -3, 300});
       },
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(raised(c.op), c.number) << c.label;
  EXPECT_TRUE(files_.is_open(1));
  EXPECT_TRUE(files_.is_open(2));
}

TEST_F(FilesTest, ResetAndEndCloseEverythingWritingBuffers) {
  files_.open_for_append("A", 2, "\\R.TXT");
  files_.write_line(2, "kept");
  tmp_.write("IN.TXT", "");
  files_.open_for_input("I", 1, "\\IN.TXT");
  program_.reset_state();
  EXPECT_FALSE(files_.is_open(1));
  EXPECT_FALSE(files_.is_open(2));
  EXPECT_EQ(read_host_file(host("R.TXT")), "kept\r\n");
  files_.open_for_append("A", 2, "\\R.TXT");
  files_.write_line(2, "end");
  EXPECT_THROW(program_.end_program(), ProgramEnd);
  EXPECT_EQ(read_host_file(host("R.TXT")), "kept\r\nend\r\n");
}

// ---------------------------------------------------------------------------------------------
// Deleting

TEST_F(FilesTest, OneFileUnderTwoNames) {
  files_.open_for_append("A", 1, "\\dl.txt");
  files_.write_line(1, "x");
  files_.close_channel({1});
  EXPECT_TRUE(read_host_file(host("DL.TXT")).has_value());
  files_.open_for_input("I", 1, "\\dl.txt");
  EXPECT_EQ(raised([&] { files_.delete_file("\\DL.TXT"); }), 55);
  EXPECT_EQ(raised([&] { files_.open_for_append("A", 2, "\\DL.TXT"); }), 55);
  files_.close_channel({1});
  files_.delete_file("\\DL.TXT");
  EXPECT_FALSE(read_host_file(host("DL.TXT")).has_value());
  EXPECT_EQ(raised([&] { files_.delete_file("\\DL.TXT"); }), 53);
}

TEST_F(FilesTest, LowerCaseHostNamesAreFound) {
  tmp_.write("dl.txt", "lower\r\n");
  tmp_.write("Long Report.txt", "long\r\n");
  files_.open_for_input("I", 1, "\\DL.TXT");
  EXPECT_EQ(files_.read_line(1), "lower");
  files_.open_for_input("I", 2, "\\longre~1.txt");
  EXPECT_EQ(files_.read_line(2), "long");
  files_.close_channel({});
  files_.delete_file("\\LONGRE~1.TXT");
  files_.delete_file("dl.txt");
  EXPECT_FALSE(read_host_file(host("dl.txt")).has_value());
  EXPECT_FALSE(read_host_file(host("Long Report.txt")).has_value());
}

TEST_F(FilesTest, DeleteWithWildcards) {
  tmp_.write("TEMP/A.TXT", "");
  tmp_.write("TEMP/B.TXT", "");
  tmp_.write("TEMP/C.DOC", "");
  tmp_.write("TEMP/.H.TXT", "");
  tmp_.mkdir("TEMP/D.TXT");
  tmp_.write("SECRET.TXT", "");
  symlink(host("SECRET.TXT").c_str(), host("TEMP/LINK.TXT").c_str());
  files_.delete_file("\\temp\\*.txt");
  for (const char* gone : {"TEMP/A.TXT", "TEMP/B.TXT", "TEMP/LINK.TXT"})
    EXPECT_FALSE(read_host_file(host(gone)).has_value()) << gone;
  struct stat st;
  for (const char* kept : {"TEMP/C.DOC", "TEMP/.H.TXT", "TEMP/D.TXT", "SECRET.TXT"})
    EXPECT_EQ(lstat(host(kept).c_str(), &st), 0) << kept;
  EXPECT_EQ(raised([&] { files_.delete_file("\\TEMP\\*.TXT"); }), 53);
  EXPECT_EQ(raised([&] { files_.delete_file("\\NODIR\\*.*"); }), 53);
  EXPECT_EQ(raised([&] { files_.delete_file("\\TEMP\\D.TXT"); }), 53);
  EXPECT_EQ(raised([&] { files_.delete_file("\\TEMP\\A+.TXT"); }), 64);
  EXPECT_EQ(raised([&] { files_.delete_file(""); }), 64);
  files_.delete_file("TEMP\\?.DOC");
  EXPECT_NE(lstat(host("TEMP/C.DOC").c_str(), &st), 0);
}

TEST_F(FilesTest, ReadOnlyFiles) {
  tmp_.write("RO.TXT", "x\r\n");
  chmod(host("RO.TXT").c_str(), 0444);
  EXPECT_EQ(raised([&] { files_.open_for_append("A", 2, "\\RO.TXT"); }), 75);
  EXPECT_EQ(raised([&] { files_.delete_file("\\RO.TXT"); }), 75);
  files_.open_for_input("I", 1, "\\RO.TXT");  // reading is allowed
  EXPECT_EQ(files_.read_line(1), "x");
  EXPECT_EQ(read_host_file(host("RO.TXT")), "x\r\n");
}

TEST_F(FilesTest, PermissionRefusedAsNobody) {
  tmp_.mkdir("SHUT");
  tmp_.write("SHUT/OLD.TXT", "old");
  chmod(host("SHUT").c_str(), 0555);
  tmp_.write("PRIVATE.TXT", "p");
  chmod(host("PRIVATE.TXT").c_str(), 0600);
  struct Case {
    const char* label;
    std::function<void()> op;
    int number;
  } cases[] = {
      {"create in a read-only directory", [&] { files_.open_for_append("A", 2, "\\SHUT\\N"); }, 75},
      {"delete in a read-only directory", [&] { files_.delete_file("\\SHUT\\OLD.TXT"); }, 75},
      {"read a file we may not read", [&] { files_.open_for_input("I", 1, "\\PRIVATE.TXT"); }, 75},
      {"append to a file we may not write",
       [&] { files_.open_for_append("A", 2, "\\PRIVATE.TXT"); }, 75},
  };
  for (const auto& c : cases)
    EXPECT_EQ(archex::testing::run_unprivileged([&] { return raised(c.op); }), c.number) << c.label;
  EXPECT_EQ(read_host_file(host("SHUT/OLD.TXT")), "old");
}

TEST_F(FilesTest, ReadOnlyFileSystemRaises70) {
  tmp_.mkdir("RO");
  int r = archex::testing::run_on_read_only_fs(
      host("RO"), [&] { return raised([&] { files_.open_for_append("A", 2, "\\RO\\NEW.TXT"); }); });
  ASSERT_NE(r, archex::testing::kChildSetupFailed) << "no read-only mount possible here";
  EXPECT_EQ(r, 70);
}

TEST_F(FilesTest, FileHeldByAnotherProgramRaises70) {
  tmp_.write("HELD.TXT", "h");
  int fd = open(host("HELD.TXT").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(raised([&] { files_.open_for_input("I", 1, "\\HELD.TXT"); }), 70);
  EXPECT_EQ(raised([&] { files_.open_for_append("A", 2, "\\HELD.TXT"); }), 70);
  EXPECT_EQ(raised([&] { files_.delete_file("\\HELD.TXT"); }), 70);
  close(fd);
  EXPECT_FALSE(files_.is_open(1));
  EXPECT_FALSE(files_.is_open(2));
  files_.delete_file("\\HELD.TXT");
}

// The file size limit stands in for a full disk: writes fail with EFBIG once it is reached.
int with_file_size_limit(rlim_t limit, const std::function<int()>& fn) {
  return archex::testing::run_unprivileged([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 249;
    return fn();
  });
}

TEST_F(FilesTest, DiskFullRaises61AndFreesTheChannel) {
  // A buffer that fills up in write_line.
  EXPECT_EQ(
      with_file_size_limit(1000,
                           [&] {
                             files_.open_for_append("A", 2, "\\FULL1.TXT");
                             int n = 0;
                             for (int i = 0; i < 100 && n == 0; ++i)
                               n = raised([&] { files_.write_line(2, std::string(98, 'f')); });
                             return files_.is_open(2) ? 1 : n;
                           }),
      61);
  // The rest of the buffer written by close_channel; channels later in the list stay open.
  tmp_.write("IN.TXT", "");
  EXPECT_EQ(with_file_size_limit(100,
                                 [&] {
                                   files_.open_for_input("I", 1, "\\IN.TXT");
                                   files_.open_for_append("A", 2, "\\FULL2.TXT");
                                   files_.write_line(2, std::string(300, 'f'));
                                   int n = raised([&] { files_.close_channel({2, 1}); });
                                   return files_.is_open(2) || !files_.is_open(1) ? 1 : n;
                                 }),
            61);
}

}  // namespace
}  // namespace archex
