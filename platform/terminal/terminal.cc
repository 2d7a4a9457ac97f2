#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host_fd.h"

namespace archex::platform {
namespace {

// ---- The restore record ------------------------------------------------------------------------
// What a signal handler needs to give the terminal back, kept where it can read it without
// taking a lock or allocating: the descriptor, the user's modes, the modes the program set (raw,
// or the child's), and the bytes that reset the colours and show the cursor in its start shape.

struct RestoreRecord {
  volatile sig_atomic_t fd = -1;
  volatile sig_atomic_t modes_set = 0;    // our modes are on: the user's modes must go back
  volatile sig_atomic_t screen_used = 0;  // the renderer has drawn: reset colours and cursor
  volatile sig_atomic_t title_kept = 0;   // the window title is on the terminal's title stack
  struct termios user_modes {};
  struct termios our_modes {};
  char reset[32] = {};
  size_t reset_len = 0;
};

RestoreRecord g_restore;
volatile sig_atomic_t g_redraw = 0;

// Every signal whose default action ends the process, but SIGXFSZ, which the programs ignore (a
// file size limit is a full disk to them), and SIGKILL, which nobody can catch; the real-time
// signals are added when the handlers are installed.
constexpr int kFatalSignals[] = {
    SIGTERM,   SIGHUP,  SIGQUIT, SIGABRT, SIGSEGV, SIGBUS,    SIGFPE, SIGILL, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGXCPU, SIGPIPE, SIGPROF, SIGVTALRM, SIGIO,  SIGSYS, SIGTRAP,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void give_back_terminal() {
  int fd = g_restore.fd;
  if (fd < 0) return;
  if (g_restore.screen_used) {
    ssize_t ignored = write(fd, g_restore.reset, g_restore.reset_len);
    (void)ignored;
  }
  if (g_restore.title_kept) {
    static const char kTitleBack[] = "\x1b[23;0t";
    ssize_t ignored = write(fd, kTitleBack, sizeof kTitleBack - 1);
    (void)ignored;
    g_restore.title_kept = 0;  // a stopped program shows it again when continued
  }
  if (g_restore.modes_set) tcsetattr(fd, TCSANOW, &g_restore.user_modes);
}

void take_modes_again() {
  int fd = g_restore.fd;
  if (fd >= 0 && g_restore.modes_set) tcsetattr(fd, TCSANOW, &g_restore.our_modes);
}

void on_fatal_signal(int sig) {
  give_back_terminal();
  // The handler was installed with SA_RESETHAND and SA_NODEFER: the disposition is the default
  // again and the signal is not blocked, so this ends the process as the signal would have.
  raise(sig);
}

void on_stop_signal(int sig) {
  int saved_errno = errno;
  give_back_terminal();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // stops here until continued
  struct sigaction again {};
  again.sa_handler = on_stop_signal;
  sigemptyset(&again.sa_mask);
  again.sa_flags = SA_NODEFER | SA_RESTART;
  sigaction(sig, &again, nullptr);
  take_modes_again();
  g_redraw = 1;
  errno = saved_errno;
}

void on_continue(int) {
  int saved_errno = errno;
  take_modes_again();
  g_redraw = 1;
  errno = saved_errno;
}

void on_resize(int) {
  g_redraw = 1;
}

bool is_linux_console() {
  const char* term = std::getenv("TERM");
  return term && std::strncmp(term, "linux", 5) == 0;
}

}  // namespace

// ---- Opening -----------------------------------------------------------------------------------

std::unique_ptr<Terminal> Terminal::open_controlling() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Without a controlling terminal (started under setsid, from a service), the terminal that
  // standard input or output is stands in for it; it is opened by name, for reading and writing,
  // and never becomes the controlling one.
  for (int std_fd = 0; fd < 0 && std_fd <= 2; ++std_fd) {
    if (isatty(std_fd) != 1) continue;
    const char* name = ttyname(std_fd);
    if (name) fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  return std::make_unique<Terminal>(fd, true);
}

Terminal::Terminal(int fd, bool owned) : fd_(fd), owned_(owned ? fd : -1) {
  publish_restore_record();
}

Terminal::~Terminal() {
  leave_raw();
  if (g_restore.fd == fd_) g_restore.fd = -1;
}

void Terminal::publish_restore_record() {
  if (fd_ < 0) return;
  const char* reset = is_linux_console() ? "\x1b[0m\x1b[?25h\x1b[?0c" : "\x1b[0m\x1b[?25h\x1b[0 q";
  g_restore.reset_len = std::strlen(reset);
  std::memcpy(g_restore.reset, reset, g_restore.reset_len);
  g_restore.fd = fd_;
}

void Terminal::mark_screen_used() {
  g_restore.screen_used = 1;
}

void Terminal::mark_title_kept(bool kept) {
  g_restore.title_kept = kept ? 1 : 0;
}

bool Terminal::title_kept() const {
  return g_restore.title_kept != 0;
}

// ---- Modes -------------------------------------------------------------------------------------

bool Terminal::save_user_modes() {
  if (!saved_ && tcgetattr(fd_, &g_restore.user_modes) == 0) saved_ = true;
  return saved_;
}

bool Terminal::set_modes(const struct termios& t) {
  g_restore.our_modes = t;
  g_restore.modes_set = 1;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  modes_set_ = true;
  return true;
}

void Terminal::enter_raw() {
  if (fd_ < 0 || raw_) return;
  if (!save_user_modes()) return;
  struct termios t = g_restore.user_modes;
  // Input: no SIGINT from a line break (BRKINT); CR stays CR, so Enter is byte 13 (ICRNL); no
  // parity checking (INPCK) and all eight bits kept (ISTRIP), for UTF-8; Ctrl-S and Ctrl-Q are
  // keys, not flow control (IXON).
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  // Output processing stays on: the renderer never sends a lone LF, and anything else written to
  // the terminal still gets its CR.
  t.c_cflag |= CS8;  // eight-bit characters
  // Local: no echo (ECHO); byte by byte instead of lines (ICANON); Ctrl-V is a key (IEXTEN);
  // Ctrl-C, Ctrl-Z and Ctrl-\ are keys, not signals (ISIG).
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  // A read returns at once with what has arrived; waiting is done with poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  raw_ = set_modes(t);
}

void Terminal::enter_child_modes() {
  if (fd_ < 0 || !save_user_modes()) return;
  struct termios t = g_restore.user_modes;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON);
  set_modes(t);
  raw_ = false;
}

void Terminal::leave_raw() {
  if (fd_ < 0 || !modes_set_) return;
  g_restore.modes_set = 0;
  tcsetattr(fd_, TCSANOW, &g_restore.user_modes);
  raw_ = false;
  modes_set_ = false;
}

// ---- Bytes -------------------------------------------------------------------------------------

void Terminal::write_all(std::string_view bytes) {
  if (fd_ >= 0) try_write_all(fd_, bytes);
}

std::pair<int, int> Terminal::size() const {
  struct winsize ws {};
  if (fd_ < 0 || ioctl(fd_, TIOCGWINSZ, &ws) != 0) return {0, 0};
  return {ws.ws_row, ws.ws_col};
}

size_t Terminal::read_available(std::string& out) {
  size_t got = kept_.size();
  out += kept_;
  kept_.clear();
  if (fd_ < 0) return got;
  char buf[256];
  for (;;) {
    struct pollfd p {
      fd_, POLLIN, 0
    };
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  return got;
}

size_t Terminal::pending_bytes() const {
  int n = 0;
  if (fd_ >= 0 && ioctl(fd_, FIONREAD, &n) != 0) n = 0;
  return kept_.size() + static_cast<size_t>(n > 0 ? n : 0);
}

bool Terminal::wait_readable(std::chrono::nanoseconds timeout, int extra_fd) {
  if (!kept_.empty()) return true;
  struct pollfd p[2];
  nfds_t n = 0;
  if (fd_ >= 0) p[n++] = {fd_, POLLIN, 0};
  if (extra_fd >= 0) p[n++] = {extra_fd, POLLIN, 0};
  auto ns = std::max<int64_t>(timeout.count(), 0);
  struct timespec ts {
    static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)
  };
  if (ppoll(p, n, &ts, nullptr) <= 0) return false;
  return fd_ >= 0 && (p[0].revents & POLLIN);
}

void Terminal::give_back_input(std::string_view bytes, bool as_user_modes) {
  if (fd_ < 0) return;
  std::string all = std::string(bytes) + kept_;
  kept_.clear();
  const struct termios& user = g_restore.user_modes;
  for (char ch : all) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (as_user_modes && saved_) {
      if (c == '\r' && (user.c_iflag & IGNCR)) continue;
      if (c == '\r' && (user.c_iflag & ICRNL))
        c = '\n';
      else if (c == '\n' && (user.c_iflag & INLCR))
        c = '\r';
      bool signal_key = (user.c_lflag & ISIG) && c != _POSIX_VDISABLE &&
                        (c == user.c_cc[VINTR] || c == user.c_cc[VQUIT] || c == user.c_cc[VSUSP]);
      // Ctrl-S and Ctrl-Q would have been flow control, not input.
      bool flow_key = (user.c_iflag & IXON) && c != _POSIX_VDISABLE &&
                      (c == user.c_cc[VSTOP] || c == user.c_cc[VSTART]);
      if (signal_key || flow_key) continue;
    }
    if (ioctl(fd_, TIOCSTI, &c) != 0) return;
  }
}

void Terminal::discard_input() {
  kept_.clear();
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

// ---- Signals -----------------------------------------------------------------------------------

void Terminal::install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction fatal {};
  fatal.sa_handler = on_fatal_signal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
  auto take = [&fatal](int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    // A signal ignored when the program started (nohup's SIGHUP) stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
    sigaction(sig, &fatal, nullptr);
  };
  for (int sig : kFatalSignals) take(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig);

  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_NODEFER | SA_RESTART;
  sigaction(SIGTSTP, &stop, nullptr);

  struct sigaction cont {};
  cont.sa_handler = on_continue;
  sigemptyset(&cont.sa_mask);
  cont.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &cont, nullptr);

  struct sigaction winch {};
  winch.sa_handler = on_resize;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, nullptr);
}

void Terminal::redraw_if_asked() {
  if (g_redraw && redraw_) redraw_();
}

bool Terminal::take_redraw_request() {
  if (!g_redraw) return false;
  g_redraw = 0;
  return true;
}

}  // namespace archex::platform
