#include "platform/process/run_folder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/testing/host_testing.h"

namespace archex::platform {
namespace {

std::string entry_value(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& e : env) {
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  }
  return "";
}

TEST(RunFolder, AChildSeesThePrivateFolderAndTheRunEndHoweverTheProgramEnds) {
  testing::TempDir tmp;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  std::string folder;
  pid_t child = 0;
  int from_child[2];
  ASSERT_EQ(pipe(from_child), 0);
  {
    RunFolder run;
    ASSERT_TRUE(run.is_open());
    folder = run.folder();
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(folder + "/left.txt") << "x";

    std::vector<std::string> env = run.environment();
    testing::ScopedEnv f(kRunFolderSetting, entry_value(env, kRunFolderSetting));
    testing::ScopedEnv l(kRunLifelineSetting, entry_value(env, kRunLifelineSetting));
    std::optional<RunLink> link = run_link_from_environment();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->folder, folder);
    EXPECT_FALSE(run_has_ended(*link));

    // A program of the run (exec'd, as children are) that waits on the lifeline, and ends when
    // the program cuts it.
    child = fork();
    if (child == 0) {
      dup2(from_child[1], STDOUT_FILENO);
      std::string wait = "cat <&" + std::to_string(link->lifeline) + "; echo E";
      execl("/bin/sh", "sh", "-c", wait.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(from_child[1]);
    run.cut_lifeline();
    char got = 0;
    ASSERT_EQ(read(from_child[0], &got, 1), 1);
    close(from_child[0]);
    EXPECT_EQ(got, 'E');
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(run_has_ended(*link));
  }
  EXPECT_NE(access(folder.c_str(), F_OK), 0) << "the folder and what was left in it are gone";
}

TEST(RunFolder, AFolderOthersCouldReachOrAStreamThatIsNoPipeIsNotTrusted) {
  testing::TempDir tmp;
  std::string open_folder = tmp.mkdir("open");  // mode 0777
  std::string closed = tmp.mkdir("closed");
  chmod(closed.c_str(), 0700);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string pipe_fd = std::to_string(fds[0]);
  struct Case {
    std::optional<std::string> folder, lifeline;
    bool trusted;
  } cases[] = {
      {closed, pipe_fd, true},
      {open_folder, pipe_fd, false},
      {std::string("relative"), pipe_fd, false},
      {closed, std::string("1"), false},        // a standard stream
      {closed, std::to_string(fds[1]), false},  // the write end
      {closed, std::string("x3"), false},
      {closed, std::nullopt, false},
      {std::nullopt, pipe_fd, false},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv f(kRunFolderSetting, c.folder);
    testing::ScopedEnv l(kRunLifelineSetting, c.lifeline);
    EXPECT_EQ(run_link_from_environment().has_value(), c.trusted)
        << c.folder.value_or("-") << " " << c.lifeline.value_or("-");
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace archex::platform
