#include "platform/terminal/tty_keyboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/clock.h"
#include "platform/terminal/terminal.h"
#include "platform/testing/pty_testing.h"

namespace archex::platform {
namespace {

using std::chrono::milliseconds;

bool canonical(int fd) {
  struct termios t {};
  tcgetattr(fd, &t);
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

bool flow_control(int fd) {
  struct termios t {};
  tcgetattr(fd, &t);
  return (t.c_iflag & IXON) != 0;
}

class TtyKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }

  std::vector<Key> keys() {
    std::vector<Key> out;
    while (keyboard.key_waiting()) out.push_back(keyboard.read_key());
    return out;
  }
  // Waits (really, briefly) until the typed bytes have reached the program side.
  void settle(size_t bytes) {
    for (int i = 0; i < 2000 && terminal.pending_bytes() < bytes; ++i) usleep(1000);
  }

  Pty pty;
  Terminal terminal{pty.slave()};
  VirtualClock clock;
  TtyKeyboard keyboard{terminal, clock};
};

TEST_F(TtyKeyboardTest, RawModeFromTheStartUntilRelease) {
  EXPECT_FALSE(canonical(pty.slave()));
  keyboard.release();
  EXPECT_TRUE(canonical(pty.slave()));
  keyboard.acquire();
  EXPECT_FALSE(canonical(pty.slave()));
  keyboard.release();
  keyboard.pump();  // a pump after a child program takes the keyboard back
  EXPECT_FALSE(canonical(pty.slave()));
}

TEST_F(TtyKeyboardTest, KeysTypedBeforeTheFirstReadKeepTheirForm) {
  pty.type("d\r");
  settle(2);
  std::vector<Key> want = {{'d', 0x20}, {13, 0x1C}};  // Enter stays Enter
  EXPECT_EQ(keys(), want);
  EXPECT_EQ(pty.sent(), "");  // and nothing was echoed
}

TEST_F(TtyKeyboardTest, DecodesTypedKeys) {
  keyboard.pump();
  pty.type("a\x1b[D\r\x03");
  settle(6);
  std::vector<Key> want = {{'a', 0x1E}, {0, 0x4B}, {13, 0x1C}, {3, 0x2E}};
  EXPECT_EQ(keys(), want);
}

TEST_F(TtyKeyboardTest, PressCountSeesAPressWithoutTakingIt) {
  keyboard.pump();
  uint64_t before = keyboard.press_count();
  pty.type("x");
  settle(1);
  EXPECT_GT(keyboard.press_count(), before);
  EXPECT_GT(keyboard.press_count(), before);
  EXPECT_EQ(keys(), (std::vector<Key>{{'x', 0x2D}}));
}

TEST_F(TtyKeyboardTest, LoneEscAfterTheTimeout) {
  keyboard.pump();
  pty.type("\x1b");
  settle(1);
  EXPECT_FALSE(keyboard.key_waiting());
  clock.advance(milliseconds(50));
  EXPECT_EQ(keys(), (std::vector<Key>{{27, 0x01}}));
}

TEST_F(TtyKeyboardTest, ChordsAreEventsNotKeys) {
  keyboard.pump();
  pty.type("\x1b\x03\x1b\x13\x1b\x10");
  settle(6);
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(keyboard.take_events(), unsigned{kEventBreak | kEventPause | kEventPrintScreen});
  EXPECT_EQ(keyboard.take_events(), 0u);
}

TEST_F(TtyKeyboardTest, BreakLeftToTheSystemIsTheBreakCode) {
  keyboard.set_take_break(false);
  keyboard.pump();
  pty.type("a\x1b\x03");
  settle(3);
  EXPECT_EQ(keys(), (std::vector<Key>{{'a', 0x1E}, {0, 0}}));
  EXPECT_EQ(keyboard.take_events(), 0u);
}

TEST_F(TtyKeyboardTest, SigintIsBreak) {
  keyboard.pump();
  uint64_t presses = keyboard.press_count();
  raise(SIGINT);
  EXPECT_EQ(keyboard.press_count(), presses + 1);  // it ends a pause as the chord does
  keyboard.pump();
  EXPECT_EQ(keyboard.take_events(), unsigned{kEventBreak});
  keyboard.set_take_break(false);
  raise(SIGINT);
  EXPECT_EQ(keys(), (std::vector<Key>{{0, 0}}));
}

TEST_F(TtyKeyboardTest, WaitEndsOnInputOrSigint) {
  keyboard.pump();
  MonotonicClock real;
  int64_t t0 = real.now_ns();
  raise(SIGINT);
  keyboard.wait(std::chrono::seconds(5));
  EXPECT_LT(real.now_ns() - t0, 1'000'000'000);
  keyboard.pump();
  keyboard.take_events();
  pty.type("k");
  keyboard.wait(std::chrono::seconds(5));
  EXPECT_LT(real.now_ns() - t0, 2'000'000'000);
  EXPECT_EQ(keys(), (std::vector<Key>{{'k', 0x25}}));
}

TEST_F(TtyKeyboardTest, FlushDiscardsKeys) {
  keyboard.pump();
  pty.type("abc");
  settle(3);
  keyboard.flush();
  EXPECT_TRUE(keys().empty());
}

// What the terminal holds for its next reader once the keyboard is released.
std::string next_reader_gets(Terminal& terminal, int fd) {
  struct termios t {};
  tcgetattr(fd, &t);
  struct termios raw = t;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  std::string got;
  terminal.read_available(got);
  tcsetattr(fd, TCSANOW, &t);
  return got;
}

TEST_F(TtyKeyboardTest, UnusedKeysGoBackToTheTerminalButChordsNever) {
  keyboard.pump();
  pty.type("ab\r\x1b\x03\x1b[Dc");
  settle(10);
  ASSERT_TRUE(keyboard.key_waiting());
  keyboard.read_key();  // 'a' is used
  // Around a child: as typed, and taken back afterwards as the same keys.
  keyboard.release();
  EXPECT_TRUE(canonical(pty.slave()));
  keyboard.acquire();
  std::vector<Key> want = {{'b', 0x30}, {13, 0x1C}, {0, 0x4B}, {'c', 0x2E}};
  settle(6);
  EXPECT_EQ(keys(), want);
  EXPECT_EQ(keyboard.take_events(), unsigned{kEventBreak});
  // At the end: as the user's modes take keys in (Enter as a line end), for the shell.
  pty.type("ls\r");
  settle(3);
  keyboard.pump();
  keyboard.release_to_shell();
  EXPECT_EQ(next_reader_gets(terminal, pty.slave()), "ls\n");
}

// Ctrl+Alt+S is ESC, Ctrl-S: under a child in the user's own modes the Ctrl-S would stop the
// terminal's output and leave the ESC alone for the next reader.
TEST_F(TtyKeyboardTest, AChordTypedWhileAChildRunsIsTakenWholeAfterIt) {
  keyboard.release();
  EXPECT_TRUE(canonical(pty.slave()));
  EXPECT_FALSE(flow_control(pty.slave()));
  pty.type("\x1b\x13\x1b\x10");  // Pause and Ctrl+PrtSc while the child runs
  keyboard.acquire();
  settle(4);
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(keyboard.take_events(), unsigned{kEventPause | kEventPrintScreen});
  keyboard.release_to_shell();
  EXPECT_TRUE(flow_control(pty.slave()));  // the user's own modes at the end
}

TEST_F(TtyKeyboardTest, FlowControlKeysAreNotGivenToTheShellAsInput) {
  keyboard.pump();
  pty.type(
      "a\x13"
      "b\x11\r");
  settle(5);
  keyboard.pump();
  keyboard.release_to_shell();
  EXPECT_EQ(next_reader_gets(terminal, pty.slave()), "ab\n");
}

TEST_F(TtyKeyboardTest, AChordBegunAtTheHandBackIsTakenWhole) {
  keyboard.pump();
  pty.type("x\x1b");
  settle(2);
  std::thread rest([this] {
    usleep(10000);
    pty.type("\x03");
  });
  keyboard.release_to_shell();
  rest.join();
  EXPECT_EQ(next_reader_gets(terminal, pty.slave()), "x");
  EXPECT_EQ(keyboard.take_events(), unsigned{kEventBreak});
}

TEST(TtyKeyboardNoTerminal, ReadsNothing) {
  Terminal none(-1);
  VirtualClock clock;
  TtyKeyboard keyboard(none, clock);
  keyboard.pump();
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.press_count(), 0u);
  keyboard.wait(milliseconds(1));
  raise(SIGINT);
  keyboard.pump();
  EXPECT_EQ(keyboard.take_events(), unsigned{kEventBreak});
}

// A program that dies of a signal while the terminal is raw gives it back first.
TEST(TerminalSignals, FatalSignalRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGSEGV, SIGHUP}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Terminal terminal(pty.slave());
      terminal.install_signal_handlers();
      terminal.enter_raw();
      if (sig == SIGHUP) terminal.enter_child_modes();  // while a child runs
      terminal.mark_screen_used();
      terminal.write_all("drawn");
      raise(sig);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(canonical(pty.slave())) << sig;
    EXPECT_TRUE(flow_control(pty.slave())) << sig;
    std::string sent = pty.sent();
    EXPECT_NE(sent.find("drawn\x1b[0m\x1b[?25h"), std::string::npos) << sig;
  }
}

}  // namespace
}  // namespace archex::platform
