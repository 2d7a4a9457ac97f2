#include "runtime/step_engine.h"

#include <cassert>
#include <new>
#include <utility>

namespace archex {

void StepEngine::define(StepId id, std::optional<uint16_t> line, Body body) {
  steps_[id] = Step{line, std::move(body)};
}

StepId StepEngine::dispatch(const RuntimeError& e) {
  if (e.ordinary() && handler_ && !handling_) {
    // Trap transfer: the failed step is abandoned with whatever it had done; nothing of it is
    // resumed. Open channels and the screen stay as they are.
    handling_ = true;
    last_error_ = e;
    return *handler_;
  }
  program_.fatal(e);
}

void StepEngine::run(StepId first) {
  StepId current = first;
  for (;;) {
    auto it = steps_.find(current);
    assert(it != steps_.end() && "a step names a step that is not defined");
    const Step& step = it->second;
    try {
      if (poll_at_steps_) program_.break_poll();
      current = step.body();
    } catch (RuntimeError& e) {
      e.set_line(step.line);
      current = dispatch(e);
    } catch (const std::bad_alloc&) {
      // Text memory ran out inside the step.
      RuntimeError e(kOutOfStringSpace, CodeAddress{});
      e.set_line(step.line);
      current = dispatch(e);
    }
  }
}

}  // namespace archex
