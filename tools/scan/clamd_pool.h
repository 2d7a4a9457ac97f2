// Several ClamAV daemons behind one Scanner that several threads may call at once. Each daemon
// gets as many sessions as it has threads to scan with (its STATS answer tells them), at most a
// given number; a file goes over a free session of the daemon with the most room. When a daemon
// goes away, the file it held is sent to another that has not yet tried it, so a file is only
// "not scanned" when no daemon is left to take it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/scan/clamd_scanner.h"
#include "tools/scan/scanner.h"

namespace archex::tools {

// The daemons ARCHEX_CLAMD names: one address or several separated by ';' (each a socket path
// or tcp:host:port as parse_clamd_address takes it; empty entries and repeats are passed over);
// nothing, with the reason in *why, when an entry is not an address or none is given.
std::optional<std::vector<ClamdAddress>> parse_clamd_list(const std::string& text,
                                                          std::string* why);

// The threads a daemon scans with, from its STATS reply ("THREADS: live 1  idle 0 max 10 ...");
// 0 when the reply does not tell.
unsigned threads_from_stats(const std::string& reply);

// One daemon as it answered: its address (as the report names it), its identity and threads.
struct DaemonSeen {
  std::string address;
  std::string identity;  // the VERSION reply, and the daemon's process id over a Unix socket
  unsigned threads = 0;
  std::string eicar;  // the signature it named for the EICAR test file, asked of it alone
};

class ClamdPool : public Scanner {
 public:
  // Sessions for a daemon whose STATS do not tell its threads: clamd's default MaxThreads.
  static constexpr unsigned kDefaultThreads = 10;

  struct Member {
    ClamdAddress address;
    std::string version;      // its VERSION reply; empty when it could not be reached
    std::string identity;     // ClamdScanner::identity()
    std::string unreachable;  // why it could not be reached at the start
    unsigned sessions = 0;    // sessions it is given at most
    unsigned threads = 0;     // the threads it scans with, as far as it tells
  };

  // Reaches every daemon in turn (VERSION, STATS); each reachable one gets the sessions its
  // threads allow, at most max_sessions. Daemons out of reach are noted, not retried. A daemon
  // of known (an earlier start's) with the same identity is not asked its STATS again.
  ClamdPool(const std::vector<ClamdAddress>& addresses, unsigned max_sessions,
            const ClamdTimeouts& timeouts = {}, const std::vector<DaemonSeen>& known = {});
  ~ClamdPool() override;

  const std::vector<Member>& members() const { return members_; }
  // Sessions over all reachable daemons: how many files may be in the daemons' hands at once.
  unsigned capacity() const;
  // The reachable daemons as they answered, for the later starts of the run.
  std::vector<DaemonSeen> seen() const;

  ScanResult scan(int fd, const std::string& name) override;
  // Scans over a session of one daemon only, for what must be asked of each daemon in turn; a
  // daemon gone answers as scan() does once no daemon is left.
  ScanResult scan_on(size_t member, int fd, const std::string& name);
  // Takes a daemon out of the run: no file goes to it any more, and its sessions no longer count.
  void leave_out(size_t member);

 private:
  struct Daemon {
    unsigned sessions = 0;  // may be lowered when the daemon refuses one more
    unsigned busy = 0;
    bool gone = false;
    std::vector<std::unique_ptr<ClamdScanner>> idle;
  };
  struct Lease {
    size_t daemon;
    std::unique_ptr<ClamdScanner> session;
  };

  // A session of the daemon with the most room among those not yet tried, waiting while every
  // such daemon is busy; nothing when none is left.
  std::optional<Lease> acquire(const std::vector<bool>& tried);
  void release(Lease lease);
  // A file over the daemons not yet tried, each in turn as the one holding it goes away.
  ScanResult scan_among(std::vector<bool> tried, int fd, const std::string& name);

  ClamdTimeouts timeouts_;
  std::vector<Member> members_;
  std::mutex mu_;
  std::condition_variable free_cv_;
  std::vector<Daemon> daemons_;
  // What a file is told once every daemon has gone: the last lost verdict of the last to go.
  ScanResult last_gone_;
};

}  // namespace archex::tools
