// The built COMMAND.COM, run as a parent program runs it: with its tail, a drive table in the
// environment and its standard output captured in a file.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/drives/drives.h"
#include "platform/process/launcher.h"
#include "platform/testing/host_testing.h"
#include "tools/command_com/interpreter.h"

namespace archex::command_com {
namespace {

namespace fs = std::filesystem;

// The file's bytes; empty when it cannot be read.
std::string read_all(const fs::path& p) {
  return archex::testing::read_host_file(p.string()).value_or("");
}

class CommandComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = getenv("ARCHEX_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "ARCHEX_BUILD_DIR names the build tree";
    interpreter_ = fs::path(build) / "zdrive" / "COMMAND.COM";
    ASSERT_TRUE(fs::exists(interpreter_)) << interpreter_;
    base_ = fs::canonical(tmp_.path());
    c_ = base_ / "c";
    z_ = base_ / "z";
    fs::create_directories(c_ / "WORK");
    fs::create_directories(z_);
    // Runs COMMAND.COM with its tail as one argument and its standard output in a file.
    wrapper_ = base_ / "run.sh";
    std::ofstream(wrapper_) << "#!/bin/sh\nexec '" << interpreter_.string() << "' \"$1\" > '"
                            << (base_ / "console.txt").string() << "' < /dev/null\n";
    fs::permissions(wrapper_, fs::perms::owner_all);
    drives_.add_drive('C', c_.string());
    drives_.add_drive('Z', z_.string());
    drives_.set_current_drive('C');
  }

  // A stand-in program that records who it is, its tail and its directory.
  void program(const fs::path& at, const std::string& who) {
    std::ofstream(at) << "#!/bin/sh\necho \"" << who << "|$#|$1|$(pwd -P)|$ARCHEX_DOS_STATE\" >> '"
                      << (base_ / "ran.txt").string() << "'\necho \"out of " << who << "\"\n";
    fs::permissions(at, fs::perms::owner_all);
  }

  // Runs "/C " + line from the current directory; gives what reached the console.
  std::string run(const std::string& line) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TZ=UTC"};
    for (const auto& e : drives_.to_environment()) env.push_back(e);
    launcher_.run(wrapper_.string(), "/C " + line, env, drives_.current_host_dir());
    return read_all(base_ / "console.txt");
  }
  std::string ran() { return read_all(base_ / "ran.txt"); }

  archex::testing::TempDir tmp_;
  fs::path interpreter_, base_, c_, z_, wrapper_;
  platform::Drives drives_;
  platform::PosixLauncher launcher_;
};

