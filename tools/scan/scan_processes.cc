#include "tools/scan/scan_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tools/scan/engine_protocol.h"
#include "tools/scan/last_words.h"

namespace archex::tools {

namespace proto = engine_protocol;

namespace {

constexpr const char* kProcessName = "SCAN worker";

// A file to examine as the request's fields: "examine" dos host name, and for a piece of an
// archive's own bytes offset length subject part run.
proto::Fields request_fields(const ScanItem& item) {
  proto::Fields f = {"examine", item.dos_path, item.host_path, item.host_name};
  if (item.piece) {
    const ScanItem::Piece& p = *item.piece;
    f.insert(f.end(), {std::to_string(p.offset), std::to_string(p.length), p.subject, p.part,
                       std::to_string(p.run)});
  }
  return f;
}

std::optional<ScanItem> item_of(const proto::Fields& f) {
  if ((f.size() != 4 && f.size() != 9) || f[0] != "examine") return std::nullopt;
  ScanItem item(f[1], f[2], f[3]);
  if (f.size() == 9) {
    std::optional<uint64_t> offset = proto::number_of(f[4]), length = proto::number_of(f[5]),
                            run = proto::number_of(f[8]);
    if (!offset || !length || !run) return std::nullopt;
    item.piece = ScanItem::Piece{*offset, *length, f[6], f[7], static_cast<size_t>(*run)};
  }
  return item;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ScanProcesses::ScanProcesses(Examine examine, unsigned count)
    : examine_(std::move(examine)), count_(count), parent_(getpid()) {}

ScanProcesses::~ScanProcesses() {
  socks_.clear();
  // Nothing a worker still does is awaited: the scan has ended. All are ended first, so that
  // they give their memory back at once.
  for (pid_t pid : pids_) {
    if (pid > 0) kill(pid, SIGKILL);
  }
  for (pid_t pid : pids_) {
    if (pid > 0) reap(pid);
  }
}

std::chrono::steady_clock::duration ScanProcesses::fork_cost() const {
  // What a fork and the end of a worker took here for each MiB the process holds, with the
  // engine loaded (13 ms and 15 ms for 237 MiB); generous, so that a small scan forks nothing.
  constexpr double kMsPerMiB = 0.12;
  unsigned long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  long page = sysconf(_SC_PAGESIZE);
  double mib = page > 0 ? static_cast<double>(resident) * static_cast<double>(page) / (1 << 20) : 0;
  auto per_worker = std::chrono::duration<double, std::milli>(std::max(1.0, mib * kMsPerMiB));
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(per_worker * count_);
}

void ScanProcesses::fork_workers() {
  // Room first: a worker once forked is never lost to a vector that cannot grow.
  pids_.reserve(count_);
  socks_.reserve(count_);
  free_.reserve(count_);
  for (unsigned i = 0; i < count_; ++i) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      refused_ = std::system_error(errno, std::generic_category(), "socketpair").what();
      return;
    }
    platform::UniqueFd mine(sv[0]), theirs(sv[1]);
    pid_t pid = fork();
    if (pid < 0) {
      refused_ = std::system_error(errno, std::generic_category(), "fork").what();
      return;
    }
    if (pid == 0) {
      mine.reset();
      serve(theirs.release());
    }
    theirs.reset();
    pids_.push_back(pid);
    free_.push_back(mine.get());
    socks_.push_back(std::move(mine));
  }
}

std::thread ScanProcesses::start(std::function<void()> body) {
  // Every worker is forked before the first thread starts: a process forked while other threads
  // run may inherit a lock one of them held (the memory allocator's), which no one gives back.
  // A worker costs its fork and its end, which grow with the memory the engine holds: a scan of
  // a few files examines them here, and the workers come once the files here have cost as much
  // as forking them all would.
  if (!forked_) {
    if (here_time_ < fork_cost()) return std::thread();
    std::lock_guard<std::mutex> lk(mu_);
    forked_ = true;
    fork_workers();
  }
  if (threads_ >= pids_.size()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            refused_.empty() ? "no worker process is left" : refused_);
  }
  std::thread t(std::move(body));
  ++threads_;
  return t;
}

ScanResult ScanProcesses::examine(const ScanItem& item) {
  int sock = -1;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!free_.empty()) {
      sock = free_.back();
      free_.pop_back();
    }
  }
  if (sock < 0) {
    if (forked_) return examine_(item);
    // No worker forked yet: only the calling thread runs.
    auto begun = std::chrono::steady_clock::now();
    ScanResult r = examine_(item);
    here_time_ += std::chrono::steady_clock::now() - begun;
    return r;
  }
  std::optional<proto::Fields> reply;
  if (proto::send_message(sock, request_fields(item))) reply = proto::read_message(sock);
  std::optional<ScanResult::Kind> kind;
  if (reply && reply->size() == 3 && (*reply)[0] == "result")
    kind = proto::kind_of_word((*reply)[1]);
  const bool failed = reply && reply->size() == 2 && (*reply)[0] == "failed";
  if (kind || failed) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      free_.push_back(sock);
    }
    if (failed) throw std::runtime_error((*reply)[1]);
    return {*kind, (*reply)[2]};
  }
  // The worker ended in the middle (or spoke out of turn): the file is examined here.
  pid_t pid = -1;
  platform::UniqueFd gone;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = std::find_if(socks_.begin(), socks_.end(),
                           [&](const platform::UniqueFd& s) { return s.get() == sock; });
    if (it != socks_.end()) {
      size_t i = static_cast<size_t>(it - socks_.begin());
      pid = pids_[i];
      pids_[i] = -1;
      gone = std::move(*it);
    }
  }
  gone.reset();
  if (pid > 0) {
    kill(pid, SIGKILL);
    reap(pid);
  }
  return examine_(item);
}

void ScanProcesses::serve(int sock) {
  // Ends with SCAN, however SCAN ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != parent_) _exit(0);
  prctl(PR_SET_NAME, kProcessName, 0, 0, 0);
  // The engine names its temporary files from the C library's random numbers: a worker that
  // went on with SCAN's sequence would pick the names the other workers pick.
  unsigned seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
    seed = static_cast<unsigned>(getpid()) * 2654435761u;
  srand(seed);
  // A fault here is told by SCAN, which examines the file again itself.
  disarm_last_words();
  // Break and the other signals reach a worker as they reach SCAN (SCAN catches none of them);
  // a peer gone leaves an error, not a signal.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
  // Nothing reaches SCAN's console or holds it open but through SCAN.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
  }
  proto::close_all_but({sock});
  for (;;) {
    std::optional<proto::Fields> request = proto::read_message(sock);
    std::optional<ScanItem> item;
    if (request) item = item_of(*request);
    if (!item) _exit(0);
    proto::Fields reply;
    try {
      ScanResult r = examine_(*item);
      reply = {"result", proto::kind_word(r.kind), r.detail};
    } catch (const std::exception& e) {
      reply = {"failed", e.what()};
    } catch (...) {
      reply = {"failed", "an unknown failure"};
    }
    if (!proto::send_message(sock, reply)) _exit(0);
  }
}

}  // namespace archex::tools
