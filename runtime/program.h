// The run of one program: the end list and reset list, the Break poll, the fatal error report,
// Break termination, reset_state and end_program with the one end sequence that every end runs.
//
// Ending the program never calls exit(): the end sequence runs, then ProgramEnd is thrown, and
// the program's main catches it and returns the exit code (always 0). Tests catch it the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/keyboard.h"
#include "runtime/runtime_error.h"

namespace archex {

// Thrown once the end sequence has run; carries the process exit code and how the run ended,
// for the program's summary of the run.
struct ProgramEnd {
  enum class Kind { kNormal, kFatal, kBreak };
  int exit_code = 0;
  Kind kind = Kind::kNormal;
  // The error the fatal error report named (the first one, when an end action failed too).
  std::optional<RuntimeError> error;
};

// The module name the fatal error report prints: exactly 8 characters.
inline constexpr std::string_view kModuleName = "ARX2    ";

// The fatal error report line for an error, CR LF before and after.
std::string fatal_report(const RuntimeError& e);

// What the end sequence and the reports need from the rest of the program.
struct ProgramHooks {
  // Writes bytes to standard output through the system (follows redirection).
  std::function<void(std::string_view)> system_write;
  // Gives the cursor back the shape it had at start, at the current output position.
  std::function<void()> restore_display;
  // Gives back everything taken over: terminal modes, signal handling, Break checking.
  std::function<void()> give_back;
  // Switches the printer echo (Ctrl+PrtSc).
  std::function<void()> toggle_printer_echo;
  bool stdin_is_console = true;
  bool stdout_is_console = true;
};

class Program {
 public:
  Program(platform::Keyboard& keyboard, ProgramHooks hooks);

  // Services put their own action on these lists once, when they start.
  void add_end_action(std::function<void()> action);
  void add_reset_action(std::function<void()> action);

  // The first step of both deliverables: runs the reset list (the driver empties its own
  // variables itself).
  void reset_state();

  // Takes the keyboard events noted since the last poll: Ctrl+PrtSc, then Pause, then Break.
  // Holds while paused; a Break ends the program here.
  void break_poll();

  // Normal end: end sequence, exit code 0.
  [[noreturn]] void end_program();
  // The fatal error report, then the end sequence with the key wait.
  [[noreturn]] void fatal(const RuntimeError& e);
  // Flush the keyboard, "*Break*" at the cursor, then the end sequence with the key wait.
  [[noreturn]] void break_termination();

  // The keyboard the Break poll reads, and the hooks the program was made with.
  platform::Keyboard& keyboard() { return keyboard_; }
  const ProgramHooks& hooks() const { return hooks_; }

 private:
  using EndKind = ProgramEnd::Kind;
  [[noreturn]] void end_sequence(EndKind kind);

  platform::Keyboard& keyboard_;
  ProgramHooks hooks_;
  std::vector<std::function<void()>> end_list_;
  std::vector<std::function<void()>> reset_list_;
  bool paused_ = false;
  bool ending_ = false;
  std::optional<RuntimeError> fatal_error_;
};

}  // namespace archex
