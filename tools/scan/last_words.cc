#include "tools/scan/last_words.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "platform/host_fd.h"

namespace archex::tools {

namespace {

// The faults that end the process from inside it.
constexpr int kFaults[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

struct Words {
  int report_fd = -1;
  std::string report_line;   // with CR LF
  std::string console_line;  // with LF
  std::string result_path;
  std::string result_line;  // with LF
};

// Made before arming and never freed: the handler reads it without a lock.
Words* words = nullptr;
// What each fault did before, restored once the words are said (a sanitizer's report, or the
// default end).
struct sigaction before[std::size(kFaults)];
std::atomic<bool> armed{false};
std::atomic_flag said = ATOMIC_FLAG_INIT;

void on_fault(int sig) {
  // Only write, open and close from here on: nothing that allocates or takes a lock.
  int saved = errno;
  if (armed.load() && !said.test_and_set()) {
    if (words->report_fd >= 0) platform::try_write_all(words->report_fd, words->report_line);
    platform::try_write_all(STDOUT_FILENO, words->console_line);
    if (!words->result_path.empty()) {
      int fd = open(words->result_path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
      if (fd >= 0) {
        platform::try_write_all(fd, words->result_line);
        close(fd);  // a bare close: in a signal handler nothing but async-signal-safe calls
      }
    }
  }
  errno = saved;
  // Delivered again as the handler returns (a fault by the instruction that made it).
  for (size_t i = 0; i < std::size(kFaults); ++i) {
    if (kFaults[i] == sig) sigaction(sig, &before[i], nullptr);
  }
  raise(sig);
}

}  // namespace

void arm_last_words(int report_fd, const std::string& line, const std::string& result_path,
                    const std::string& result_object) {
  if (words == nullptr) words = new Words;
  words->report_fd = report_fd;
  words->report_line = line + "\r\n";
  // The console may be in the middle of a progress line; its lines end in CR LF.
  words->console_line = "\r\n" + line + "\r\n";
  words->result_path = result_path;
  words->result_line = result_object + "\n";
  for (size_t i = 0; i < std::size(kFaults); ++i) {
    struct sigaction sa = {};
    sa.sa_handler = on_fault;
    sigemptyset(&sa.sa_mask);
    sigaction(kFaults[i], &sa, &before[i]);
  }
  armed.store(true);
}

void disarm_last_words() {
  armed.store(false);
}

}  // namespace archex::tools
