#include "tools/unzip_record/unzip_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "gtest/gtest.h"
#include "platform/conditions.h"
#include "platform/testing/host_testing.h"

namespace archex::tools {
namespace {

class UnzipRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY); }
  void TearDown() override { close(fd_); }
  void write_raw(const std::string& text) {
    std::ofstream(dir_ + "/" + kUnzipRecordName, std::ios::binary | std::ios::app) << text;
  }
  archex::testing::TempDir tmp_;
  std::string dir_ = tmp_.path();
  int fd_ = -1;
};

TEST_F(UnzipRecordTest, RunsReadBackAsWritten) {
  using P = UnzipProblem;
  {
    UnzipRecordWriter w(fd_, "C:\\ZIPS\\A.ZIP", "/z/A.ZIP");
    w.file("README.TXT");
    w.file("\xc3\x84RGER\tX.TXT");
    w.problem(P::about_entry(ProblemKind::kNotUnpacked, "dir\tx\n\\y", "", "encrypted"));
    w.problem(P::about_entry(ProblemKind::kDamaged, "EICAR.COM", "EICAR.COM", "CRC error"));
    // Entry names that look like places stay entries: only the subject field says.
    w.problem(P::about_entry(ProblemKind::kNotUnpacked, "(NOTE)", "", "link"));
    w.problem(P::about_entry(ProblemKind::kNotUnpacked, "bytes 1-2", "", "link"));
    w.problem(P::about_archive(ProblemKind::kUnreadable, "Path not found"));
    w.problem(P::about_directory(ProblemKind::kUnreadable, "breaks off"));
    w.problem(P::about_bytes(ProblemKind::kNotUnpacked, 100, 300, "not reached"));
    w.end(3);
  }
  { UnzipRecordWriter w(fd_, "C:\\ZIPS\\B.ZIP", "/z/B.ZIP"); }  // killed before its end
  std::vector<UnzipRun> runs = read_unzip_record(fd_);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].archive_dos, "C:\\ZIPS\\A.ZIP");
  EXPECT_TRUE(runs[0].finished);
  EXPECT_EQ(runs[0].files_unpacked, 3u);
  EXPECT_EQ(runs[0].files, (std::vector<std::string>{"README.TXT", "\xc3\x84RGER\tX.TXT"}));
  const std::vector<UnzipProblem>& p = runs[0].problems;
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[0].entry, "dir\tx\n\\y");
  EXPECT_EQ(p[1].kind, ProblemKind::kDamaged);
  EXPECT_EQ(p[1].file, "EICAR.COM");
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(p[i].about, ProblemSubject::kEntry) << i;
  EXPECT_EQ(p[2].entry, "(NOTE)");
  EXPECT_EQ(p[3].entry, "bytes 1-2");
  EXPECT_EQ(p[4].about, ProblemSubject::kArchive);
  EXPECT_EQ(p[4].reason, "Path not found");
  EXPECT_EQ(p[5].about, ProblemSubject::kDirectory);
  EXPECT_EQ(p[6].about, ProblemSubject::kBytes);
  EXPECT_EQ(p[6].first, 100u);
  EXPECT_EQ(p[6].last, 300u);
  EXPECT_FALSE(runs[1].finished);
}

TEST_F(UnzipRecordTest, PiecesOfTheArchivesOwnBytesReadBackWithTheirBytes) {
  const std::string comment = "a comment", headers = "fixed fields";
  {
    UnzipRecordWriter w(fd_, "C:\\A.ZIP", "/a");
    w.piece_bytes(reinterpret_cast<const uint8_t*>(comment.data()), comment.size());
    w.piece(ArchivePart::kComment, "E\tX.TXT", 100, 108);
    w.piece_bytes(reinterpret_cast<const uint8_t*>(headers.data()), 5);
    w.piece_bytes(reinterpret_cast<const uint8_t*>(headers.data()) + 5, headers.size() - 5);
    w.piece(ArchivePart::kHeaders, "", 4, 140);
    w.end(1);
  }
  { UnzipRecordWriter w(fd_, "C:\\B.ZIP", "/b"); }
  write_raw("piece\tname\tX\t5\t4\t0\t1\npiece\tbogus\t\t1\t2\t0\t1\n");
  std::vector<UnzipRun> runs = read_unzip_record(fd_);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[0].pieces.size(), 2u);
  const ArchivePiece& c = runs[0].pieces[0];
  EXPECT_EQ((std::tuple(c.part, c.entry, c.first, c.last, c.offset, c.length)),
            (std::tuple(ArchivePart::kComment, std::string("E\tX.TXT"), uint64_t{100},
                        uint64_t{108}, uint64_t{0}, uint64_t{9})));
  const ArchivePiece& h = runs[0].pieces[1];
  EXPECT_EQ((std::tuple(h.part, h.offset, h.length)),
            (std::tuple(ArchivePart::kHeaders, uint64_t{9}, uint64_t{12})));
  // A piece whose range runs backwards, or of a part not known, is a damaged line.
  EXPECT_TRUE(runs[1].pieces.empty());
  EXPECT_EQ(runs[1].problems.size(), 2u);
  platform::UniqueFd bytes = open_archive_bytes(fd_);
  ASSERT_TRUE(bytes);
  char buf[32] = {};
  EXPECT_EQ(pread(bytes.get(), buf, sizeof buf, 0), 21);
  EXPECT_EQ(std::string(buf, 21), comment + headers);
}

TEST_F(UnzipRecordTest, NoRecordIsNoRunAndAnEmptyOneARunThatDidNotFinish) {
  EXPECT_TRUE(read_unzip_record(fd_).empty());
  // PKUNZIP made the record and could not write its first line (a full disk).
  for (const char* text : {"", "\n\n"}) {
    write_raw(text);
    std::vector<UnzipRun> runs = read_unzip_record(fd_);
    ASSERT_EQ(runs.size(), 1u) << "record of " << std::string(text).size() << " bytes";
    EXPECT_FALSE(runs[0].finished);
    EXPECT_EQ(runs[0].archive_dos, "");
  }
}

TEST_F(UnzipRecordTest, DamagedLinesAreKeptAsProblems) {
  // An unknown kind or subject, a subject that does not fit it, the old form without a subject,
  // a bad count, and a line of nothing known: each is a problem about the archive.
  write_raw(
      "begin\tC:\\A.ZIP\t/a\n"
      "problem\tbogus\tentry\tx\t\tr\n"
      "problem\tpartial\tsomewhere\tx\t\tr\n"
      "problem\tpartial\tbytes\t300-100\t\tr\n"
      "problem\tpartial\tarchive\tx\t\tr\n"
      "problem\tpartial\tx\t\tr\n"
      "end\tabc\nend\t1\ngarbage\n");
  std::vector<UnzipRun> runs = read_unzip_record(fd_);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[0].problems.size(), 6u);
  for (const UnzipProblem& p : runs[0].problems) {
    EXPECT_EQ(p.kind, ProblemKind::kUnreadable);
    EXPECT_EQ(p.about, ProblemSubject::kArchive);
  }
  EXPECT_TRUE(runs[0].finished);
  EXPECT_EQ(runs[1].problems.size(), 1u);
}

TEST_F(UnzipRecordTest, OnlyARegularFileIsOpened) {
  ASSERT_EQ(mkfifo((dir_ + "/" + kUnzipRecordName).c_str(), 0644), 0);
  EXPECT_THROW(read_unzip_record(fd_), platform::DosFailure);
  EXPECT_THROW(UnzipRecordWriter(fd_, "C:\\A.ZIP", "/a"), platform::DosFailure);
}

}  // namespace
}  // namespace archex::tools
