#include "tools/scan/scan_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace archex::tools {
namespace {

ScanItem item(int i) {
  return {"C:\\F" + std::to_string(i), "/f" + std::to_string(i), ""};
}

// What the pool told, in the order it told it.
struct Told {
  std::vector<std::string> events;
  ScanPool::Awaited awaited() {
    return [this](const ScanItem& it) { events.push_back("awaited " + it.dos_path); };
  }
  ScanPool::Examined examined() {
    return [this](const ScanItem& it, const ScanResult& r) {
      events.push_back(it.dos_path + " " + r.detail);
    };
  }
};

std::vector<std::string> one_worker_order(int files) {
  std::vector<std::string> want;
  for (int i = 0; i < files; ++i) {
    want.push_back("awaited C:\\F" + std::to_string(i));
    want.push_back("C:\\F" + std::to_string(i) + " seen " + std::to_string(i));
  }
  return want;
}

TEST(ScanPool, ResultsAreToldInTheFilesOrderWhateverOrderTheWorkersFinishIn) {
  constexpr int kFiles = 12;
  // The first file is held until every other has been examined: the workers finish it last.
  std::mutex mu;
  std::condition_variable cv;
  int examined = 0;
  Told told;
  {
    ScanPool pool(
        4,
        [&](const ScanItem& it) {
          std::unique_lock<std::mutex> lk(mu);
          if (it.dos_path == "C:\\F0") {
            cv.wait(lk, [&] { return examined == kFiles - 1; });
          } else {
            ++examined;
            cv.notify_all();
          }
          return ScanResult{ScanResult::Kind::kClean, "seen " + it.dos_path.substr(4)};
        },
        told.awaited(), told.examined(), 16);
    for (int i = 0; i < kFiles; ++i) pool.add(item(i));
    pool.finish();
    EXPECT_GE(pool.threads_started(), 2u);  // one is held by the first file
    EXPECT_LE(pool.threads_started(), 4u);
  }
  EXPECT_EQ(told.events, one_worker_order(kFiles));
}

TEST(ScanPool, StepsComeBetweenTheFilesAroundThem) {
  Told told;
  ScanPool pool(
      3,
      [](const ScanItem& it) {
        return ScanResult{ScanResult::Kind::kClean, "seen " + it.dos_path.substr(4)};
      },
      told.awaited(), told.examined());
  pool.add(item(0));
  pool.add_step([&] { told.events.push_back("step"); });
  pool.add(item(1));
  pool.finish();
  std::vector<std::string> want = one_worker_order(2);
  want.insert(want.begin() + 2, "step");
  EXPECT_EQ(told.events, want);
}

TEST(ScanPool, HoldsNoMoreFilesThanItsWindow) {
  constexpr size_t kWindow = 5;
  std::atomic<int> added{0};
  std::atomic<int> told_count{0};
  std::atomic<int> most_held{0};
  ScanPool pool(
      4,
      [&](const ScanItem&) {
        int held = added.load() - told_count.load();
        int seen = most_held.load();
        while (held > seen && !most_held.compare_exchange_weak(seen, held)) {
        }
        return ScanResult{};
      },
      [](const ScanItem&) {}, [&](const ScanItem&, const ScanResult&) { ++told_count; }, kWindow);
  for (int i = 0; i < 200; ++i) {
    ++added;
    pool.add(item(i));
  }
  pool.finish();
  EXPECT_EQ(told_count.load(), 200);
  // The count of files added runs one ahead of the pool while add() waits for room.
  EXPECT_LE(most_held.load(), static_cast<int>(kWindow) + 1);
}

TEST(ScanPool, AWorkersExceptionIsThrownAtItsFilesTurnAfterTheFilesBefore) {
  Told told;
  auto run = [&] {
    ScanPool pool(
        4,
        [](const ScanItem& it) {
          if (it.dos_path == "C:\\F2") throw std::runtime_error("out of memory");
          return ScanResult{ScanResult::Kind::kClean, "seen " + it.dos_path.substr(4)};
        },
        told.awaited(), told.examined());
    for (int i = 0; i < 5; ++i) pool.add(item(i));
    pool.finish();
  };
  EXPECT_THROW(run(), std::runtime_error);
  std::vector<std::string> want = one_worker_order(2);
  want.push_back("awaited C:\\F2");
  EXPECT_EQ(told.events, want);
}

TEST(ScanPool, OneWorkerExaminesOnTheCallingThreadWithNoThreadOfItsOwn) {
  Told told;
  std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  ScanPool pool(
      1,
      [&](const ScanItem& it) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        return ScanResult{ScanResult::Kind::kClean, "seen " + it.dos_path.substr(4)};
      },
      told.awaited(), told.examined());
  pool.add(item(0));
  EXPECT_EQ(told.events.size(), 2u);  // told at once
  pool.add(item(1));
  pool.finish();
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(pool.threads_started(), 0u);
  EXPECT_EQ(told.events, one_worker_order(2));
}