TEST_F(CommandComTest, ListingGoesToTheRedirectedFileInTheRoot) {
  std::ofstream(c_ / "WORK" / "A.ZIP") << "zip";
  std::ofstream(c_ / "dl.txt") << "old listing that is much longer than the new one ......";
  drives_.change_dir("\\WORK");
  EXPECT_EQ(run("dir *.zip >\\dl.txt"), "");
  std::string listing = read_all(c_ / "dl.txt");
  EXPECT_EQ(listing.rfind("\r\n Volume in drive C is C\r\n", 0), 0u) << listing;
  EXPECT_NE(listing.find(" Directory of C:\\WORK\r\n\r\nA        ZIP         3 "),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("       1 file(s)       3 bytes\r\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("old listing"), std::string::npos);

  // A name that is not there is created upper-case; >> appends to it.
  run("dir *.zip >\\new.txt");
  ASSERT_TRUE(fs::exists(c_ / "NEW.TXT"));
  std::string once = read_all(c_ / "NEW.TXT");
  run("dir *.zip >>\\new.txt");
  std::string twice = read_all(c_ / "NEW.TXT");
  EXPECT_EQ(twice.rfind(once.substr(0, once.find("bytes free")), 0), 0u);
  EXPECT_NE(twice.find(" Directory of", once.size()), std::string::npos) << twice;
}

TEST_F(CommandComTest, MessagesGoToTheConsoleNotTheListing) {
  drives_.change_dir("\\WORK");
  EXPECT_EQ(run("dir *.zip >\\dl.txt"), "File not found\r\n");
  std::string listing = read_all(c_ / "DL.TXT");
  EXPECT_EQ(listing.find("File not found"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" Directory of C:\\WORK\r\n\r\n"), std::string::npos) << listing;

  EXPECT_EQ(run("nosuch a b >\\out.txt"), "Bad command or file name\r\n");
  EXPECT_EQ(read_all(c_ / "OUT.TXT"), "");
  EXPECT_EQ(run("dir >\\NOPE\\X.TXT"), "File creation error\r\n");
  EXPECT_EQ(run("dir <\\NOPE.TXT"), "File not found\r\n");

  // A read-only file is not replaced, whoever runs the interpreter.
  std::ofstream(c_ / "KEEP.TXT") << "kept";
  fs::permissions(c_ / "KEEP.TXT", fs::perms::owner_read);
  EXPECT_EQ(run("dir >\\keep.txt"), "File creation error\r\n");
  EXPECT_EQ(read_all(c_ / "KEEP.TXT"), "kept");
}

// A bare program name is found on Z: only: files unpacked into the current directory must never
// stand in for the tools. A word that names a place runs what is there.
TEST_F(CommandComTest, ProgramsComeFromDriveZUnlessAPlaceIsNamed) {
  program(c_ / "WORK" / "SCAN.COM", "planted");
  program(c_ / "WORK" / "LOCAL.COM", "local");
  program(z_ / "SCAN.COM", "z");
  program(z_ / "ONLYZ.EXE", "onlyz");
  program(z_ / "BOTH.COM", "both.com");
  program(z_ / "BOTH.EXE", "both.exe");
  drives_.change_dir("\\WORK");
  std::string work = (c_ / "WORK").string();
  std::string state = "C;C:\\WORK;Z:\\";

  EXPECT_EQ(run("scan a  b"), "out of z\n");
  EXPECT_EQ(run("ONLYZ"), "out of onlyz\n");
  EXPECT_EQ(run("onlyz.exe x"), "out of onlyz\n");
  EXPECT_EQ(run("both"), "out of both.com\n");
  EXPECT_EQ(run("both.exe"), "out of both.exe\n");
  EXPECT_EQ(run(".\\scan"), "out of planted\n");
  EXPECT_EQ(run("C:\\WORK\\LOCAL"), "out of local\n");
  EXPECT_EQ(run("local"), "Bad command or file name\r\n");
  EXPECT_EQ(run("onlyz.com"), "Bad command or file name\r\n");
  EXPECT_EQ(ran(), "z|1| a  b|" + work + "|" + state + "\n" +        //
                       "onlyz|0||" + work + "|" + state + "\n" +     //
                       "onlyz|1| x|" + work + "|" + state + "\n" +   //
                       "both.com|0||" + work + "|" + state + "\n" +  //
                       "both.exe|0||" + work + "|" + state + "\n" +  //
                       "planted|0||" + work + "|" + state + "\n" +   //
                       "local|0||" + work + "|" + state + "\n");

  // The program's output follows the redirection; its input comes from the named file.
  EXPECT_EQ(run("scan hi >\\tool.txt"), "");
  EXPECT_EQ(read_all(c_ / "TOOL.TXT"), "out of z\n");
  std::ofstream(z_ / "CAT.COM") << "#!/bin/sh\nexec cat\n";
  fs::permissions(z_ / "CAT.COM", fs::perms::owner_all);
  std::ofstream(c_ / "WORK" / "IN.TXT") << "typed text\n";
  EXPECT_EQ(run("cat <in.txt"), "typed text\n");
}

// A simple command line hands the interpreter's process over to the program: its parent is the
// caller and its exit code the caller's to read. With a redirection the interpreter stays to put
// its streams back, and passes the exit code on all the same.
TEST_F(CommandComTest, SimpleCommandLinesHandTheProcessOver) {
  std::ofstream(z_ / "SEVEN.COM") << "#!/bin/sh\necho \"$PPID|$ARCHEX_DOS_STATE\" > '"
                                  << (base_ / "parent.txt").string() << "'\nexit 7\n";
  fs::permissions(z_ / "SEVEN.COM", fs::perms::owner_all);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  for (const auto& e : drives_.to_environment()) env.push_back(e);
  const std::string me = std::to_string(getpid()) + "|C;C:\\;Z:\\\n";
  const struct {
    const char* line;
    bool handed_over;
  } cases[] = {{"seven", true}, {"seven >\\out.txt", false}, {"seven <\\in.txt", false}};
  std::ofstream(c_ / "IN.TXT") << "";
  for (const auto& c : cases) {
    int status = launcher_.run(interpreter_.string(), std::string("/C ") + c.line, env,
                               drives_.current_host_dir());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << c.line;
    EXPECT_EQ(read_all(base_ / "parent.txt") == me, c.handed_over) << c.line;
  }
}

TEST(FindProgram, ExtensionsAndPlaces) {
  archex::testing::TempDir tmp;
  fs::path base = fs::canonical(tmp.path());
  fs::create_directories(base / "c" / "BIN");
  fs::create_directories(base / "z");
  std::ofstream(base / "c" / "BIN" / "pk.exe") << "";
  std::ofstream(base / "c" / "BIN" / "TOOL.BAT") << "";
  std::ofstream(base / "z" / "SCAN.EXE") << "";
  platform::Drives drives;
  drives.add_drive('C', (base / "c").string());
  drives.add_drive('Z', (base / "z").string());
  drives.set_current_drive('C');
  EXPECT_EQ(find_program(drives, "\\bin\\pk"), (base / "c" / "BIN" / "pk.exe").string());
  EXPECT_EQ(find_program(drives, "scan"), (base / "z" / "SCAN.EXE").string());
  drives.change_dir("\\BIN");
  EXPECT_EQ(find_program(drives, "pk"), std::nullopt);
  EXPECT_EQ(find_program(drives, ".\\pk"), (base / "c" / "BIN" / "pk.exe").string());
  EXPECT_EQ(find_program(drives, "\\bin\\scan"), std::nullopt);  // a path is looked in only there
  EXPECT_EQ(find_program(drives, "\\bin\\tool"), std::nullopt);
  EXPECT_EQ(find_program(drives, "\\bin\\tool.bat"), std::nullopt);
  EXPECT_EQ(find_program(drives, "sc*"), std::nullopt);
  EXPECT_EQ(find_program(drives, "bin"), std::nullopt);
}

}  // namespace
}  // namespace archex::command_com
