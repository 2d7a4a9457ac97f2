#include "tools/scan/clamd_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/host_testing.h"

namespace archex::tools {
namespace {

TEST(ClamdList, OneOrSeveralDaemonsAndWhatIsRefused) {
  struct Case {
    const char* setting;
    const char* texts;  // the addresses joined by " | "; nullptr: refused
  } cases[] = {
      {"/run/clamav/clamd.ctl", "unix:/run/clamav/clamd.ctl"},
      {"/a.sock;tcp:scanhost:3310", "unix:/a.sock | tcp:scanhost:3310"},
      {"/a.sock;;/b.sock;", "unix:/a.sock | unix:/b.sock"},
      {"/a.sock;unix:/a.sock;[::1]:3310", "unix:/a.sock | tcp:[::1]:3310"},
      {"/a.sock;scanhost", nullptr},
      {";", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string why;
    auto list = parse_clamd_list(c.setting, &why);
    if (c.texts == nullptr) {
      EXPECT_FALSE(list) << c.setting;
      EXPECT_FALSE(why.empty()) << c.setting;
      continue;
    }
    ASSERT_TRUE(list) << c.setting << ": " << why;
    std::string texts;
    for (const ClamdAddress& a : *list) texts += (texts.empty() ? "" : " | ") + a.text();
    EXPECT_EQ(texts, c.texts) << c.setting;
  }
}

TEST(ClamdStats, ThreadsOfTheDaemonsPool) {
  struct Case {
    const char* reply;
    unsigned threads;
  } cases[] = {
      {"POOLS: 1\n\nSTATE: VALID PRIMARY\nTHREADS: live 1  idle 0 max 12 idle-timeout 30\n"
       "QUEUE: 0 items\n\tSTATS 0.000003 \n\nEND",
       12},
      {"THREADS: live 3  idle 2 max 1 idle-timeout 30", 1},
      {"POOLS: 1\n\nSTATE: VALID PRIMARY\nQUEUE: 0 items\nEND", 0},
      {"THREADS: live 1  idle 0 idle-timeout 30\nMEMSTATS: max 7", 0},
      {"THREADS: live 1 idle 0 max 99999999", 0},
      {"UNKNOWN COMMAND", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(threads_from_stats(c.reply), c.threads) << c.reply;
}

// A daemon that speaks clamd's protocol on a Unix socket, answers OK for every stream, tells
// `threads` in its STATS, and counts how many streams it had at once. With die_after, it goes
// away on that stream (every connection closed, the socket gone) without answering it.
class FakeDaemon {
 public:
  FakeDaemon(std::string path, unsigned threads, int die_after = -1)
      : path_(std::move(path)), threads_(threads), die_after_(die_after) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path_.c_str(), sizeof sa.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener_, 64) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FakeDaemon() {
    go_away();
    acceptor_.join();
    for (std::thread& t : sessions_) t.join();
  }
  ClamdAddress address() const {
    ClamdAddress a;
    a.path = path_;
    return a;
  }
  int most_at_once() const { return most_at_once_; }
  int answered() const { return answered_; }

 private:
  void go_away() {
    std::lock_guard<std::mutex> lk(mu_);
    if (gone_) return;
    gone_ = true;
    unlink(path_.c_str());
    shutdown(listener_, SHUT_RDWR);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  void accept_loop() {
    for (;;) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard<std::mutex> lk(mu_);
      if (fd < 0 || gone_) {
        if (fd >= 0) close(fd);
        close(listener_);
        return;
      }
      fds_.push_back(fd);
      sessions_.emplace_back([this, fd] { serve(fd); });
    }
  }
  static bool read_exact(int fd, char* out, size_t n) {
    while (n > 0) {
      ssize_t got = read(fd, out, n);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  static bool reply(int fd, unsigned id, const std::string& text) {
    std::string r = std::to_string(id) + ": " + text;
    return send(fd, r.c_str(), r.size() + 1, MSG_NOSIGNAL) == static_cast<ssize_t>(r.size() + 1);
  }
  void serve(int fd) {
    unsigned id = 0;
    for (std::string command;;) {
      char c;
      if (!read_exact(fd, &c, 1)) break;
      if (c != '\0') {
        command += c;
        continue;
      }
      if (command == "zIDSESSION") {
      } else if (command == "zVERSION") {
        if (!reply(fd, ++id, "ClamAV 0.0/1/fake")) break;
      } else if (command == "zSTATS") {
        if (!reply(fd, ++id,
                   "THREADS: live 1  idle 0 max " + std::to_string(threads_) +
                       " idle-timeout 30\nEND"))
          break;
      } else if (command == "zINSTREAM") {
        ++id;
        int now = ++at_once_;
        for (int seen = most_at_once_;
             now > seen && !most_at_once_.compare_exchange_weak(seen, now);) {
        }
        bool whole = true;
        for (;;) {
          unsigned char len[4];
          if (!read_exact(fd, reinterpret_cast<char*>(len), 4)) {
            whole = false;
            break;
          }
          uint32_t n =
              uint32_t{len[0]} << 24 | uint32_t{len[1]} << 16 | uint32_t{len[2]} << 8 | len[3];
          if (n == 0) break;
          std::vector<char> data(n);
          if (!read_exact(fd, data.data(), n)) {
            whole = false;
            break;
          }
        }
        if (whole && die_after_ >= 0 && ++streams_ > die_after_) {
          go_away();
          whole = false;
        }
        --at_once_;
        if (!whole) break;
        // Counted before the answer goes out: the client may read the count as soon as it has
        // the answer.
        ++answered_;
        if (!reply(fd, id, "stream: OK")) {
          --answered_;
          break;
        }
      } else {
        break;
      }
      command.clear();
    }
  }

  std::string path_;
  unsigned threads_;
  int die_after_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mu_;
  bool gone_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> sessions_;
  std::atomic<int> at_once_{0};
  std::atomic<int> most_at_once_{0};
  std::atomic<int> streams_{0};
  std::atomic<int> answered_{0};
};

void write_file(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
}

// Scans one small file `files` times from `threads` threads; the results in the order given.
std::vector<ScanResult> scan_from_threads(ClamdPool& pool, const std::string& file, int files,
                                          int threads) {
  std::vector<ScanResult> results(static_cast<size_t>(files));
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < files;) {
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        results[static_cast<size_t>(i)] = pool.scan(fd, "C:\\F");
        close(fd);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  return results;
}

TEST(ClamdPool, EachDaemonGetsUpToItsThreadsAndADyingOneLeavesItsFilesToTheOther) {
  archex::testing::TempDir dir;
  std::string file = dir.path() + "/f.txt";
  write_file(file, std::string(100'000, 'x'));
  FakeDaemon dying(dir.path() + "/a.sock", 2, 40);
  FakeDaemon lasting(dir.path() + "/b.sock", 3);
  {
    ClamdPool pool({dying.address(), lasting.address()}, 8);
    ASSERT_EQ(pool.members().size(), 2u);
    EXPECT_EQ(pool.members()[0].sessions, 2u);
    EXPECT_EQ(pool.members()[1].sessions, 3u);
    EXPECT_EQ(pool.capacity(), 5u);
    std::vector<ScanResult> results = scan_from_threads(pool, file, 300, 8);
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].kind, ScanResult::Kind::kClean) << i << ": " << results[i].detail;
    }
  }
  EXPECT_EQ(dying.answered(), 40);
  EXPECT_EQ(dying.answered() + lasting.answered(), 300);
  EXPECT_LE(dying.most_at_once(), 2);
  EXPECT_LE(lasting.most_at_once(), 3);
}

TEST(ClamdPool, OnceNoDaemonIsLeftEveryFileIsNotScannedWithTheReason) {
  archex::testing::TempDir dir;
  std::string file = dir.path() + "/f.txt";
  write_file(file, "small");
  FakeDaemon dying(dir.path() + "/a.sock", 4, 3);
  ClamdPool pool({dying.address()}, 2);
  std::vector<ScanResult> results = scan_from_threads(pool, file, 10, 1);
  const std::string gone = "not scanned, the ClamAV daemon at unix:" + dir.path() +
                           "/a.sock cannot be reached: No such file or directory";
  for (size_t i = 0; i < results.size(); ++i) {
    if (i < 3) {
      EXPECT_EQ(results[i].kind, ScanResult::Kind::kClean) << i;
    } else {
      EXPECT_EQ(results[i].kind, ScanResult::Kind::kNotFullyScanned) << i;
      EXPECT_EQ(results[i].detail, gone) << i;
    }
  }
}

TEST(ClamdPool, ScanOnAsksOneDaemonAloneAndOneLeftOutGetsNoMoreFiles) {
  archex::testing::TempDir dir;
  std::string file = dir.path() + "/f.txt";
  write_file(file, "small");
  FakeDaemon first(dir.path() + "/a.sock", 2);
  FakeDaemon second(dir.path() + "/b.sock", 3);
  ClamdPool pool({first.address(), second.address()}, 8);
  for (int i = 0; i < 4; ++i) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(pool.scan_on(1, fd, "C:\\F").kind, ScanResult::Kind::kClean);
    close(fd);
  }
  EXPECT_EQ(first.answered(), 0);
  EXPECT_EQ(second.answered(), 4);
  pool.leave_out(1);
  EXPECT_EQ(pool.capacity(), 2u);
  for (const ScanResult& r : scan_from_threads(pool, file, 30, 4)) {
    EXPECT_EQ(r.kind, ScanResult::Kind::kClean) << r.detail;
  }
  EXPECT_EQ(first.answered(), 30);
  EXPECT_EQ(second.answered(), 4);
}

}  // namespace
}  // namespace archex::tools
