// The one thing SCAN asks of a virus engine: examine one open file and say what it found. The
// ClamAV library (clamav_scanner.h) or a clamd daemon connection (clamd_scanner.h) stands behind
// it.
#pragma once

#include <cstdint>
#include <string>

namespace archex::tools {

struct ScanResult {
  enum class Kind {
    kClean,            // examined in full, nothing found
    kInfected,         // detail: the signature name
    kNotFullyScanned,  // a limit was hit or a part was encrypted; detail: why
    kError,            // damaged or unreadable; detail: why
  };
  Kind kind = Kind::kClean;
  std::string detail;
};

class Scanner {
 public:
  virtual ~Scanner() = default;
  // Examines the file open for reading on fd (the caller keeps and closes it); name is how the
  // engine may refer to it.
  virtual ScanResult scan(int fd, const std::string& name) = 0;
  // Whether a file of this size inside an archive is examined whole when the archive is; a
  // member the engine would examine only in part is then decoded and scanned on its own.
  virtual bool reads_members_whole(uint64_t /*size*/) { return true; }
  // Whether the scanner hands every file it takes out of a container, at any depth, to SCAN's
  // look inside (look_inside.h), as the engine in this process does from its callbacks. When it
  // does not (a daemon), SCAN opens the containers around ZIPs and compressed files itself.
  virtual bool looks_inside_containers() const { return false; }
};

}  // namespace archex::tools
