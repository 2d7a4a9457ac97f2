#include "runtime/runtime_error.h"

#include <cstdint>

// The linker's mark for the start of the program image (GNU ld and lld both provide it).
extern "C" char __executable_start;

namespace archex {

const char* RuntimeError::what() const noexcept {
  return "RuntimeError";
}

CodeAddress code_address_of(const void* place) {
  auto offset =
      reinterpret_cast<uintptr_t>(place) - reinterpret_cast<uintptr_t>(&__executable_start);
  auto v = static_cast<uint32_t>(offset);
  return CodeAddress{static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
}

__attribute__((noinline)) void raise_error(uint16_t number) {
  throw RuntimeError(number, code_address_of(__builtin_return_address(0)));
}

}  // namespace archex
