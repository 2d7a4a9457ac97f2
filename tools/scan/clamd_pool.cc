#include "tools/scan/clamd_pool.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "tools/tool_base/tool_env.h"

namespace archex::tools {

namespace {

constexpr char kListSeparator = ';';

ScanResult not_scanned(const std::string& why) {
  return {ScanResult::Kind::kNotFullyScanned, "not scanned, " + why};
}

std::string unreachable_text(const ClamdAddress& address, const std::string& why) {
  return "the ClamAV daemon at " + address.text() + " cannot be reached: " + why;
}

}  // namespace

std::optional<std::vector<ClamdAddress>> parse_clamd_list(const std::string& text,
                                                          std::string* why) {
  std::vector<ClamdAddress> list;
  std::set<std::string> seen;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(kListSeparator, start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    std::optional<ClamdAddress> a = parse_clamd_address(entry, why);
    if (!a) return std::nullopt;
    if (seen.insert(a->text()).second) list.push_back(*a);
  }
  if (list.empty()) {
    *why = "no daemon named";
    return std::nullopt;
  }
  return list;
}

unsigned threads_from_stats(const std::string& reply) {
  size_t line = reply.find("THREADS:");
  if (line == std::string::npos) return 0;
  size_t end = reply.find('\n', line);
  std::string threads = reply.substr(line, end == std::string::npos ? end : end - line);
  size_t max = threads.find(" max ");
  if (max == std::string::npos) return 0;
  unsigned long n = 0;
  size_t digits = 0;
  for (size_t i = max + 5; i < threads.size() && threads[i] >= '0' && threads[i] <= '9'; ++i) {
    if (++digits > 6) return 0;
    n = n * 10 + static_cast<unsigned>(threads[i] - '0');
  }
  return static_cast<unsigned>(n);
}

ClamdPool::ClamdPool(const std::vector<ClamdAddress>& addresses, unsigned max_sessions,
                     const ClamdTimeouts& timeouts, const std::vector<DaemonSeen>& known)
    : timeouts_(timeouts), daemons_(addresses.size()) {
  for (size_t i = 0; i < addresses.size(); ++i) {
    Member m;
    m.address = addresses[i];
    try {
      auto first = std::make_unique<ClamdScanner>(addresses[i], timeouts_);
      m.version = first->version();
      m.identity = first->identity();
      unsigned threads = 0;
      for (const DaemonSeen& k : known) {
        if (k.address == m.address.text() && k.identity == m.identity) threads = k.threads;
      }
      if (threads == 0) {
        std::optional<std::string> stats = first->ask("STATS");
        threads = stats ? threads_from_stats(*stats) : 0;
      }
      if (threads == 0) threads = kDefaultThreads;
      m.threads = threads;
      m.sessions = std::min(threads, std::max(max_sessions, 1u));
      daemons_[i].sessions = m.sessions;
      daemons_[i].idle.push_back(std::move(first));
    } catch (const DaemonUnreachable& failure) {
      m.unreachable = failure.what();
      daemons_[i].gone = true;
      last_gone_ = not_scanned(unreachable_text(addresses[i], failure.what()));
    }
    members_.push_back(std::move(m));
  }
}

ClamdPool::~ClamdPool() = default;

unsigned ClamdPool::capacity() const {
  unsigned n = 0;
  for (const Member& m : members_) n += m.sessions;
  return n;
}

std::vector<DaemonSeen> ClamdPool::seen() const {
  std::vector<DaemonSeen> out;
  for (const Member& m : members_) {
    if (m.unreachable.empty()) out.push_back({m.address.text(), m.identity, m.threads, ""});
  }
  return out;
}

std::optional<ClamdPool::Lease> ClamdPool::acquire(const std::vector<bool>& tried) {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    bool any_left = false;
    size_t best = daemons_.size();
    unsigned best_room = 0;
    for (size_t i = 0; i < daemons_.size(); ++i) {
      const Daemon& d = daemons_[i];
      if (d.gone || tried[i]) continue;
      any_left = true;
      unsigned room = d.sessions > d.busy ? d.sessions - d.busy : 0;
      if (room > best_room) {
        best = i;
        best_room = room;
      }
    }
    if (!any_left) return std::nullopt;
    if (best == daemons_.size()) {
      free_cv_.wait(lk);
      continue;
    }
    Daemon& d = daemons_[best];
    ++d.busy;
    if (!d.idle.empty()) {
      Lease lease{best, std::move(d.idle.back())};
      d.idle.pop_back();
      return lease;
    }
    // A new session: connecting may take a while, and other threads go on meanwhile.
    lk.unlock();
    std::unique_ptr<ClamdScanner> session;
    std::string why;
    try {
      session = std::make_unique<ClamdScanner>(members_[best].address, timeouts_);
    } catch (const DaemonUnreachable& failure) {
      why = failure.what();
    }
    lk.lock();
    if (session) return Lease{best, std::move(session)};
    --d.busy;
    unsigned working = d.busy + static_cast<unsigned>(d.idle.size());
    if (working > 0) {
      d.sessions = working;  // it takes no more sessions than it has: make do with those
    } else {
      d.gone = true;
      last_gone_ = not_scanned(unreachable_text(members_[best].address, why));
    }
    free_cv_.notify_all();
  }
}

void ClamdPool::release(Lease lease) {
  std::lock_guard<std::mutex> lk(mu_);
  Daemon& d = daemons_[lease.daemon];
  --d.busy;
  if (lease.session->gone()) {
    d.gone = true;
    d.idle.clear();
  } else if (!d.gone) {
    d.idle.push_back(std::move(lease.session));
  }
  free_cv_.notify_all();
}

ScanResult ClamdPool::scan(int fd, const std::string& name) {
  return scan_among(std::vector<bool>(daemons_.size(), false), fd, name);
}

ScanResult ClamdPool::scan_on(size_t member, int fd, const std::string& name) {
  std::vector<bool> tried(daemons_.size(), true);
  tried[member] = false;
  return scan_among(std::move(tried), fd, name);
}

void ClamdPool::leave_out(size_t member) {
  std::lock_guard<std::mutex> lk(mu_);
  daemons_[member].gone = true;
  daemons_[member].idle.clear();
  members_[member].sessions = 0;
  free_cv_.notify_all();
}

ScanResult ClamdPool::scan_among(std::vector<bool> tried, int fd, const std::string& name) {
  std::optional<ScanResult> lost;
  for (;;) {
    std::optional<Lease> lease = acquire(tried);
    if (!lease) {
      if (lost) return *lost;
      std::lock_guard<std::mutex> lk(mu_);
      return last_gone_;
    }
    size_t daemon = lease->daemon;
    ScanResult r = lease->session->scan(fd, name);
    bool was_lost = lease->session->lost();
    if (was_lost && lease->session->gone()) {
      std::lock_guard<std::mutex> lk(mu_);
      last_gone_ = r;
    }
    release(std::move(*lease));
    if (!was_lost) return r;
    tried[daemon] = true;
    lost = r;
    if (lseek(fd, 0, SEEK_SET) != 0) return {ScanResult::Kind::kError, host_error_text(errno)};
  }
}

}  // namespace archex::tools
