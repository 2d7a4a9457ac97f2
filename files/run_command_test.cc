#include "files/run_command.h"
#include "platform/testing/host_testing.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/conditions.h"
#include "runtime/runtime_error.h"

namespace archex {
namespace {

namespace fs = std::filesystem;

// The file's bytes; empty when it cannot be read.
std::string read_all(const fs::path& p) {
  return archex::testing::read_host_file(p.string()).value_or("");
}

int error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

// Drive C: over a fresh host folder; a test interpreter records its argument count, its tail, its
// working directory and its environment into a file outside the drive.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    root_ = base_ / "c";
    fs::create_directories(root_ / "WORK");
    record_ = base_ / "record.txt";
    drives_.add_drive('C', root_.string());
    drives_.set_current_drive('C');
    write_interpreter(root_ / "COMMAND.COM");
  }

  void write_interpreter(const fs::path& at) {
    std::ofstream(at) << "#!/bin/sh\n{ echo \"argc=$#\"; echo \"tail=$1\"; echo \"cwd=$(pwd -P)\";"
                      << " env; } > '" << record_.string() << "'\n";
    fs::permissions(at, fs::perms::owner_all);
  }

  CommandRunner runner(std::vector<std::string> env) {
    return CommandRunner(drives_, launcher_, std::move(env),
                         ChildHooks{[this] { events_.push_back("before"); },
                                    [this] { events_.push_back("after"); }});
  }

  std::string recorded() { return read_all(record_); }

  archex::testing::TempDir tmp_;
  fs::path base_, root_, record_;
  platform::Drives drives_;
  platform::PosixLauncher launcher_;
  std::vector<std::string> events_;
};

