// The step engine: a main routine is a table of numbered steps, each with its line number and a
// body that names the step that follows. The engine runs the Break poll at the start of every step
// (in archex), runs the body, and sends a RuntimeError to the error trap or to the fatal report.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "runtime/program.h"

namespace archex {

using StepId = int;

class StepEngine {
 public:
  using Body = std::function<StepId()>;

  StepEngine(Program& program, bool poll_at_steps)
      : program_(program), poll_at_steps_(poll_at_steps) {}

  // Defines a step. line is the number the fatal error report prints, or none.
  void define(StepId id, std::optional<uint16_t> line, Body body);

  // From now on every ordinary error raised while not yet handling goes to the step handler.
  void arm_error_trap(StepId handler) { handler_ = handler; }

  bool handling() const { return handling_; }
  // Number and line of the error passed to the handler (the driver never reads them).
  std::optional<RuntimeError> last_error() const { return last_error_; }

  // Runs from the given step until the program ends (ProgramEnd propagates to the caller).
  [[noreturn]] void run(StepId first);

 private:
  // Where an error raised in a step goes: the handler's first step, or the fatal end.
  StepId dispatch(const RuntimeError& e);

  struct Step {
    std::optional<uint16_t> line;
    Body body;
  };

  Program& program_;
  bool poll_at_steps_;
  std::map<StepId, Step> steps_;
  std::optional<StepId> handler_;
  bool handling_ = false;
  std::optional<RuntimeError> last_error_;
};

}  // namespace archex
