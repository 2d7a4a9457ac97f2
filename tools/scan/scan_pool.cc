#include "tools/scan/scan_pool.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <system_error>

namespace archex::tools {

namespace {

constexpr const char* kThreadsSetting = "ARCHEX_SCAN_THREADS";
// Files held per worker: enough that a worker finds a file while the oldest one is examined.
constexpr size_t kWindowPerWorker = 4;
constexpr size_t kMinWindow = 16;

unsigned processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

// Room the engine is given to examine one file, beside the worker's stack.
constexpr uint64_t kRoomPerScan = 32ull << 20;
constexpr uint64_t kDefaultStack = 8ull << 20;

// The address space the process holds now, from /proc/self/statm; 0 when it cannot be told.
uint64_t address_space_used() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  int got = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  long page = sysconf(_SC_PAGESIZE);
  return got == 1 && page > 0 ? pages * static_cast<uint64_t>(page) : 0;
}

uint64_t thread_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size > 0 ? size : kDefaultStack;
}

}  // namespace

unsigned workers_for_memory(unsigned asked, std::string* why) {
  why->clear();
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return asked;
  // Every thread's own arena would reserve 64 MiB of the little there is.
  mallopt(M_ARENA_MAX, 1);
  if (asked <= 1) return asked;
  uint64_t used = address_space_used();
  uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
  uint64_t per_worker = thread_stack_size() + kRoomPerScan;
  // The calling thread examines too when there is room for no worker beside it.
  uint64_t fit = room / per_worker;
  unsigned workers = fit >= asked ? asked : fit < 2 ? 1 : static_cast<unsigned>(fit);
  if (workers < asked) {
    *why = "the memory it may take (" + std::to_string(limit.rlim_cur >> 20) +
           " MiB of address space) leaves room for no more";
  }
  return workers;
}

bool scan_threads_from_environment(unsigned* threads, std::string* bad) {
  const char* value = std::getenv(kThreadsSetting);
  if (value == nullptr || *value == '\0') {
    *threads = std::min(processors(), kMaxScanThreads);
    return true;
  }
  std::string_view text = value;
  unsigned long n = 0;
  bool ok = text.size() <= 5;
  for (char c : text) {
    ok = ok && c >= '0' && c <= '9';
    if (ok) n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (!ok || n < 1 || n > kMaxScanThreads) {
    *bad = kThreadsSetting;
    return false;
  }
  *threads = static_cast<unsigned>(n);
  return true;
}

ScanPool::ScanPool(unsigned workers, Examine examine, Awaited awaited, Examined examined,
                   size_t window, StartThread start)
    : workers_(std::max(workers, 1u)),
      window_(window != 0 ? window : std::max(kMinWindow, kWindowPerWorker * workers_)),
      examine_(std::move(examine)),
      awaited_(std::move(awaited)),
      examined_(std::move(examined)),
      start_(std::move(start)) {
  if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  // A thread once started must never be lost to a vector that cannot grow.
  if (workers_ > 1) threads_.reserve(workers_);
}

ScanPool::~ScanPool() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ScanPool::add(ScanItem item) {
  if (workers_ == 1) {
    awaited_(item);
    examined_(item, examine_(item));
    return;
  }
  tell(window_ - 1);
  {
    std::lock_guard<std::mutex> lk(mu_);
    slots_.emplace_back();
    slots_.back().item = std::move(item);
    ++unclaimed_;
    if (idle_ < unclaimed_ && threads_.size() < workers_ && threads_refused_.empty()) {
      start_worker();
    }
  }
  work_cv_.notify_one();
  tell(window_);
}

void ScanPool::add_step(std::function<void()> step) {
  if (workers_ == 1) {
    step();
    return;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    slots_.emplace_back();
    slots_.back().step = std::move(step);
    slots_.back().done = true;
  }
  tell(window_);
}

void ScanPool::finish() {
  if (workers_ != 1) tell(0);
}

void ScanPool::start_worker() {
  try {
    std::thread t = start_([this] { work(); });
    if (t.joinable()) threads_.push_back(std::move(t));
  } catch (const std::system_error& e) {
    threads_refused_ = e.what();
  } catch (const std::bad_alloc& e) {
    threads_refused_ = "not enough memory";
  }
}

void ScanPool::tell(size_t keep) {
  std::unique_lock<std::mutex> lk(mu_);
  while (!slots_.empty()) {
    Slot& s = slots_.front();
    if (s.step) {
      std::function<void()> step = std::move(s.step);
      slots_.pop_front();
      lk.unlock();
      step();
      lk.lock();
      continue;
    }
    if (!s.awaited_told) {
      s.awaited_told = true;
      lk.unlock();
      awaited_(s.item);
      lk.lock();
    }
    if (!s.done) {
      if (slots_.size() <= keep) return;
      if (!s.claimed && threads_.empty() && workers_ > 1 && threads_refused_.empty()) {
        // A worker not started yet may be by now.
        start_worker();
        if (!threads_.empty()) work_cv_.notify_all();
      }
      if (!s.claimed && threads_.empty()) {
        // No worker could be started: this thread examines the file itself.
        examine_slot(s, lk);
      }
      done_cv_.wait(lk, [&] { return s.done; });
    }
    if (s.error) {
      std::exception_ptr error = s.error;
      slots_.pop_front();
      std::rethrow_exception(error);
    }
    // Only this thread removes slots, so s stays put while it is told.
    lk.unlock();
    examined_(s.item, s.result);
    lk.lock();
    slots_.pop_front();
  }
}

void ScanPool::work() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lk, [&] { return stop_ || unclaimed_ > 0; });
    --idle_;
    if (stop_) return;
    auto it = std::find_if(slots_.begin(), slots_.end(),
                           [](const Slot& s) { return !s.step && !s.claimed; });
    examine_slot(*it, lk);
    done_cv_.notify_all();
  }
}

void ScanPool::examine_slot(Slot& s, std::unique_lock<std::mutex>& lk) {
  s.claimed = true;
  --unclaimed_;
  lk.unlock();
  ScanResult result;
  std::exception_ptr error;
  try {
    result = examine_(s.item);
  } catch (...) {
    error = std::current_exception();  // thrown on the calling thread at this file's turn
  }
  lk.lock();
  s.result = std::move(result);
  s.error = error;
  s.done = true;
}

}  // namespace archex::tools
