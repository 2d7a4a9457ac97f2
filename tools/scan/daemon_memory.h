// What SCAN learnt of the ClamAV daemons at one start, kept for the later starts of the same run
// (platform/process/run_folder.h) so that only the first pays for the probes: each daemon's
// identity and threads, and the answers to the probes (daemon_probe.h). A daemon whose identity has
// changed since (restarted: another process behind the socket, or another version or database) is
// probed again. Outside a run nothing is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/run_folder.h"
#include "tools/scan/clamd_pool.h"
#include "tools/scan/daemon_probe.h"

namespace archex::tools {

// Everything learnt of the daemons one setting names.
struct DaemonFacts {
  std::vector<DaemonSeen> daemons;  // the reachable ones, in the setting's order
  ProbeAnswers probes;
};

// The facts as the run's folder keeps them, one "key<TAB>value" a line, and back; nothing for a
// text that is not such a record.
std::string facts_text(const DaemonFacts& facts);
std::optional<DaemonFacts> facts_from_text(const std::string& text);

class DaemonMemory {
 public:
  // Keeps facts in the run's folder; without a run, recalls nothing and keeps nothing.
  explicit DaemonMemory(std::optional<platform::RunLink> run);

  // What an earlier start learnt of the daemons the setting names (the setting's own text).
  std::optional<DaemonFacts> recall(const std::string& setting) const;
  // Keeps the facts for the later starts; a failure to keep them only costs those starts time.
  void keep(const std::string& setting, const DaemonFacts& facts) const;

 private:
  std::string file_for(const std::string& setting) const;

  std::optional<platform::RunLink> run_;
};

}  // namespace archex::tools