TEST_F(RunCommandTest, PassesTailEnvironmentAndCurrentDirectory) {
  drives_.change_dir("\\WORK");
  auto r = runner({"COMSPEC=C:\\COMMAND.COM", "GREETING=hello world"});
  r.run_command("dir *.zip >\\dl.txt");
  std::string rec = recorded();
  EXPECT_NE(rec.find("argc=1\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("tail=/C dir *.zip >\\dl.txt\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("cwd=" + (root_ / "WORK").string() + "\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("GREETING=hello world\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("COMSPEC=C:\\COMMAND.COM\n"), std::string::npos) << rec;
  for (const auto& entry : drives_.to_environment()) {
    EXPECT_NE(rec.find(entry + "\n"), std::string::npos) << entry;
  }
  EXPECT_EQ(events_, (std::vector<std::string>{"before", "after"}));
}

TEST_F(RunCommandTest, EmptyCommandGivesNoTail) {
  runner({}).run_command("");
  EXPECT_NE(recorded().find("argc=0\n"), std::string::npos);
}

TEST_F(RunCommandTest, DriveStateEntriesReplaceStaleOnes) {
  auto stale = drives_.to_environment();
  ASSERT_FALSE(stale.empty());
  std::string name = stale[0].substr(0, stale[0].find('=') + 1);
  runner({name + "stale"}).run_command("x");
  std::string rec = recorded();
  EXPECT_EQ(rec.find(name + "stale"), std::string::npos) << rec;
  EXPECT_NE(rec.find(stale[0] + "\n"), std::string::npos) << rec;
}

TEST_F(RunCommandTest, LengthLimit) {
  auto r = runner({});
  r.run_command(std::string(124, 'a'));
  EXPECT_NE(recorded().find("tail=/C " + std::string(124, 'a') + "\n"), std::string::npos);

  fs::remove(record_);
  events_.clear();
  EXPECT_EQ(error_of([&] { r.run_command(std::string(125, 'a')); }), kIllegalFunctionCall);
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_TRUE(events_.empty());
}

TEST_F(RunCommandTest, ComspecLookup) {
  fs::create_directories(root_ / "BIN");
  write_interpreter(root_ / "BIN" / "SHELL.COM");
  write_interpreter(root_ / "BIN" / "OTHER.COM");
  drives_.change_dir("\\WORK");
  struct Case {
    const char* label;
    std::vector<std::string> env;
    bool starts;
  };
  const Case cases[] = {
      {"no entry: root of the current drive", {}, true},
      {"first entry wins", {"COMSPEC=\\BIN\\SHELL.COM", "COMSPEC=\\NONE.COM"}, true},
      {"lower case is not found", {"comspec=\\NONE.COM"}, true},
      {"blank before = is not found", {"COMSPEC =\\NONE.COM"}, true},
      {"missing file", {"COMSPEC=\\BIN\\NONE.COM"}, false},
      {"missing path", {"COMSPEC=\\NOPE\\SHELL.COM"}, false},
      {"missing drive", {"COMSPEC=Q:\\COMMAND.COM"}, false},
      {"a directory", {"COMSPEC=\\BIN"}, false},
  };
  for (const auto& c : cases) {
    fs::remove(record_);
    events_.clear();
    auto r = runner(c.env);
    int err = error_of([&] { r.run_command("x"); });
    EXPECT_EQ(err, c.starts ? 0 : kIllegalFunctionCall) << c.label;
    EXPECT_EQ(fs::exists(record_), c.starts) << c.label;
    EXPECT_EQ(events_, (std::vector<std::string>{"before", "after"})) << c.label;
  }
}

TEST_F(RunCommandTest, MissingDefaultInterpreterRaises5) {
  fs::remove(root_ / "COMMAND.COM");
  EXPECT_EQ(error_of([&] { runner({}).run_command("x"); }), kIllegalFunctionCall);
}

TEST_F(RunCommandTest, UnrunnableInterpreterRaises5) {
  std::ofstream(root_ / "PLAIN.COM") << "not a program\n";
  fs::permissions(root_ / "PLAIN.COM", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(error_of([&] { runner({"COMSPEC=\\PLAIN.COM"}).run_command("x"); }),
            kIllegalFunctionCall);
}

TEST_F(RunCommandTest, ChildFailureIsNotAnError) {
  std::ofstream(root_ / "FAIL.COM") << "#!/bin/sh\nexit 3\n";
  fs::permissions(root_ / "FAIL.COM", fs::perms::owner_all);
  EXPECT_EQ(error_of([&] { runner({"COMSPEC=\\FAIL.COM"}).run_command("x"); }), 0);
}

// A launcher that refuses as the system does when memory runs short.
class NoMemoryLauncher final : public platform::Launcher {
 public:
  int run(const std::string&, const std::string&, const std::vector<std::string>&,
          const std::string&) override {
    throw platform::DosFailure(platform::DosCondition::kNoMemory);
  }
};

TEST_F(RunCommandTest, TooLittleMemoryRaises7AfterTakingBack) {
  NoMemoryLauncher launcher;
  CommandRunner r(
      drives_, launcher, {},
      ChildHooks{[this] { events_.push_back("before"); }, [this] { events_.push_back("after"); }});
  EXPECT_EQ(error_of([&] { r.run_command("x"); }), kOutOfMemory);
  EXPECT_EQ(events_, (std::vector<std::string>{"before", "after"}));
}

TEST(DosEnvironment, AddsComspecOnlyWhenMissing) {
  struct Case {
    std::vector<std::string> host;
    std::vector<std::string> dos;
  };
  const Case cases[] = {
      {{}, {"COMSPEC=Z:\\COMMAND.COM"}},
      {{"PATH=/bin"}, {"PATH=/bin", "COMSPEC=Z:\\COMMAND.COM"}},
      {{"COMSPEC=C:\\MY.COM", "A=b"}, {"COMSPEC=C:\\MY.COM", "A=b"}},
      {{"comspec=x"}, {"comspec=x", "COMSPEC=Z:\\COMMAND.COM"}},
  };
  for (const auto& c : cases) {
    std::vector<char*> env;
    for (const auto& e : c.host) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    EXPECT_EQ(dos_environment(env.data()), c.dos);
  }
}

}  // namespace
}  // namespace archex
