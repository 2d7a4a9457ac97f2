// RuntimeError: the one failure of the system. Every service operation either completes or throws
// one; nothing returns a failure value. An error carries its number, the line number of the step
// that called the failing operation (filled in by the step engine) and a code address.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>

namespace archex {

// The run-time errors: name, number and text, once. The ErrorNumber enum and the text table
// (error_table.cc) are both made from this list.
#define ARCHEX_RUNTIME_ERRORS(X)                                \
  X(kIllegalFunctionCall, 5, "Illegal function call")           \
  X(kOverflow, 6, "Overflow")                                   \
  X(kOutOfMemory, 7, "Out of memory")                           \
  X(kOutOfStringSpace, 14, "Out of string space")               \
  X(kStringFormulaTooComplex, 16, "String formula too complex") \
  X(kDeviceTimeout, 24, "Device timeout")                       \
  X(kDeviceFault, 25, "Device fault")                           \
  X(kOutOfPaper, 27, "Out of paper")                            \
  X(kBadFileNameOrNumber, 52, "Bad file name or number")        \
  X(kFileNotFound, 53, "File not found")                        \
  X(kBadFileMode, 54, "Bad file mode")                          \
  X(kFileAlreadyOpen, 55, "File already open")                  \
  X(kDeviceIoError, 57, "Device I/O error")                     \
  X(kDiskFull, 61, "Disk full")                                 \
  X(kInputPastEnd, 62, "Input past end of file")                \
  X(kBadFileName, 64, "Bad file name")                          \
  X(kTooManyFiles, 67, "Too many files")                        \
  X(kDeviceUnavailable, 68, "Device unavailable")               \
  X(kPermissionDenied, 70, "Permission denied")                 \
  X(kDiskNotReady, 71, "Disk not ready")                        \
  X(kDiskMediaError, 72, "Disk-media error")                    \
  X(kPathFileAccessError, 75, "Path/File access error")         \
  X(kPathNotFound, 76, "Path not found")                        \
  /* Internal failures: 256 and above, never trapped. */        \
  X(kStringSpaceCorrupt, 256, "String space corrupt")           \
  X(kOutOfStackSpace, 257, "Out of stack space")

enum ErrorNumber : uint16_t {
#define ARCHEX_ERROR_ENUM(name, number, text) name = (number),
  ARCHEX_RUNTIME_ERRORS(ARCHEX_ERROR_ENUM)
#undef ARCHEX_ERROR_ENUM
};

struct CodeAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

class RuntimeError : public std::exception {
 public:
  RuntimeError(uint16_t number, CodeAddress address) : number_(number), address_(address) {}

  uint16_t number() const { return number_; }
  // Ordinary errors (1 to 255) are the only ones the error trap takes.
  bool ordinary() const { return number_ >= 1 && number_ <= 255; }
  std::optional<uint16_t> line() const { return line_; }
  void set_line(std::optional<uint16_t> line) { line_ = line; }
  CodeAddress address() const { return address_; }
  const char* what() const noexcept override;

 private:
  uint16_t number_;
  CodeAddress address_;
  std::optional<uint16_t> line_;
};

// Throws RuntimeError n with the address of the call. Every service raises through this.
[[noreturn]] void raise_error(uint16_t number);

// The code address of a place in the program: its offset from the program's load base, split
// into two 16-bit halves, so the same call gives the same address on every run.
CodeAddress code_address_of(const void* place);

// The text of an error number: the table's text, the internal failure's own text, or
// "Unprintable error" for a number without an entry.
std::string error_text(uint16_t number);

// One row of the error list.
struct ErrorEntry {
  uint16_t number;
  const char* text;
};

// Every row of the error list, in its order.
std::span<const ErrorEntry> error_entries();

}  // namespace archex
