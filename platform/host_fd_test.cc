#include "platform/host_fd.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/testing/host_testing.h"

namespace archex::platform {
namespace {

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

TEST(UniqueFd, ClosesWhenItGoesAndFollowsAMove) {
  int raw = dup(STDIN_FILENO);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from owner holds nothing
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  raw = dup(STDIN_FILENO);
  int released = UniqueFd(raw).release();
  EXPECT_TRUE(is_open(released));
  close(released);
}

TEST(UniqueFd, ExplicitCloseReportsAFailedClose) {
  int raw = dup(STDIN_FILENO);
  UniqueFd fd(raw);
  fd.close();
  EXPECT_FALSE(fd);
  EXPECT_FALSE(is_open(raw));
  fd.close();  // nothing held: nothing to report

  // A descriptor that is no longer open: the host refuses the close, and the owner says so.
  UniqueFd stale(raw);
  try {
    stale.close();
    FAIL() << "a refused close went unheard";
  } catch (const DosFailure& f) {
    EXPECT_EQ(f.host_errno(), EBADF);
  }
  EXPECT_FALSE(stale);
}

// What stands at the name, and what open_host_file makes of it.
TEST(OpenHostFile, OpensOnlyARegularFileAndNeverWaits) {
  testing::TempDir dir;
  dir.write("file", "held");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  dir.mkdir("folder");

  struct Case {
    const char* name;
    OpenRules rules;
    int errno_raised;     // 0: opens
    mode_t kind_refused;  // with NotRegularFile
  } cases[] = {
      {"file", {}, 0, 0},
      {"link", {}, ELOOP, 0},
      {"link", {.follow_links = true}, 0, 0},
      {"fifo", {}, EACCES, S_IFIFO},
      {"fifo", {.regular_only = false}, 0, 0},  // opened for reading without a writer
      {"folder", {}, EACCES, S_IFDIR},
      {"missing", {}, ENOENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      UniqueFd fd = open_host_file(dir / c.name, O_RDONLY, c.rules);
      EXPECT_EQ(c.errno_raised, 0) << "opened";
      ASSERT_TRUE(fd);
      int flags = fcntl(fd.get(), F_GETFL);
      EXPECT_EQ(flags & O_NONBLOCK, 0) << "left non-blocking";
      EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    } catch (const NotRegularFile& f) {
      EXPECT_EQ(f.host_errno(), c.errno_raised);
      EXPECT_EQ(f.condition(), DosCondition::kAccessDenied);
      EXPECT_EQ(f.mode() & S_IFMT, c.kind_refused);
    } catch (const DosFailure& f) {
      EXPECT_EQ(f.host_errno(), c.errno_raised);
      EXPECT_EQ(c.kind_refused, 0u);
    }
  }
}

TEST(OpenHostFile, MissingNamesAndFoldersAsTheRulesSay) {
  testing::TempDir dir;
  dir.mkdir("sub");
  UniqueFd sub(open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(sub);

  EXPECT_FALSE(open_host_file("gone", O_RDONLY, {.dir_fd = sub.get(), .missing_ok = true}));
  try {
    open_host_file("gone", O_RDONLY, {.dir_fd = sub.get(), .op = HostOp::kLookupDir});
    FAIL() << "a missing name opened";
  } catch (const DosFailure& f) {
    EXPECT_EQ(f.condition(), DosCondition::kPathNotFound);
  }

  // Created in the folder named by its descriptor, with the mode asked for.
  UniqueFd made = open_host_file("new", O_WRONLY | O_CREAT, {.dir_fd = sub.get(), .mode = 0600});
  struct stat st;
  ASSERT_EQ(stat((dir / "sub/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

void on_signal(int) {}

TEST(WriteAll, EveryByteArrivesInOrderThoughWritesAreCutShort) {
  // A pipe far smaller than the bytes, read by a thread that interrupts the writer after every
  // read: each blocked write is cut short or interrupted, and the loop carries on.
  struct sigaction interrupting = {}, before = {};
  interrupting.sa_handler = on_signal;  // no SA_RESTART: the write comes back short
  ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &before), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  UniqueFd in(p[0]), out(p[1]);
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);

  pthread_t writer = pthread_self();
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(in.get(), buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
      pthread_kill(writer, SIGUSR1);
    }
  });
  write_all(out.get(), bytes);
  out.close();
  reader.join();
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(got == bytes) << "got " << got.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, AShortWriteThenARefusalKeepsWhatWentAndSaysWhy) {
  // Under a file size limit the write that crosses it stores the bytes up to it, and the next one
  // is refused: the loop takes the short write and raises the refusal.
  testing::TempDir dir;
  const std::string path = dir / "limited";
  int r = testing::detail::run_in_child(
      [] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {10, 10};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
      },
      [&] {
        UniqueFd fd = open_host_file(path, O_WRONLY | O_CREAT);
        if (try_write_all(fd.get(), std::string(25, 'x')) != EFBIG) return 1;
        try {
          write_all(fd.get(), "more");
        } catch (const DosFailure& f) {
          return f.condition() == DosCondition::kDiskFull ? 0 : 2;
        }
        return 3;
      });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(testing::read_host_file(path), std::string(10, 'x'));
}

}  // namespace
}  // namespace archex::platform
