#include "platform/host_streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/conditions.h"
#include "platform/testing/host_testing.h"
#include "platform/testing/pty_testing.h"

namespace archex::platform {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HostStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
  }
  void TearDown() override {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) close(fd);
  }
  std::string drain_out() {
    close(out[1]);
    out[1] = -1;
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }

  archex::testing::TempDir tmp;
  std::string dir = tmp.path();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
};

TEST_F(HostStreamsTest, PipesAreNotTheConsole) {
  HostStreams streams(in[0], out[1], nullptr);
  EXPECT_FALSE(streams.stdin_is_console());
  EXPECT_FALSE(streams.stdout_is_console());
  Pty pty;
  ASSERT_TRUE(pty.ok());
  HostStreams tty(pty.slave(), pty.slave(), nullptr);
  EXPECT_TRUE(tty.stdin_is_console());
  EXPECT_TRUE(tty.stdout_is_console());
}

TEST_F(HostStreamsTest, StandardInputByteByByteThenEnd) {
  HostStreams streams(in[0], out[1], nullptr);
  ASSERT_EQ(write(in[1], "a\r\xff", 3), 3);
  close(in[1]);
  in[1] = -1;
  EXPECT_EQ(streams.read_stdin_byte(), 'a');
  EXPECT_EQ(streams.read_stdin_byte(), '\r');
  EXPECT_EQ(streams.read_stdin_byte(), 0xFF);
  EXPECT_EQ(streams.read_stdin_byte(), -1);
  EXPECT_EQ(streams.read_stdin_byte(), -1);
}

TEST_F(HostStreamsTest, WaitingForAPipeThatHasSentNothing) {
  HostStreams streams(in[0], out[1], nullptr);
  EXPECT_FALSE(streams.wait_stdin(std::chrono::milliseconds(1)));  // nothing yet
  ASSERT_EQ(write(in[1], "ab", 2), 2);
  EXPECT_TRUE(streams.wait_stdin(std::chrono::milliseconds(0)));
  EXPECT_EQ(streams.read_stdin_byte(), 'a');
  EXPECT_TRUE(streams.wait_stdin(std::chrono::milliseconds(0)));  // one kept from the read
  EXPECT_EQ(streams.read_stdin_byte(), 'b');
  EXPECT_FALSE(streams.wait_stdin(std::chrono::milliseconds(0)));
  close(in[1]);
  in[1] = -1;
  EXPECT_TRUE(streams.wait_stdin(std::chrono::milliseconds(0)));  // the end is there to read
  EXPECT_EQ(streams.read_stdin_byte(), -1);
}

TEST_F(HostStreamsTest, StandardOutputRawBytes) {
  HostStreams streams(in[0], out[1], nullptr);
  streams.write_stdout("x\r\n\x1a");
  EXPECT_EQ(drain_out(), "x\r\n\x1a");
}

TEST_F(HostStreamsTest, StandardOutputGoneTakesNothingAndDoesNotKill) {
  close(out[0]);
  out[0] = -1;
  HostStreams streams(in[0], out[1], nullptr);
  streams.write_stdout("nobody reads this");
  SUCCEED();
}

TEST_F(HostStreamsTest, NoPrinterSettingIsANotReadyDevice) {
  HostStreams streams(in[0], out[1], nullptr);
  try {
    streams.write_printer("x");
    FAIL() << "the write went through";
  } catch (const DosFailure& f) {
    EXPECT_EQ(f.condition(), DosCondition::kNotReady);
  }
}

TEST_F(HostStreamsTest, PrinterFileIsAppendedTo) {
  std::string path = dir + "/printer.txt";
  std::ofstream(path) << "old\n";
  {
    HostStreams streams(in[0], out[1], path.c_str());
    streams.write_printer("abc\r\n");
    streams.write_printer("d");
  }
  EXPECT_EQ(read_file(path), "old\nabc\r\nd");
}

TEST_F(HostStreamsTest, PrinterFileThatCannotBeOpened) {
  std::string path = dir + "/missing/printer.txt";
  HostStreams streams(in[0], out[1], path.c_str());
  EXPECT_THROW(streams.write_printer("x"), DosFailure);
}

TEST_F(HostStreamsTest, PrinterCommand) {
  std::string path = dir + "/piped.txt";
  std::string setting = "|cat > '" + path + "'";
  {
    HostStreams streams(in[0], out[1], setting.c_str());
    streams.write_printer("to the pipe\r\n");
  }  // closing waits for the command
  EXPECT_EQ(read_file(path), "to the pipe\r\n");
}

TEST_F(HostStreamsTest, PrinterCommandThatEndedFailsTheWrite) {
  HostStreams streams(in[0], out[1], "|true");
  usleep(100000);
  bool failed = false;
  for (int i = 0; i < 500 && !failed; ++i) {
    try {
      streams.write_printer(std::string(4096, 'p'));
    } catch (const DosFailure& f) {
      failed = true;
      EXPECT_EQ(f.condition(), DosCondition::kDeviceFault);
    }
    usleep(10000);
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace archex::platform
