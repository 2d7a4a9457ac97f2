// The ClamAV engine behind the Scanner interface, loaded once per run from the signature database
// on drive Z: and the system's ClamAV database. Archives are examined inside; a file the engine
// cannot examine in full (a size, count or nesting limit, an encrypted archive) is never clean.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host_fd.h"
#include "tools/scan/clean_cache.h"
#include "tools/scan/nested_zip.h"
#include "tools/scan/scanner.h"

struct cl_engine;

namespace archex::tools {

// The engine could not be made ready; what() says why.
class EngineFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The engine's limits; unset ones keep the engine's defaults.
struct EngineLimits {
  std::optional<uint64_t> max_filesize;   // ARCHEX_SCAN_MAX_FILESIZE
  std::optional<uint64_t> max_scansize;   // ARCHEX_SCAN_MAX_SCANSIZE
  std::optional<uint64_t> max_files;      // ARCHEX_SCAN_MAX_FILES
  std::optional<uint64_t> max_recursion;  // ARCHEX_SCAN_MAX_RECURSION
};

// The limits from the settings; a setting that is not a positive number is named in *bad.
EngineLimits engine_limits_from_environment(std::string* bad);

// One database folder loaded into the engine, as the report names it.
struct LoadedDatabase {
  std::string folder;
  std::string version;  // "ARCHEX test signatures 1", "daily 27500, main 62", ...
};

class ClamavScanner : public Scanner {
 public:
  // Loads every folder (each must hold database files) and compiles the engine; throws
  // EngineFailure.
  ClamavScanner(const std::vector<std::string>& folders, const EngineLimits& limits);
  ~ClamavScanner() override;
  ClamavScanner(const ClamavScanner&) = delete;
  ClamavScanner& operator=(const ClamavScanner&) = delete;

  // Every file the engine takes out of a container goes through SCAN's look inside: the one on
  // this thread, or one of this scan's own.
  ScanResult scan(int fd, const std::string& name) override;
  bool looks_inside_containers() const override { return true; }

  // The signatures loaded from all folders, and each folder with its version.
  unsigned signatures() const { return signatures_; }
  const std::vector<LoadedDatabase>& databases() const { return databases_; }
  // The engine's limits in effect, for what SCAN decodes itself.
  const NestedLimits& limits() const { return limits_; }
  // The folder the engine makes its temporary files in (one of its own, on a memory file system
  // where the user has one with room enough); empty when it keeps the library's default.
  const std::string& temporary_folder() const { return temporary_folder_; }
  // Removes that folder with whatever is in it (the engine is no longer used).
  void remove_temporary_folder();
  // Leaves that folder to another process that shares the engine: this one no longer removes it.
  void leave_temporary_folder();
  // The descriptor that holds the folder's lock; a process the engine is handed to keeps it.
  int temporary_folder_lock() const { return temporary_lock_.get(); }
  // "ClamAV 1.4.6".
  static std::string engine_version();
  // Whether a folder holds files the engine loads as databases.
  static bool holds_databases(const std::string& folder);

 private:
  cl_engine* engine_ = nullptr;
  uint64_t max_filesize_ = 0;  // the engine's file size limit in effect; 0 when unknown
  NestedLimits limits_;
  unsigned signatures_ = 0;
  std::vector<LoadedDatabase> databases_;
  std::string temporary_folder_;
  CleanCache clean_;                   // contents found clean in full, for this engine's life
  platform::UniqueFd temporary_lock_;  // a shared lock on that folder: it is in use
};

// What a detection by the engine means: limits and encryption are reported by the engine as
// heuristic detections and are made not-fully-scanned here.
ScanResult classify_detection(const std::string& signature);

}  // namespace archex::tools
