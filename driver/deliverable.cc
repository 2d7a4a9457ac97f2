#include "driver/deliverable.h"

#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "console/line_editor.h"
#include "console/pause.h"
#include "driver/run_result.h"
#include "driver/usage.h"
#include "files/run_command.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/host_streams.h"
#include "platform/launcher.h"
#include "platform/locations.h"
#include "platform/program_start.h"
#include "platform/result_file.h"
#include "platform/run_folder.h"
#include "platform/speaker_select.h"
#include "platform/terminal.h"
#include "platform/terminal_renderer.h"
#include "platform/tty_keyboard.h"

extern char** environ;

namespace archex {
namespace {

constexpr std::string_view kNoStartDirectory =
    "Current directory not found: start in an existing directory";

// A start-up failure: a line end, the message, a line end; nothing else runs. Exit code 0.
int startup_failure(std::string_view message) {
  platform::write_to_stdout("\r\n" + std::string(message) + "\r\n");
  return 0;
}

// The host directory the program was started in; empty when it no longer exists (removed while
// a shell stood in it), which the drive table then refuses where it would need it.
std::string start_directory() {
  try {
    return platform::working_directory();
  } catch (const platform::DosFailure&) {
    return {};  // Drives::from_environment refuses it where the table needs it
  }
}

// The host path of the final current directory, for a shell to change to after the program
// (setting ARCHEX_EXIT_DIR_FILE). A directory that is gone by then (removed during the run) leaves
// the file empty: the shell stays where it is.
void write_exit_directory(const platform::Drives& drives) {
  const char* path = std::getenv("ARCHEX_EXIT_DIR_FILE");
  if (!path || !*path) return;
  std::string dir;
  try {
    dir = drives.current_host_dir() + "\n";
  } catch (const platform::DosFailure&) {
    dir.clear();
  }
  std::ofstream out(path, std::ios::trunc);
  out << dir;
}

int run(Deliverable which, const std::string& raw_tail) {
  // Hitting a file size limit is a full disk for the file service, not the end of the process.
  platform::ignore_file_size_signal();

  platform::Drives drives;
  try {
    drives = platform::Drives::from_environment(start_directory(),
                                                platform::find_zdrive(platform::executable_path()));
  } catch (const platform::DriveSettingFailure& f) {
    return startup_failure(f.what());
  } catch (const platform::DosFailure&) {
    return startup_failure(kNoStartDirectory);
  }

  std::unique_ptr<platform::Terminal> terminal = platform::Terminal::open_controlling();
  // Before the keyboard is taken over and before any outside program runs.
  try {
    platform::prepare_result_file(start_directory());
  } catch (const platform::DosFailure& f) {
    return startup_failure(std::string("Cannot write the result file (ARCHEX_RESULT_FILE): ") +
                           f.what());
  }
  // The lines SCAN appends from here on are this run's.
  const uint64_t results_from = platform::result_file_size();
  platform::MonotonicClock clock;
  platform::TtyKeyboard keyboard(*terminal, clock);
  keyboard.set_take_break(which == Deliverable::kArchex);
  platform::HostStreams streams;
  platform::DisplayMemory display(25, 80);
  std::unique_ptr<platform::Renderer> renderer;
  if (terminal->is_open()) {
    renderer = std::make_unique<platform::TerminalRenderer>(*terminal);
  } else {
    renderer = std::make_unique<platform::NullRenderer>();
  }
  std::unique_ptr<platform::Speaker> speaker = platform::open_speaker();
  platform::PosixLauncher launcher;

  Console console(display, *renderer, keyboard, streams);
  ProgramHooks hooks =
      console_program_hooks(console, streams.stdin_is_console(), streams.stdout_is_console());
  hooks.give_back = [&] {
    renderer->release();
    keyboard.release_to_shell();
  };
  Program program(keyboard, hooks);
  TonePlayer tones(clock, *speaker, program);
  console.set_bell([&] { tones.bell(); });
  if (terminal->is_open()) tones.set_fallback_bell([&] { renderer->bell(); });
  Files files(drives, program);

  ChildHooks child;
  child.before_child = [&] {
    tones.stop();
    console.before_child();
    renderer->release_to_child();
    keyboard.release();
  };
  child.after_child = [&] {
    keyboard.acquire();
    console.after_child();
  };
  // Lent to the outside programs for the run: what one of them learns or keeps loaded serves the
  // later ones, and ends with the run.
  platform::RunFolder run_folder;
  CommandRunner commands(drives, launcher,
                         platform::with_entries(dos_environment(environ), run_folder.environment()),
                         child);

  DriverServices dos{program,
                     drives,
                     console,
                     files,
                     tones,
                     [&](int32_t seconds) { pause(clock, keyboard, seconds); },
                     [&](const Text& command) { commands.run_command(command); },
                     raw_tail};
  MainRoutine routine(dos, which);
  try {
    routine.run();
  } catch (const ProgramEnd& end) {
    write_exit_directory(drives);
    append_run_object(summarize_run(which, end, routine, drives, results_from));
    return end.exit_code;
  }
}

}  // namespace

int run_deliverable(Deliverable which, int argc, char** argv) {
  if (answer_usage_request(which, argc, argv)) return 0;
  // The DOS side sees one character set: the argument comes in UTF-8, typed keys in code page 437.
  std::string tail = platform::utf8_to_cp437(platform::join_arguments(argc, argv));
  // DOS passes at most 126 bytes; a longer directory must not quietly become a shorter one.
  if (tail.size() > kMaxTailLength) return startup_failure("Command line too long");
  try {
    return run(which, tail);
  } catch (const std::bad_alloc&) {
    return startup_failure("Out of memory");
  }
}

}  // namespace archex
