// console_demo: the console services on the real terminal, wired as the programs wire them. It
// draws a small screen in colours, then reads lines with input_line and echoes each one below,
// until END is typed. Ctrl+C and Ctrl+Break (Ctrl+Alt+C, or SIGINT) end it with "*Break*" and the
// key wait; Ctrl+Alt+S pauses between lines; Ctrl+T switches the key label line, drawn by the
// next screen.
//
//   console_demo [--batch]   --batch leaves Break to the system, as archex-batch does
#include <cstring>
#include <memory>
#include <string>

#include "console/line_editor.h"
#include "console/screen.h"
#include "platform/host_streams.h"
#include "platform/process/clock.h"
#include "platform/terminal/display.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_renderer.h"
#include "platform/terminal/tty_keyboard.h"
#include "runtime/program.h"

using namespace archex;

namespace {

void draw_screen(Console& console) {
  console.set_color(7, 0, 0);
  console.clear_screen();
  console.set_color(14, 0, 0);
  console.locate(2, 30);
  console.print_line("CONSOLE DEMO");
  console.set_color(15, 1, 0);
  console.locate(4, 10);
  console.print_line("white on blue \xC9\xCD\xBB box \xB0\xB1\xB2\xDB");
  console.set_color(16 + 12, 0, 0);
  console.locate(5, 10);
  console.print_line("blinking light red");
  console.set_color(7, 0, 0);
  console.locate(23, 5);
  console.print_line("...Type [ END ] to Quit...");
}

}  // namespace

int main(int argc, char** argv) {
  bool batch = argc > 1 && std::strcmp(argv[1], "--batch") == 0;
  std::unique_ptr<platform::Terminal> terminal = platform::Terminal::open_controlling();
  platform::MonotonicClock clock;
  platform::TtyKeyboard keyboard(*terminal, clock);
  keyboard.set_take_break(!batch);
  platform::HostStreams streams;
  platform::DisplayMemory display(25, 80);
  platform::TerminalRenderer renderer(*terminal);

  Console console(display, renderer, keyboard, streams);
  ProgramHooks hooks =
      console_program_hooks(console, streams.stdin_is_console(), streams.stdout_is_console());
  hooks.give_back = [&] {
    renderer.release();
    keyboard.release_to_shell();
  };
  Program program(keyboard, hooks);
  console.set_bell([&] { terminal->write_all("\a"); });

  try {
    draw_screen(console);
    int row = 8;
    for (;;) {
      if (!batch) program.break_poll();
      console.locate(row, 5);
      std::string line = input_line(console, program, "Line: ", 0, 1);
      if (line == "END") program.end_program();
      if (console.key_labels() && line == "CLEAR") {
        draw_screen(console);
        row = 8;
        continue;
      }
      console.set_color(10, 0, 0);
      console.print_line("You typed [" + line + "] " + std::to_string(line.size()) + " bytes");
      console.set_color(7, 0, 0);
      row = console.cursor_row();
      if (row >= 22) row = 8;
    }
  } catch (const ProgramEnd& end) {
    return end.exit_code;
  } catch (const RuntimeError& e) {
    try {
      program.fatal(e);
    } catch (const ProgramEnd& end) {
      return end.exit_code;
    }
  }
}
