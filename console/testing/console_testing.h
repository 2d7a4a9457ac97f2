// Test rig for the console: display memory, a scripted keyboard on a virtual clock, fake standard
// streams and a Program wired to the console as the programs wire it; and golden screen files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "console/screen.h"
#include "platform/process/clock.h"
#include "platform/terminal/display.h"
#include "platform/testing/display_dump.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/fake_streams.h"
#include "runtime/program.h"

namespace archex {

struct ConsoleRigOptions {
  bool stdin_console = true;
  bool stdout_console = true;
  int start_row = 1;
  int start_col = 1;
};

struct ConsoleRig {
  explicit ConsoleRig(ConsoleRigOptions o = {})
      : streams(o.stdin_console, o.stdout_console),
        display(start_display(o.start_row, o.start_col)),
        console(display, renderer, keyboard, streams),
        program(keyboard, hooks()) {
    console.set_bell([this] { ++bells; });
  }

  // A key after every scripted one, for the "Hit any key" wait of a Break or fatal end.
  void key_for_end_wait() { keyboard.type(platform::Key{' ', 0x39}, 3'600'000'000'000); }

  std::string row(int r) const { return display.row_text(r); }

  platform::VirtualClock clock;
  platform::FakeKeyboard keyboard{&clock};
  platform::FakeStreams streams;
  platform::DisplayMemory display;
  platform::NullRenderer renderer;
  Console console;
  Program program;
  int bells = 0;

 private:
  static platform::DisplayMemory start_display(int row, int col) {
    platform::DisplayMemory d;
    d.set_cursor(row, col);
    return d;
  }
  ProgramHooks hooks() {
    return console_program_hooks(console, streams.stdin_is_console(), streams.stdout_is_console());
  }
};

// Compares a dump with tests/golden/<name>.txt. With ARCHEX_UPDATE_GOLDEN=1 in the environment it
// writes the file instead (review it like code before committing it).
inline void expect_golden(const std::string& name, const std::string& actual) {
  std::string here = __FILE__;
  std::string root = here.substr(0, here.rfind("/console/"));
  std::string path = root + "/tests/golden/" + name + ".txt";
  if (const char* u = std::getenv("ARCHEX_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden screen " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(want.str(), actual) << "golden screen " << path;
}

}  // namespace archex
