#include "driver/deliverable.h"

#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "console/line_editor.h"
#include "console/pause.h"
#include "driver/host_reason.h"
#include "driver/listing_guard.h"
#include "driver/run_progress.h"
#include "driver/run_result.h"
#include "driver/usage.h"
#include "files/run_command.h"
#include "platform/cp437.h"
#include "platform/drives/drive_lock.h"
#include "platform/host_streams.h"
#include "platform/process/clock.h"
#include "platform/process/launcher.h"
#include "platform/process/locations.h"
#include "platform/process/private_result_file.h"
#include "platform/process/program_start.h"
#include "platform/process/run_folder.h"
#include "platform/result_file.h"
#include "platform/sound/speaker_select.h"
#include "platform/terminal/display.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_renderer.h"
#include "platform/terminal/tty_keyboard.h"

extern char** environ;

namespace archex {
namespace {

constexpr std::string_view kNoStartDirectory =
    "Current directory not found: start in an existing directory";

// A start-up failure of the DOS program: a line end, the message, a line end; nothing else
// runs. Exit code 0.
int startup_failure(std::string_view message) {
  platform::write_to_stdout("\r\n" + std::string(message) + "\r\n");
  return 0;
}

// What the Linux side refuses before the screen is taken: one line on standard error, as other
// Linux programs say it, and exit status 2.
constexpr int kRefusedStatus = 2;

const char* program_name(Deliverable which) {
  return which == Deliverable::kArchexBatch ? "archex-batch" : "archex";
}

void tell(Deliverable which, std::string_view line) {
  platform::write_to_stderr(std::string(program_name(which)) + ": " + std::string(line) + "\n");
}

int startup_refusal(Deliverable which, std::string_view message) {
  tell(which, message);
  return kRefusedStatus;
}

// The summary after the run: ARCHEX_SUMMARY=off never, on always, else (auto) when standard
// error is a terminal, where a person reads it.
bool summary_wanted() {
  const char* v = std::getenv("ARCHEX_SUMMARY");
  std::string_view setting = v != nullptr ? v : "";
  if (setting == "off") return false;
  if (setting == "on") return true;
  return platform::stderr_is_terminal();
}

// The COMSPEC the command interpreter is found by, as the run's environment has it.
Text comspec_of(const std::vector<std::string>& environment) {
  for (const std::string& e : environment)
    if (e.starts_with("COMSPEC=")) return e.substr(8);
  return "\\COMMAND.COM";
}

// The window title and the listing file's guard, as the steps go.
class Progress final : public RunObserver {
 public:
  Progress(Deliverable which, platform::Drives& drives, platform::Renderer& renderer,
           const MainRoutine& routine, ListingGuard& guard)
      : which_(which), drives_(drives), renderer_(renderer), routine_(routine), guard_(guard) {}

  std::optional<HostReason> before_listing() override {
    // The prompt may have waited long: a DL.TXT made meanwhile is the user's.
    if (guard_.listing_there()) return foreign_listing(drives_);
    return std::nullopt;
  }

  void listing_written() override { guard_.listing_written(); }

  void listing_opened() override {
    try {
      platform::HostLocation where = drives_.locate(drives_.absolute("\\DL.TXT"));
      std::ifstream in(where.host_path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      total_ = listing_total(text);
    } catch (const platform::DosFailure&) {
      total_ = 0;  // the title goes without the total
    }
  }

  void archive_started(int n, const Text& archive_name) override {
    ++archives_;
    renderer_.set_title(progress_title(
        which_, n, total_, concat(routine_.variables().dir_prefix, concat(archive_name, ".ZIP"))));
  }

  void batch_scan_started() override {
    renderer_.set_title(batch_scan_title(routine_.variables().target_dir, archives_));
  }

 private:
  Deliverable which_;
  platform::Drives& drives_;
  platform::Renderer& renderer_;
  const MainRoutine& routine_;
  ListingGuard& guard_;
  int total_ = 0;
  int archives_ = 0;
};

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
    return startup_refusal(which, f.what());
  } catch (const platform::DosFailure&) {
    return startup_refusal(which, kNoStartDirectory);
  }

  // The listing file lies in the root of the drive the run starts on: one run at a time there,
  // and a DL.TXT that is already there is the user's unless an earlier run left it.
  char drive = drives.current_drive();
  platform::DriveLock lock(drives.host_root(drive));
  if (lock.state() == platform::DriveLock::State::kBusy) {
    return startup_refusal(
        which, std::string("drive ") + drive + ": (" + drives.host_root(drive) +
                   ") is in use by another run of archex or archex-batch, whose listing file " +
                   drive + ":\\DL.TXT this run would overwrite; start it when that one has ended");
  }
  ListingGuard listing(drives, drive, lock.state() == platform::DriveLock::State::kHeld);
  if (std::optional<HostReason> refused = listing.take_over())
    return startup_refusal(which, refused->text);

  // Before the keyboard is taken over and before any outside program runs.
  try {
    platform::prepare_result_file(start_directory());
  } catch (const platform::DosFailure& f) {
    return startup_refusal(
        which, std::string("Cannot write the result file (ARCHEX_RESULT_FILE): ") + f.what());
  }
  // Without a result file of the user's, the summary needs one of the run's own.
  std::unique_ptr<platform::PrivateResultFile> private_results;
  if (summary_wanted()) private_results = platform::PrivateResultFile::start();
  // The lines SCAN appends from here on are this run's.
  const uint64_t results_from = platform::result_file_size();

  std::unique_ptr<platform::Terminal> terminal = platform::Terminal::open_controlling();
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

  MainRoutine* running = nullptr;
  DriverServices dos{
      program,
      drives,
      console,
      files,
      tones,
      [&](int32_t seconds) { pause(clock, keyboard, seconds, [&] { tones.ring_due_bells(); }); },
      [&](const Text& command) {
        try {
          commands.run_command(command);
        } catch (const RuntimeError& e) {
          // A line too long was noted by the step; any other failure is the interpreter's start.
          if (command.size() <= kMaxCommandLength && running) {
            running->reasons().note(
                interpreter_not_started(drives, comspec_of(commands.environment()), e.number()));
          }
          throw;
        }
      },
      raw_tail};
  MainRoutine routine(dos, which);
  running = &routine;
  Progress progress(which, drives, *renderer, routine, listing);
  routine.set_observer(&progress);
  try {
    routine.run();
  } catch (const ProgramEnd& end) {
    listing.run_ended();
    // The terminal is the user's again by now: what follows is for the shell.
    write_exit_directory(drives);
    RunSummary summary = summarize_run(which, end, routine, drives, results_from);
    append_run_object(summary);
    if (summary.reason) tell(which, summary.reason->text);
    if (summary_wanted()) {
      for (const std::string& line : summary_lines(summary)) tell(which, line);
    }
    return end.exit_code;
  }
}

}  // namespace

int run_deliverable(Deliverable which, int argc, char** argv) {
  // A closed standard stream would be taken by the first file opened, and the outside programs
  // would find theirs missing.
  platform::open_closed_standard_streams();
  if (answer_usage_request(which, argc, argv)) return 0;
  // The DOS side sees one character set: the argument comes in UTF-8, typed keys in code page 437.
  std::string tail = platform::utf8_to_cp437(platform::join_arguments(argc, argv));
  // DOS passes at most 126 bytes; a longer directory must not quietly become a shorter one.
  if (tail.size() > kMaxTailLength) return startup_refusal(which, "Command line too long");
  try {
    return run(which, tail);
  } catch (const std::bad_alloc&) {
    return startup_failure("Out of memory");
  }
}

}  // namespace archex
