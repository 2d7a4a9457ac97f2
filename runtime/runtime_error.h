// RuntimeError: the one failure of the system. Every service operation either completes or throws
// one; nothing returns a failure value. An error carries its number, the line number of the step
// that called the failing operation (filled in by the step engine) and a code address.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace archex {

// Numbers of 256 and above are internal and start-up failures; they are never trapped.
enum ErrorNumber : uint16_t {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kStringFormulaTooComplex = 16,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  // Internal failures.
  kStringSpaceCorrupt = 256,
  kOutOfStackSpace = 257,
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

}  // namespace archex
