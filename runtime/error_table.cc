// The numbers and texts of the run-time errors, as data.
#include <array>
#include <cstdint>
#include <string>

#include "runtime/runtime_error.h"

namespace archex {
namespace {

struct Entry {
  uint16_t number;
  const char* text;
};

constexpr std::array kTable{
    Entry{5, "Illegal function call"},
    Entry{6, "Overflow"},
    Entry{7, "Out of memory"},
    Entry{14, "Out of string space"},
    Entry{16, "String formula too complex"},
    Entry{24, "Device timeout"},
    Entry{25, "Device fault"},
    Entry{27, "Out of paper"},
    Entry{52, "Bad file name or number"},
    Entry{53, "File not found"},
    Entry{54, "Bad file mode"},
    Entry{55, "File already open"},
    Entry{57, "Device I/O error"},
    Entry{61, "Disk full"},
    Entry{62, "Input past end of file"},
    Entry{64, "Bad file name"},
    Entry{67, "Too many files"},
    Entry{68, "Device unavailable"},
    Entry{70, "Permission denied"},
    Entry{71, "Disk not ready"},
    Entry{72, "Disk-media error"},
    Entry{75, "Path/File access error"},
    Entry{76, "Path not found"},
    Entry{kStringSpaceCorrupt, "String space corrupt"},
    Entry{kOutOfStackSpace, "Out of stack space"},
};

}  // namespace

std::string error_text(uint16_t number) {
  for (const Entry& e : kTable) {
    if (e.number == number) return e.text;
  }
  return "Unprintable error";
}

}  // namespace archex