TEST(ScanPool, WorksWithTheThreadsTheSystemStartsAndWithNoneOnTheCallingThread) {
  for (size_t granted : {0u, 1u, 2u}) {
    Told told;
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> on_caller{0};
    size_t started = 0;
    // The first two files are held until the third is added, so that every worker started is
    // busy when the next one is asked for.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    ScanPool pool(
        4,
        [&](const ScanItem& it) {
          if (std::this_thread::get_id() == caller) ++on_caller;
          if (it.dos_path == "C:\\F0" || it.dos_path == "C:\\F1") {
            std::unique_lock<std::mutex> lk(mu);
            cv.wait(lk, [&] { return released; });
          }
          return ScanResult{ScanResult::Kind::kClean, "seen " + it.dos_path.substr(4)};
        },
        told.awaited(), told.examined(), 3,
        [&](std::function<void()> body) {
          // As pthread_create fails under a memory limit.
          if (started == granted) throw std::system_error(EAGAIN, std::generic_category());
          ++started;
          return std::thread(std::move(body));
        });
    for (int i = 0; i < 20; ++i) {
      pool.add(item(i));
      if (i == 2) {
        std::lock_guard<std::mutex> lk(mu);
        released = true;
        cv.notify_all();
      }
    }
    pool.finish();
    EXPECT_EQ(told.events, one_worker_order(20)) << granted;
    EXPECT_EQ(pool.threads_started(), granted);
    EXPECT_FALSE(pool.threads_refused().empty()) << granted;
    EXPECT_EQ(on_caller.load() > 0, granted == 0) << granted;
  }
}

TEST(ScanPool, ThreadsNotYetStartedLeaveTheFilesToTheCallingThreadUntilTheyAre) {
  Told told;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> on_caller{0};
  int asked = 0;
  {
    ScanPool pool(
        3,
        [&](const ScanItem& it) {
          if (std::this_thread::get_id() == caller) ++on_caller;
          return ScanResult{ScanResult::Kind::kClean, "seen " + it.dos_path.substr(4)};
        },
        told.awaited(), told.examined(), 2,
        [&](std::function<void()> body) {
          // Not yet for the first eight files.
          return ++asked <= 8 ? std::thread() : std::thread(std::move(body));
        });
    for (int i = 0; i < 30; ++i) pool.add(item(i));
    pool.finish();
    // Threads start once they may, as many as the files keep busy.
    EXPECT_GE(pool.threads_started(), 1u);
    EXPECT_LE(pool.threads_started(), 3u);
    EXPECT_TRUE(pool.threads_refused().empty());
  }
  EXPECT_EQ(told.events, one_worker_order(30));
  EXPECT_GT(on_caller.load(), 0);
  EXPECT_GT(asked, 8);
}

TEST(ScanThreadsSetting, ValuesAndWhatIsRefused) {
  struct Case {
    const char* value;  // nullptr: unset
    int threads;        // 0: refused; -1: the processors
  } cases[] = {
      {nullptr, -1}, {"", -1},  {"1", 1},   {"8", 8},  {"1024", 1024}, {"0", 0},
      {"1025", 0},   {"-1", 0}, {"abc", 0}, {"4K", 0}, {" 4", 0},      {"99999999", 0},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("ARCHEX_SCAN_THREADS");
    } else {
      setenv("ARCHEX_SCAN_THREADS", c.value, 1);
    }
    unsigned threads = 0;
    std::string bad;
    bool ok = scan_threads_from_environment(&threads, &bad);
    const char* label = c.value == nullptr ? "(unset)" : c.value;
    if (c.threads == 0) {
      EXPECT_FALSE(ok) << label;
      EXPECT_EQ(bad, "ARCHEX_SCAN_THREADS") << label;
    } else {
      ASSERT_TRUE(ok) << label;
      if (c.threads > 0) {
        EXPECT_EQ(threads, static_cast<unsigned>(c.threads)) << label;
      } else {
        EXPECT_GE(threads, 1u) << label;
      }
    }
  }
  unsetenv("ARCHEX_SCAN_THREADS");
}

}  // namespace
}  // namespace archex::tools
