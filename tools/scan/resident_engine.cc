#include "tools/scan/resident_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <system_error>
#include <thread>

#include "tools/scan/engine_protocol.h"
#include "tools/scan/scan_pool.h"

namespace archex::tools {

namespace proto = engine_protocol;

namespace {

// How long a client waits for the engine: to be served at a start (the databases may be loaded
// anew then, which takes a while for a full one), and for one file's verdict.
constexpr int kStartWaitS = 900;
constexpr int kVerdictWaitS = 900;
// How long the engine waits for the rest of a request that has begun to arrive.
constexpr int kRequestWaitS = 60;
// How long the engine lets the files in hand finish once the run has ended.
constexpr int kEndGraceMs = 2000;
#if !defined(__SANITIZE_ADDRESS__)
// This process's copy of an engine it handed over, kept to its end.
ClamavScanner* g_left_to_the_end = nullptr;
#endif
// The engine's name in the process list.
constexpr const char* kProcessName = "SCAN engine";

std::string socket_path(const platform::RunLink& run) {
  return run.folder + "/" + proto::kSocketName;
}

bool fits_socket(const std::string& path) {
  return path.size() < sizeof(sockaddr_un::sun_path);
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  return sa;
}

// The peer is a process of this user: nobody else may use the engine, nor stand in for it.
bool same_user(int sock) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == geteuid();
}

void wait_at_most(int sock, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string limit_text(const std::optional<uint64_t>& v) {
  return v ? std::to_string(*v) : "-";
}

proto::Fields description_fields(const std::string& generation, const EngineDescription& d) {
  proto::Fields f = {"engine",
                     generation,
                     d.engine_version,
                     std::to_string(d.signatures),
                     std::to_string(d.limits.max_filesize),
                     std::to_string(d.limits.max_scansize),
                     std::to_string(d.limits.max_files),
                     std::to_string(d.limits.max_recursion)};
  for (const LoadedDatabase& db : d.databases) {
    f.push_back(db.folder);
    f.push_back(db.version);
  }
  return f;
}

std::optional<EngineDescription> description_of(const proto::Fields& f) {
  if (f.size() < 8 || f[0] != "engine" || (f.size() - 8) % 2 != 0) return std::nullopt;
  EngineDescription d;
  d.engine_version = f[2];
  std::optional<uint64_t> n[5] = {proto::number_of(f[3]), proto::number_of(f[4]),
                                  proto::number_of(f[5]), proto::number_of(f[6]),
                                  proto::number_of(f[7])};
  for (const auto& v : n) {
    if (!v) return std::nullopt;
  }
  d.signatures = static_cast<unsigned>(*n[0]);
  d.limits.max_filesize = *n[1];
  d.limits.max_scansize = *n[2];
  d.limits.max_files = *n[3];
  d.limits.max_recursion = static_cast<uint32_t>(*n[4]);
  for (size_t i = 8; i < f.size(); i += 2) d.databases.push_back({f[i], f[i + 1]});
  return d;
}

// A connection to the engine, given the engine of this start (generation "0": a new start).
// Gives the socket and the engine's answer; none, with *none set, when nobody listens there.
platform::UniqueFd connect_and_hello(const std::string& path, const std::string& config,
                                     const std::string& generation, proto::Fields* answer,
                                     bool* none) {
  *none = false;
  if (!fits_socket(path)) {
    *none = true;
    return {};
  }
  platform::UniqueFd owned(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int sock = owned.get();
  if (!owned) return {};
  sockaddr_un sa = address_of(path);
  if (connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    if (err == ENOENT || err == ECONNREFUSED) *none = true;
    // A socket nobody listens on is what an engine that ended left: the next one takes its place.
    if (err == ECONNREFUSED) {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
    }
    return {};
  }
  wait_at_most(sock, kStartWaitS);
  std::optional<proto::Fields> reply;
  if (same_user(sock) && proto::send_message(sock, {"hello", proto::kProtocol, config, generation}))
    reply = proto::read_message(sock);
  if (!reply || reply->empty()) return {};
  *answer = *reply;
  wait_at_most(sock, kVerdictWaitS);
  return owned;
}

// Whether an engine listens on the socket at path.
bool engine_listens(const std::string& path) {
  platform::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return true;  // cannot tell: leave it be
  sockaddr_un sa = address_of(path);
  return connect(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ||
         (errno != ECONNREFUSED && errno != ENOENT);
}

// ---------------------------------------------------------------------------------------------
// The engine's side.

// What the database folders hold, for telling whether they changed: every entry's name, size,
// modification time and inode.
std::string fingerprint(const std::vector<std::string>& folders) {
  std::string out;
  for (const std::string& folder : folders) {
    std::vector<std::string> entries;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) != 0) continue;
        entries.push_back(name + "\t" + std::to_string(st.st_size) + "\t" +
                          std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + "\t" + std::to_string(st.st_ino));
      }
      closedir(dir);
    }
    std::sort(entries.begin(), entries.end());
    out += folder + "\n";
    for (const std::string& e : entries) out += e + "\n";
  }
  return out;
}

