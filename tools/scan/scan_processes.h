// Files examined in worker processes forked from SCAN once the engine is loaded, each fed by one
// of the scan pool's threads. Threads that share the engine in one process cost more per file the
// more of them there are: the engine's library takes locks of its own around the files it maps,
// and every mapping it unmakes stops every thread of the process. Processes share the loaded
// engine's memory (copy on write) and its memory of clean contents, and nothing else.
//
// The workers are forked together before the first thread starts, as a process forked while
// other threads run may inherit a lock one of them held. A worker is asked over a socket pair to
// examine one file (by its path, as the calling thread would) and answers with the result. A
// worker that ends (killed, out of memory) leaves its file to the calling thread, which examines
// it in this process. The workers end with this object, and with SCAN when it is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_fd.h"
#include "tools/scan/scan_targets.h"
#include "tools/scan/scanner.h"

namespace archex::tools {

class ScanProcesses {
 public:
  using Examine = std::function<ScanResult(const ScanItem&)>;

  // examine: how a file is examined, in the workers and here; count: the workers to fork.
  ScanProcesses(Examine examine, unsigned count);
  // Ends every worker and waits for it.
  ~ScanProcesses();
  ScanProcesses(const ScanProcesses&) = delete;
  ScanProcesses& operator=(const ScanProcesses&) = delete;

  // The scan pool's way to start a thread: not yet (a thread that is not joinable) while the
  // files examined here have cost less than forking the workers would; then the workers are forked
  // (before any thread runs) and each call starts one thread to feed one of them. Called on the
  // thread that made this object. Throws std::system_error once there is a thread for every worker
  // the system forked.
  std::thread start(std::function<void()> body);

  // Examines one file in a worker that is free, or here when none is.
  ScanResult examine(const ScanItem& item);

 private:
  void fork_workers();
  [[noreturn]] void serve(int sock);

  Examine examine_;
  const unsigned count_;
  const pid_t parent_;
  // What forking every worker would cost, by the memory this process holds.
  std::chrono::steady_clock::duration fork_cost() const;

  // The time the files examined here before the workers took.
  std::chrono::steady_clock::duration here_time_{};
  bool forked_ = false;
  std::string refused_;  // why the system forked fewer workers than asked
  size_t threads_ = 0;
  std::vector<pid_t> pids_;
  std::vector<platform::UniqueFd> socks_;  // this end of each worker's socket, as pids_
  std::mutex mu_;
  std::vector<int> free_;  // sockets of the workers waiting for a file
};

}  // namespace archex::tools
