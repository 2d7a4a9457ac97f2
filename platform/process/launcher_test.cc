#include "platform/process/launcher.h"
#include "platform/testing/host_testing.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/conditions.h"
#include "platform/terminal/break_signal.h"

namespace archex::platform {
namespace {

namespace fs = std::filesystem;

// The file's bytes; empty when it cannot be read.
std::string read_all(const fs::path& p) {
  return archex::testing::read_host_file(p.string()).value_or("");
}

class LauncherTest : public ::testing::Test {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  std::optional<DosCondition> failure_of(const std::string& program, const std::string& tail) {
    try {
      launcher_.run(program, tail, {}, dir_.string());
    } catch (const DosFailure& f) {
      return f.condition();
    }
    return std::nullopt;
  }

  // A FIFO in the directory: opening it blocks until the other end is opened, so that a child
  // can wait on it, and the test on the child, without a timer.
  std::string fifo(const std::string& name) {
    std::string p = (dir_ / name).string();
    EXPECT_EQ(mkfifo(p.c_str(), 0600), 0) << p;
    return p;
  }

  archex::testing::TempDir tmp_;
  fs::path dir_ = fs::canonical(tmp_.path());
  PosixLauncher launcher_;
};

TEST_F(LauncherTest, ArgumentsEnvironmentAndDirectory) {
  fs::create_directory(dir_ / "sub");
  auto p = script("rec", "echo \"$#|$1|$(pwd -P)|$ONE|$TWO\" > \"$OUT\"\nexit 4\n");
  std::string out = (dir_ / "out").string();
  int status = launcher_.run(p, " a  b ", {"ONE=1", "TWO=2 2", "OUT=" + out}, (dir_ / "sub"));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(read_all(out), "1| a  b |" + (dir_ / "sub").string() + "|1|2 2\n");

  launcher_.run(p, "", {"OUT=" + out}, dir_);
  EXPECT_EQ(read_all(out), "0||" + dir_.string() + "||\n");
}

TEST_F(LauncherTest, StartFailures) {
  std::ofstream(dir_ / "plain") << "data\n";
  fs::permissions(dir_ / "plain", fs::perms::owner_read | fs::perms::owner_write);
  auto ok = script("ok", "exit 0\n");
  EXPECT_EQ(failure_of((dir_ / "missing").string(), ""), DosCondition::kFileNotFound);
  EXPECT_EQ(failure_of((dir_ / "plain").string(), ""), DosCondition::kAccessDenied);
  EXPECT_EQ(failure_of(dir_.string(), ""), DosCondition::kAccessDenied);
  // An argument beyond what the system can pass is a lack of memory, as on DOS.
  EXPECT_EQ(failure_of(ok, std::string(300000, 'x')), DosCondition::kNoMemory);
  try {
    launcher_.run(ok, "", {}, (dir_ / "nowhere").string());
    ADD_FAILURE() << "started in a missing directory";
  } catch (const DosFailure& f) {
    EXPECT_EQ(f.condition(), DosCondition::kFileNotFound);
  }
}

// Ctrl+C at the terminal goes to the whole foreground group: the waiting parent ignores it, the
// child has the default disposition even when the parent ignored SIGINT before.
TEST_F(LauncherTest, InterruptEndsTheChildNotTheParent) {
  auto p = script("int", "kill -INT $PPID\nkill -INT $$\necho survived > \"$OUT\"\n");
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  for (bool parent_ignores : {false, true}) {
    if (parent_ignores) sigaction(SIGINT, &ignore, &old);
    std::string out = (dir_ / "out").string();
    int status = launcher_.run(p, "", {"OUT=" + out}, dir_);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << parent_ignores;
    EXPECT_FALSE(fs::exists(out)) << parent_ignores;
    if (parent_ignores) sigaction(SIGINT, &old, nullptr);
  }
}

// A SIGINT sent to the program from outside while a child runs reaches the child and the programs
// below it, as Ctrl+C would, and stays counted as a Break for the program to act on afterwards.
TEST_F(LauncherTest, OutsideInterruptReachesTheChildsChildrenAndIsKept) {
  std::string out = (dir_ / "out").string();
  // The child survives the interrupt (as the command interpreter does); the program below it not.
  // That program says it runs, then waits on a FIFO nobody writes: only the signal ends it.
  std::string ready = fifo("ready");
  std::string hold = fifo("never");
  auto p = script("tree",
                  "trap ':' INT\nsh -c 'echo > \"$READY\"; exec cat \"$HOLD\"'\n"
                  "echo \"$?\" > \"$OUT\"\n");
  uint64_t before = break_signals();
  pid_t self = getpid();
  std::thread outside([self, ready] {
    // Opening the FIFO waits for the program below the child to open it.
    std::ifstream(ready).get();
    kill(self, SIGINT);
  });
  int status = launcher_.run(p, "", {"OUT=" + out, "READY=" + ready, "HOLD=" + hold}, dir_);
  outside.join();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(read_all(out), "130\n");  // the program below ended by the SIGINT
  EXPECT_EQ(break_signals(), before + 1);
}

// SIGTERM (or a SIGHUP sent to the program alone) while a child runs ends the child too, then the
// program, which dies of the signal as it would have without a child.
TEST_F(LauncherTest, EndingSignalIsPassedToTheChild) {
  // The child then waits on a FIFO nobody writes (in the shell itself: no program of its own is
  // left behind): only the signal ends it.
  std::string hold = fifo("never");
  for (int sig : {SIGTERM, SIGHUP}) {
    std::string pid_file = (dir_ / "child.pid").string();
    std::string out = (dir_ / "out").string();
    auto p = script("hold", "echo $$ > \"$PIDF\"\nkill -" + std::to_string(sig) +
                                " $PPID\nread x < \"$HOLD\"\necho ran on > \"$OUT\"\n");
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      launcher_.run(p, "", {"PIDF=" + pid_file, "OUT=" + out, "HOLD=" + hold}, dir_);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    pid_t child = std::stoi(read_all(pid_file));
    // The program waited for its child: the child is gone (reaped by the program) already.
    EXPECT_NE(kill(child, 0), 0) << sig;
    EXPECT_FALSE(fs::exists(out)) << sig;
    fs::remove(pid_file);
  }
}

TEST(WithEntries, ReplacesByName) {
  std::vector<std::string> env = {"A=1", "B=2", "A=3", "AB=4"};
  EXPECT_EQ(with_entries(env, {"A=9", "C=5"}),
            (std::vector<std::string>{"B=2", "AB=4", "A=9", "C=5"}));
}

}  // namespace
}  // namespace archex::platform