// The engine's side serves every connection of every SCAN start of the run, each of which asks
// one file at a time. A connection waits between its requests on the serving loop's poll; a
// request that arrives goes to one of the serving threads, at most as many as fit in the address
// space the process may take (as SCAN's own workers: scan_pool.h), so that an engine under a
// memory limit never starts a thread it has no room for. With room for no thread beside it, or
// none started, the loop answers the request itself. Connections beyond the threads wait their
// turn; none is ever refused for it.
class EngineServer {
 public:
  EngineServer(const EngineConfig& config, std::unique_ptr<ClamavScanner> engine)
      : config_(config), config_text_(config.text()) {
    current_ = std::make_shared<Loaded>();
    current_->description = describe(*engine);
    current_->fingerprint = fingerprint(config.folders);
    current_->generation = std::to_string(next_generation_++);
    current_->engine = std::move(engine);
  }

  // Serves until the run ends.
  void serve(int listener, int lifeline) {
    std::string why;
    workers_ = workers_for_memory(kMaxScanThreads, &why);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) workers_ = 1;
    std::vector<Connection> waiting;  // connections between their requests
    std::vector<pollfd> p;
    for (;;) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        for (Connection& c : answered_) waiting.push_back(std::move(c));
        answered_.clear();
      }
      p.clear();
      p.push_back({listener, POLLIN, 0});
      p.push_back({lifeline, POLLIN, 0});
      p.push_back({workers_ > 1 ? wake_[0] : -1, POLLIN, 0});
      for (const Connection& c : waiting) p.push_back({c.sock.get(), POLLIN, 0});
      int n = poll(p.data(), p.size(), -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || p[1].revents != 0) return;
      if (p[0].revents & (POLLERR | POLLNVAL)) return;
      if (p[2].revents & POLLIN) {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      // The connections with a request (or an end) come off the poll, in order.
      std::vector<Connection> due;
      for (size_t i = waiting.size(); i-- > 0;) {
        if (p[3 + i].revents == 0) continue;
        due.push_back(std::move(waiting[i]));
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      }
      for (Connection& c : due) hand(std::move(c), waiting);
      if (p[0].revents & POLLIN) {
        platform::UniqueFd sock(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!sock || !same_user(sock.get())) continue;
        // A request that stops half-way holds its thread no longer than this.
        wait_at_most(sock.get(), kRequestWaitS);
        waiting.push_back({std::move(sock), nullptr});
      }
    }
  }

  // Lets the files in hand finish, for a while; then the engine's temporary folder goes (the
  // engine itself goes with the process, which is quicker than freeing it).
  void wind_down() {
    for (int waited = 0; active_ > 0 && waited < kEndGraceMs; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lk(mu_);
    if (current_) current_->engine->remove_temporary_folder();
  }

 private:
  struct Loaded {
    std::unique_ptr<ClamavScanner> engine;
    EngineDescription description;
    std::string fingerprint;
    std::string generation;
  };
  // A client's connection: the engine its start was given, once it has said hello.
  struct Connection {
    platform::UniqueFd sock;
    std::shared_ptr<Loaded> loaded;
  };

  // A connection with a request goes to a serving thread, or is answered here.
  void hand(Connection c, std::vector<Connection>& waiting) {
    if (workers_ > 1) {
      std::lock_guard<std::mutex> lk(mu_);
      ready_.push_back(std::move(c));
      if (idle_ < ready_.size() && threads_ < workers_ && !threads_refused_) start_thread();
      if (threads_ > 0) {
        ready_cv_.notify_one();
        return;
      }
      c = std::move(ready_.back());
      ready_.pop_back();
    }
    if (answer(c)) waiting.push_back(std::move(c));
  }

  // Starts one more serving thread if the system will; called with mu_ held.
  void start_thread() {
    try {
      std::thread([this] { work(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      threads_refused_ = true;  // the threads started so far serve
    } catch (const std::bad_alloc&) {
      threads_refused_ = true;
    }
  }

  // A serving thread: answers the requests handed to it, one at a time; it ends with the
  // process.
  void work() {
    for (;;) {
      Connection c;
      {
        std::unique_lock<std::mutex> lk(mu_);
        ++idle_;
        ready_cv_.wait(lk, [&] { return !ready_.empty(); });
        --idle_;
        c = std::move(ready_.front());
        ready_.pop_front();
      }
      if (!answer(c)) continue;
      {
        std::lock_guard<std::mutex> lk(mu_);
        answered_.push_back(std::move(c));
      }
      ssize_t ignored = write(wake_[1], "", 1);  // full: the loop is woken already
      (void)ignored;
    }
  }

  // The engine for a new SCAN start: loaded anew first when the databases have changed.
  std::shared_ptr<Loaded> for_new_start(std::string* why) {
    std::lock_guard<std::mutex> loading(load_mu_);
    std::string now = fingerprint(config_.folders);
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (current_ && current_->fingerprint == now) return current_;
      current_.reset();  // one database in memory: the old one goes once its last start ends
    }
    auto fresh = std::make_shared<Loaded>();
    try {
      fresh->engine = std::make_unique<ClamavScanner>(config_.folders, config_.limits);
    } catch (const EngineFailure& failure) {
      *why = failure.what();
      return nullptr;
    }
    fresh->description = describe(*fresh->engine);
    fresh->fingerprint = now;
    std::lock_guard<std::mutex> lk(mu_);
    fresh->generation = std::to_string(next_generation_++);
    current_ = fresh;
    return fresh;
  }

  std::shared_ptr<Loaded> for_joining(const std::string& generation) {
    std::lock_guard<std::mutex> lk(mu_);
    if (current_ && current_->generation == generation) return current_;
    return nullptr;
  }

  // Reads the connection's next request and answers it; false when the connection is done
  // with (it ended, broke, or asked out of turn).
  bool answer(Connection& c) {
    struct Active {
      std::atomic<int>& n;
      explicit Active(std::atomic<int>& count) : n(count) { ++n; }
      ~Active() { --n; }
    } active(active_);
    try {
      return c.loaded ? scan_request(c) : hello(c);
    } catch (const std::bad_alloc&) {
      return false;  // the client goes on with an engine of its own
    }
  }

  bool hello(Connection& c) {
    std::optional<proto::Fields> hello = proto::read_message(c.sock.get());
    if (!hello || hello->size() != 4 || (*hello)[0] != "hello") return false;
    if ((*hello)[1] != proto::kProtocol || (*hello)[2] != config_text_) {
      proto::send_message(c.sock.get(),
                          {"refused", "the run's engine was loaded with other settings"});
      return false;
    }
    std::string why = "the run's engine has been loaded anew since";
    std::shared_ptr<Loaded> loaded =
        (*hello)[3] == "0" ? for_new_start(&why) : for_joining((*hello)[3]);
    if (!loaded) {
      proto::send_message(c.sock.get(), {"refused", why});
      return false;
    }
    c.loaded = loaded;
    return proto::send_message(c.sock.get(),
                               description_fields(loaded->generation, loaded->description));
  }

  bool scan_request(Connection& c) {
    platform::UniqueFd fd;
    std::optional<proto::Fields> request = proto::read_message(c.sock.get(), &fd);
    if (!request || request->size() != 2 || (*request)[0] != "scan") return false;
    ScanResult r;
    struct stat st;
    // Only what the client could read itself is examined: the file it opened.
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      r = {ScanResult::Kind::kError, "no file came with the request"};
    } else {
      try {
        r = c.loaded->engine->scan(fd.get(), (*request)[1]);
      } catch (const std::bad_alloc&) {
        r = {ScanResult::Kind::kNotFullyScanned, "not enough memory to examine it in full"};
      }
    }
    fd.reset();
    return proto::send_message(c.sock.get(), {"result", proto::kind_word(r.kind), r.detail});
  }

  EngineConfig config_;
  std::string config_text_;
  std::mutex load_mu_;
  std::mutex mu_;
  std::shared_ptr<Loaded> current_;
  unsigned long next_generation_ = 1;
  std::atomic<int> active_{0};  // requests being answered
  // The serving threads: as many as fit, started as requests wait for one.
  unsigned workers_ = 1;
  unsigned threads_ = 0;
  size_t idle_ = 0;
  bool threads_refused_ = false;
  std::deque<Connection> ready_;      // requests waiting for a thread
  std::vector<Connection> answered_;  // back to the loop's poll
  std::condition_variable ready_cv_;
  int wake_[2] = {-1, -1};  // a thread that hands a connection back wakes the loop
};

// The process that serves the run: detached from the terminal and the console, it holds only its
// socket and the lifeline.
[[noreturn]] void become_engine(platform::UniqueFd listener, const platform::RunLink& run,
                                const EngineConfig& config, std::unique_ptr<ClamavScanner> engine) {
  setsid();
  prctl(PR_SET_NAME, kProcessName, 0, 0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
  struct sigaction ign = dfl;
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir("/") != 0) _exit(0);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) _exit(0);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null, fd);
  proto::close_all_but({listener.get(), run.lifeline, engine->temporary_folder_lock()});
  {
    EngineServer server(config, std::move(engine));
    server.serve(listener.get(), run.lifeline);
    listener.reset();
    unlink(socket_path(run).c_str());
    server.wind_down();
    // The files left in hand, if any, go with the process; the folder goes once it is empty.
    rmdir(run.folder.c_str());
    _exit(0);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool operator==(const LoadedDatabase& a, const LoadedDatabase& b) {
  return a.folder == b.folder && a.version == b.version;
}

bool operator==(const NestedLimits& a, const NestedLimits& b) {
  return a.max_filesize == b.max_filesize && a.max_scansize == b.max_scansize &&
         a.max_files == b.max_files && a.max_recursion == b.max_recursion;
}

bool operator==(const EngineDescription& a, const EngineDescription& b) {
  return a.engine_version == b.engine_version && a.signatures == b.signatures &&
         a.databases == b.databases && a.limits == b.limits;
}

EngineDescription describe(const ClamavScanner& engine) {
  return {ClamavScanner::engine_version(), engine.signatures(), engine.databases(),
          engine.limits()};
}

std::string EngineConfig::text() const {
  std::string out;
  for (const std::string& f : folders) out += "folder " + f + "\n";
  out += "max_filesize " + limit_text(limits.max_filesize) + "\n";
  out += "max_scansize " + limit_text(limits.max_scansize) + "\n";
  out += "max_files " + limit_text(limits.max_files) + "\n";
  out += "max_recursion " + limit_text(limits.max_recursion) + "\n";
  return out;
}

std::unique_ptr<ResidentEngine> ResidentEngine::attach(
    const platform::RunLink& run, const EngineConfig& config,
    std::function<std::unique_ptr<ClamavScanner>()> load_own, Reach* reach, std::string* why) {
  std::string path = socket_path(run);
  std::string config_text = config.text();
  proto::Fields answer;
  bool none = false;
  platform::UniqueFd sock = connect_and_hello(path, config_text, "0", &answer, &none);
  *reach = Reach::kNone;
  if (!sock) return nullptr;
  std::optional<EngineDescription> d = description_of(answer);
  if (!d) {
    *reach = Reach::kRefused;
    *why = answer[0] == "refused" && answer.size() == 2 ? answer[1] : "it does not answer as such";
    return nullptr;
  }
  std::unique_ptr<ResidentEngine> engine(new ResidentEngine);
  engine->socket_path_ = path;
  engine->config_text_ = config_text;
  engine->generation_ = answer[1];
  engine->description_ = *d;
  engine->load_own_ = std::move(load_own);
  engine->idle_.push_back(std::move(sock));
  *reach = Reach::kServed;
  return engine;
}

ResidentEngine::~ResidentEngine() = default;

platform::UniqueFd ResidentEngine::connection() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (lost_) return {};
    if (!idle_.empty()) {
      platform::UniqueFd sock = std::move(idle_.back());
      idle_.pop_back();
      return sock;
    }
  }
  proto::Fields answer;
  bool none = false;
  platform::UniqueFd sock =
      connect_and_hello(socket_path_, config_text_, generation_, &answer, &none);
  if (sock && (answer.size() < 2 || answer[0] != "engine" || answer[1] != generation_)) return {};
  return sock;
}

