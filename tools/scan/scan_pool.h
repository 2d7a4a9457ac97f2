// Examines files on several workers at once and hands every outcome back on the calling thread
// strictly in the order the files were added, so that the console and the report read exactly as
// with one worker. At most a window of files is held at once: a caller that adds faster than the
// workers examine waits, so memory stays flat however many files come. Where the system starts
// fewer threads than asked for (a memory limit), the pool works with those it got; with none,
// the calling thread examines the files itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/scan/scan_targets.h"
#include "tools/scan/scanner.h"

namespace archex::tools {

// The number of workers ARCHEX_SCAN_THREADS asks for (1 to kMaxScanThreads), else the processors
// this process may run on; false with *bad set for a value that is not a number in that range.
constexpr unsigned kMaxScanThreads = 1024;
bool scan_threads_from_environment(unsigned* threads, std::string* bad);

// Under a limit on the address space (RLIMIT_AS), the workers that fit in what the process may
// still take, each with its stack and room for the engine to examine one file, at most asked and
// at least 1; malloc is then kept to one arena, as every arena of its own reserves 64 MiB. *why
// says what held the workers back; empty when nothing did (asked is returned).
unsigned workers_for_memory(unsigned asked, std::string* why);

class ScanPool {
 public:
  // Examines one file; called on the workers, several at once.
  using Examine = std::function<ScanResult(const ScanItem&)>;
  // Told on the calling thread, in order: the next file is the one now awaited (its result
  // follows before anything else is told).
  using Awaited = std::function<void(const ScanItem&)>;
  using Examined = std::function<void(const ScanItem&, const ScanResult&)>;
  // Starts a worker thread; throws std::system_error (or std::bad_alloc) when the system will not.
  // A thread that is not joinable means not yet: the pool asks again at the next file, and the
  // calling thread examines files meanwhile.
  using StartThread = std::function<std::thread(std::function<void()>)>;

  // workers 1: every file is examined on the calling thread as it is added, with no thread of
  // its own. window: files held at most (0: a few per worker).
  ScanPool(unsigned workers, Examine examine, Awaited awaited, Examined examined, size_t window = 0,
           StartThread start = nullptr);
  // Stops the workers once each has finished the file it holds.
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // Adds a file; tells whatever has become due. An exception a worker met while examining a file
  // is thrown here or in finish(), when that file's turn comes.
  void add(ScanItem item);
  // Runs step on the calling thread once everything added before it has been told.
  void add_step(std::function<void()> step);
  // Waits for every file added and tells the rest.
  void finish();

  // Threads started so far (they start as files arrive, up to the number of workers).
  size_t threads_started() const { return threads_.size(); }
  // Why the system started no more threads; empty while it started every one asked for.
  const std::string& threads_refused() const { return threads_refused_; }

 private:
  struct Slot {
    ScanItem item;
    std::function<void()> step;  // set for a step, which is no file
    bool claimed = false;
    bool done = false;
    bool awaited_told = false;
    ScanResult result;
    std::exception_ptr error;
  };

  // Tells the slots at the head of the window that are due, waiting for their results until at
  // most keep slots are left.
  void tell(size_t keep);
  void work();
  // Claims the slot and examines its file with mu_ released (lk is held on entry and on return);
  // what the examination throws is kept for the slot's turn.
  void examine_slot(Slot& s, std::unique_lock<std::mutex>& lk);
  // Starts one more worker if the system will; called with mu_ held.
  void start_worker();

  const unsigned workers_;
  const size_t window_;
  Examine examine_;
  Awaited awaited_;
  Examined examined_;
  StartThread start_;

  std::mutex mu_;
  std::condition_variable work_cv_;  // a file to claim, or stop
  std::condition_variable done_cv_;  // a file examined
  std::deque<Slot> slots_;           // the window, in order; references stay valid on push_back
  size_t unclaimed_ = 0;             // files in the window no worker has taken
  size_t idle_ = 0;                  // workers waiting for a file
  bool stop_ = false;
  std::vector<std::thread> threads_;  // room for every worker is made at the start
  std::string threads_refused_;
};

}  // namespace archex::tools
