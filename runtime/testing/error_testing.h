// For tests: the RuntimeError number a call raises.
#pragma once

#include "runtime/runtime_error.h"

namespace archex {

// The number f raises, or 0 when it completes.
template <typename F>
int raised(F&& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace archex