ScanResult ResidentEngine::scan(int fd, const std::string& name) {
  platform::UniqueFd sock = connection();
  if (!sock) return scan_own(fd, name, "it cannot be reached");
  std::optional<proto::Fields> reply;
  if (proto::send_message(sock.get(), {"scan", name}, fd)) reply = proto::read_message(sock.get());
  std::optional<ScanResult::Kind> kind;
  if (reply && reply->size() == 3 && (*reply)[0] == "result")
    kind = proto::kind_of_word((*reply)[1]);
  if (!kind) {
    sock.reset();
    return scan_own(fd, name, reply ? "it answered out of turn" : "the connection to it broke");
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    idle_.push_back(std::move(sock));
  }
  return {*kind, (*reply)[2]};
}

ScanResult ResidentEngine::scan_own(int fd, const std::string& name, const std::string& lost) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    lost_ = true;
    idle_.clear();
  }
  std::call_once(own_once_, [&] {
    try {
      own_ = load_own_();
    } catch (const EngineFailure& failure) {
      own_refused_ = std::string("SCAN cannot load its own engine: ") + failure.what();
      return;
    }
    // The report names the run's engine: only the same databases may stand in for it.
    if (!(describe(*own_) == description_)) {
      own_.reset();
      own_refused_ = "the databases have changed since the report named them";
    }
  });
  if (!own_) {
    return {ScanResult::Kind::kNotFullyScanned,
            "not scanned, the run's engine ended (" + lost + ") and " + own_refused_};
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    return {ScanResult::Kind::kNotFullyScanned,
            "not scanned, the run's engine ended (" + lost + ") and the file cannot be read again"};
  }
  return own_->scan(fd, name);
}

