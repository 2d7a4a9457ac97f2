// The engine a run keeps loaded: the first SCAN of a run (platform/process/run_folder.h) loads the
// ClamAV engine as ever, examines its files with it, and at its end hands the loaded engine to a
// process of its own that serves the later SCAN starts of the run, so the database is loaded once
// per run and not once per archive. That process lives until the run ends (it watches the
// lifeline), listens on a socket in the run's private folder, answers only processes of the same
// user, and examines descriptors its clients pass it with the very scan of the in-process engine
// (ClamavScanner::scan); it never opens a path. Each new SCAN start checks the databases: when
// they have changed, they are loaded anew before the start is served. A client that loses the
// engine loads its own and goes on; nothing reads clean that was not examined.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_fd.h"
#include "platform/process/run_folder.h"
#include "tools/scan/clamav_scanner.h"
#include "tools/scan/nested_zip.h"
#include "tools/scan/scanner.h"

namespace archex::tools {

bool operator==(const LoadedDatabase& a, const LoadedDatabase& b);
bool operator==(const NestedLimits& a, const NestedLimits& b);

// What the report says of an engine: the library's version, its signatures and databases, and
// the limits of what SCAN decodes itself.
struct EngineDescription {
  std::string engine_version;  // "ClamAV 1.4.6"
  unsigned signatures = 0;
  std::vector<LoadedDatabase> databases;
  NestedLimits limits;
};
bool operator==(const EngineDescription& a, const EngineDescription& b);

EngineDescription describe(const ClamavScanner& engine);

// What an engine is loaded from: the database folders and the limit settings.
struct EngineConfig {
  std::vector<std::string> folders;
  EngineLimits limits;
  // One canonical text, the same for the same settings.
  std::string text() const;
};

// The engine the run keeps loaded, as a scanner of this process; safe to call from several
// threads at once (one connection each).
class ResidentEngine : public Scanner {
 public:
  enum class Reach {
    kServed,   // the run's engine answers for these settings
    kNone,     // the run has no engine yet: this start's own may be handed over
    kRefused,  // it answered, but cannot serve these settings now (why says what)
  };
  // Asks the run's engine for these settings. load_own makes this process's own engine, for
  // when the run's is lost during the start.
  static std::unique_ptr<ResidentEngine> attach(
      const platform::RunLink& run, const EngineConfig& config,
      std::function<std::unique_ptr<ClamavScanner>()> load_own, Reach* reach, std::string* why);
  ~ResidentEngine() override;

  const EngineDescription& description() const { return description_; }

  ScanResult scan(int fd, const std::string& name) override;
  // The run's engine scans as the one in the process does, looking into what it takes out.
  bool looks_inside_containers() const override { return true; }

 private:
  ResidentEngine() = default;
  // A connection that has been given this start's engine; none when none can be had.
  platform::UniqueFd connection();
  // The file scanned by this process's own engine, the run's being lost.
  ScanResult scan_own(int fd, const std::string& name, const std::string& lost);

  std::string socket_path_;
  std::string config_text_;
  std::string generation_;
  EngineDescription description_;
  std::function<std::unique_ptr<ClamavScanner>()> load_own_;

  std::mutex mu_;
  std::vector<platform::UniqueFd> idle_;
  bool lost_ = false;
  std::once_flag own_once_;
  std::unique_ptr<ClamavScanner> own_;
  std::string own_refused_;  // why this process's own engine cannot be used
};

// Hands the engine to a process that serves the rest of the run, unless another already does.
// Called at the end of a SCAN whose workers have all ended, as the process is about to end: its
// own copy of the engine is never freed.
void hand_over_engine(const platform::RunLink& run, const EngineConfig& config,
                      std::unique_ptr<ClamavScanner> engine);

}  // namespace archex::tools