void hand_over_engine(const platform::RunLink& run, const EngineConfig& config,
                      std::unique_ptr<ClamavScanner> engine) {
  // The program is about to end: its copy of the engine is never freed (that takes long for a
  // full database); its temporary folder goes unless another process took the engine on.
  auto keep_to_the_end = [&](bool handed_over) {
    if (handed_over) engine->leave_temporary_folder();
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker cannot see into the engine's own memory pools: freed, as it is cheap for
    // the test signatures.
    engine.reset();
#else
    engine->remove_temporary_folder();
    g_left_to_the_end = engine.release();
#endif
  };
  std::string path = socket_path(run);
  if (platform::run_has_ended(run) || !fits_socket(path)) return keep_to_the_end(false);
  platform::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un sa = address_of(path);
  auto bound = [&] {
    return bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  };
  // Bound before the fork, so that a start that comes at once waits for the engine in the queue.
  // Another engine listening there serves the run; the socket of one that ended is taken over.
  bool ok = listener && bound();
  if (!ok && listener && errno == EADDRINUSE && !engine_listens(path)) {
    unlink(path.c_str());
    ok = bound();
  }
  if (!ok || listen(listener.get(), SOMAXCONN) != 0) return keep_to_the_end(false);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) become_engine(std::move(listener), run, config, std::move(engine));
  listener.reset();
  if (pid < 0) unlink(path.c_str());
  keep_to_the_end(pid > 0);
}

}  // namespace archex::tools
