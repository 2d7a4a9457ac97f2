#include "tools/scan/scan_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/process/run_folder.h"
#include "tools/scan/clamd_pool.h"
#include "tools/scan/clamd_scanner.h"
#include "tools/scan/daemon_memory.h"
#include "tools/scan/daemon_probe.h"
#include "tools/scan/refusal.h"
#include "tools/scan/resident_engine.h"
#include "tools/tool_base/tool_console.h"
#include "tools/tool_base/tool_env.h"

namespace archex::tools {
namespace {

constexpr const char* kOwnDatabase = "SCANDB";
constexpr const char* kSystemDatabase = "/var/lib/clamav";
// The value of ARCHEX_CLAMAV_DB that leaves the system's database out.
constexpr std::string_view kNoSystemDatabase = "none";
// The setting that names the sockets of the ClamAV daemons to scan through.
constexpr const char* kDaemonSetting = "ARCHEX_CLAMD";

constexpr const char* kTestOnlyNotice =
    "Only the test signatures of Z:\\SCANDB were used: this is not a virus scan.";
constexpr const char* kDaemonTestOnlyNotice =
    "The ClamAV daemon names no signature database version: if it holds only test signatures, "
    "this is not a virus scan.";

std::string z_root(const platform::Drives& drives) {
  return drives.has_drive('Z') ? drives.host_root('Z') : zdrive_folder();
}

// Our database on drive Z:, then the system's: the folder ARCHEX_CLAMAV_DB names, none for
// "none", else /var/lib/clamav when it holds databases.
std::vector<std::string> database_folders(const platform::Drives& drives) {
  std::vector<std::string> folders;
  std::string own = z_root(drives) + "/" + kOwnDatabase;
  if (!ClamavScanner::holds_databases(own)) throw Refusal{"no signature database in Z:\\SCANDB"};
  folders.push_back(own);
  const char* named = std::getenv("ARCHEX_CLAMAV_DB");
  if (named != nullptr && std::string_view(named) == kNoSystemDatabase) return folders;
  if (named != nullptr && *named != '\0') {
    if (!ClamavScanner::holds_databases(named)) {
      throw Refusal{"ARCHEX_CLAMAV_DB: no ClamAV database in " + shown_host(named)};
    }
    folders.push_back(named);
  } else if (ClamavScanner::holds_databases(kSystemDatabase)) {
    folders.push_back(kSystemDatabase);
  }
  return folders;
}

// The ClamAV engine: the one the run keeps loaded when there is one, else loaded in this process
// (and, within a run, handed over at the end to serve the later starts); scanner, signatures and
// databases.
Backend engine_backend(const platform::Drives& drives, const EngineLimits& limits,
                       unsigned threads) {
  EngineConfig config{database_folders(drives), limits};
  auto load = [config] { return std::make_unique<ClamavScanner>(config.folders, config.limits); };
  std::optional<platform::RunLink> run = platform::run_link_from_environment();
  Backend b;
  EngineDescription described;
  if (run) {
    ResidentEngine::Reach reach = ResidentEngine::Reach::kNone;
    std::string why;
    std::unique_ptr<ResidentEngine> resident =
        ResidentEngine::attach(*run, config, load, &reach, &why);
    if (resident) {
      console_line(stdout, std::string(kScanVersion) + ": using the signatures loaded for the run");
      described = resident->description();
      b.scanner = std::move(resident);
    } else if (reach == ResidentEngine::Reach::kRefused) {
      run.reset();  // another engine serves the run: this one is not handed over
    }
  }
  if (!b.scanner) {
    console_line(stdout, std::string(kScanVersion) + ": loading signatures");
    std::fflush(stdout);
    std::unique_ptr<ClamavScanner> engine;
    try {
      engine = load();
    } catch (const EngineFailure& failure) {
      throw Refusal{shown_host(failure.what())};
    }
    described = describe(*engine);
    if (run) {
      b.after_scan = [run = *run, config, mine = engine.get()](Backend& done) {
        if (done.scanner.get() != mine) return;
        done.scanner.release();
        hand_over_engine(run, config, std::unique_ptr<ClamavScanner>(mine));
      };
    }
    b.scanner = std::move(engine);
    b.in_process = true;
  }
  std::fflush(stdout);
  b.lines = {std::string(kScanVersion) + " with the " + described.engine_version + " engine",
             "Signatures: " + std::to_string(described.signatures)};
  std::string own_db = z_root(drives) + "/" + kOwnDatabase;
  for (const LoadedDatabase& db : described.databases) {
    std::string shown = db.folder == own_db ? "Z:\\SCANDB" : shown_host(db.folder);
    b.lines.push_back("Database: " + shown + " (" + shown_host(db.version) + ")");
  }
  b.limits = described.limits;
  b.test_only = described.databases.size() == 1;
  if (b.test_only) b.notices.push_back(kTestOnlyNotice);
  b.workers = threads;  // one engine, scanned from several threads as the daemon does
  return b;
}

// The header lines of what the answers to the probes tell of the settings of a daemon that
// detects the EICAR test file; what its answers cannot vouch for is added to *notices.
std::vector<std::string> daemon_checks(const DaemonTraits& t, std::vector<std::string>* notices) {
  using Alert = DaemonTraits::Alert;
  std::vector<std::string> lines;
  lines.push_back("Daemon check: it detects the EICAR test file (" + shown_host(t.eicar) + ")");
  switch (t.encrypted) {
    case Alert::kOn:
      lines.push_back("Daemon check: it alerts on encrypted archives (AlertEncrypted)");
      break;
    case Alert::kOff:
      notices->push_back(
          "The ClamAV daemon does not alert on encrypted archives (AlertEncrypted is off): SCAN "
          "names the encrypted entries of ZIPs itself; for other archives its answer of OK cannot "
          "vouch that nothing was encrypted.");
      break;
    case Alert::kUnknown:
      notices->push_back(
          "SCAN cannot tell whether the ClamAV daemon alerts on encrypted archives: its answer of "
          "OK cannot vouch that nothing was encrypted.");
      break;
  }
  switch (t.exceeds_max) {
    case Alert::kOn:
      lines.push_back("Daemon check: it alerts when it stops at a limit (AlertExceedsMax)");
      break;
    case Alert::kOff:
      notices->push_back(
          "The ClamAV daemon does not alert when it stops at a limit (AlertExceedsMax is off): its "
          "answer of OK cannot vouch that a file was examined in full.");
      break;
    case Alert::kUnknown:
      notices->push_back(
          "SCAN cannot tell whether the ClamAV daemon alerts when it stops at a limit (it opened " +
          std::to_string(kNestingProbeDepth) +
          " nested archives): its answer of OK cannot vouch that a file was examined in full.");
      break;
  }
  lines.push_back(
      "Daemon check: it examines only the start of a file inside an archive larger than its "
      "MaxFileSize; SCAN scans such files of ZIPs on their own");
  return lines;
}

// The line that names a daemon left out of the run because it does not detect EICAR.
std::string left_out_line(const ClamdAddress& address) {
  return "Daemon left out: the ClamAV daemon at " + shown_host(address.text()) +
         " does not detect the EICAR test file: its answers cannot vouch for anything";
}

// The daemons at the addresses the setting names: scanner and daemons with their versions. Their
// own limits and databases apply; ours do not reach them. Each daemon is given up to its threads
// in sessions, at most threads of them. A daemon that does not detect the EICAR test file is left
// out; when every daemon reached is such a one, the engine in this process scans instead, and
// where that cannot be loaded either, the files go to those daemons but none reads clean.
Backend daemon_backend(const std::string& setting, const platform::Drives& drives,
                       const EngineLimits& limits, unsigned threads) {
  std::string why;
  std::optional<std::vector<ClamdAddress>> addresses = parse_clamd_list(setting, &why);
  if (!addresses) throw Refusal{std::string(kDaemonSetting) + ": " + shown_host(why)};
  std::string named;
  for (const ClamdAddress& a : *addresses)
    named += (named.empty() ? "" : "; ") + shown_host(a.text());
  const bool several = addresses->size() > 1;
  console_line(stdout, std::string(kScanVersion) + ": connecting to the ClamAV daemon" +
                           (several ? "s" : "") + " at " + named);
  std::fflush(stdout);
  Backend b;
  // The daemons' limits are their own; what SCAN decodes itself keeps to the settings, or to
  // the engine's defaults.
  if (limits.max_filesize) b.limits.max_filesize = *limits.max_filesize;
  if (limits.max_scansize) b.limits.max_scansize = *limits.max_scansize;
  if (limits.max_files) b.limits.max_files = *limits.max_files;
  if (limits.max_recursion) b.limits.max_recursion = static_cast<uint32_t>(*limits.max_recursion);
  b.lines = {std::string(kScanVersion) + " with the ClamAV daemon" + (several ? "s" : "") + " at " +
             named};
  // What an earlier SCAN of the run learnt of these daemons spares this one the questions.
  DaemonMemory memory(platform::run_link_from_environment());
  std::optional<DaemonFacts> known = memory.recall(setting);
  auto pool = std::make_unique<ClamdPool>(*addresses, threads, ClamdTimeouts{},
                                          known ? known->daemons : std::vector<DaemonSeen>{});
  bool all_versioned = true;
  for (const ClamdPool::Member& m : pool->members()) {
    std::string unreachable = "SCAN: the ClamAV daemon at " + shown_host(m.address.text()) +
                              " cannot be reached: " + shown_host(m.unreachable);
    if (m.unreachable.empty() && m.version.find('/') == std::string::npos) all_versioned = false;
    if (!several) {
      if (m.unreachable.empty()) {
        b.lines.push_back("Daemon: " + shown_host(m.version));
      } else {
        b.unreachable = unreachable + "; nothing was scanned";
      }
    } else if (m.unreachable.empty()) {
      b.lines.push_back("Daemon: " + shown_host(m.version) + " at " + shown_host(m.address.text()));
    } else {
      b.lines.push_back(unreachable);
    }
  }
  if (pool->capacity() == 0) {
    if (several) b.unreachable = "SCAN: no ClamAV daemon can be reached; nothing was scanned";
    return b;
  }
  // What an earlier start learnt holds while the same daemons answer as before.
  std::vector<DaemonSeen> seen = pool->seen();
  const bool same = known && known->daemons.size() == seen.size() &&
                    std::equal(seen.begin(), seen.end(), known->daemons.begin(),
                               [](const DaemonSeen& a, const DaemonSeen& k) {
                                 return a.address == k.address && a.identity == k.identity;
                               });
  // Each daemon reached must detect the EICAR test file, asked of each one alone.
  std::vector<std::string> eicar;
  if (same) {
    for (const ClamdPool::Member& m : pool->members()) {
      std::string sig;
      for (const DaemonSeen& k : known->daemons) {
        if (m.unreachable.empty() && k.address == m.address.text()) sig = k.eicar;
      }
      eicar.push_back(sig);
    }
  } else {
    eicar = eicar_per_daemon(*pool);
  }
  for (DaemonSeen& d : seen) {
    for (size_t i = 0; i < pool->members().size(); ++i) {
      if (pool->members()[i].address.text() == d.address) d.eicar = eicar[i];
    }
  }
  std::vector<size_t> unvouched;
  bool any_vouches = false;
  for (size_t i = 0; i < pool->members().size(); ++i) {
    if (!pool->members()[i].unreachable.empty()) continue;
    if (eicar[i].empty()) {
      unvouched.push_back(i);
    } else {
      any_vouches = true;
    }
  }
  std::vector<std::string> left_out;
  for (size_t i : unvouched) left_out.push_back(left_out_line(pool->members()[i].address));
  std::string engine_refused;
  if (!any_vouches) {
    try {
      Backend engine = engine_backend(drives, limits, threads);
      engine.lines.insert(engine.lines.end(), left_out.begin(), left_out.end());
      engine.lines.push_back("SCAN examines the files with the engine in this process instead");
      std::function<void(Backend&)> then = std::move(engine.after_scan);
      engine.after_scan = [memory, setting, seen, then](Backend& done) {
        memory.keep(setting, {seen, ProbeAnswers{}});
        if (then) then(done);
      };
      return engine;
    } catch (const Refusal& refusal) {
      engine_refused = refusal.text;
    }
  } else {
    for (size_t i : unvouched) pool->leave_out(i);
    b.lines.insert(b.lines.end(), left_out.begin(), left_out.end());
  }
  b.workers = pool->capacity();
  // A daemon's version reply carries its database's version after a '/' when it has one.
  if (!all_versioned) {
    b.test_only = true;
    b.notices.push_back(kDaemonTestOnlyNotice);
  }
  // The probes go to whichever daemon has room: with several, they tell of one of them.
  auto probed = std::make_unique<ProbedDaemon>(
      std::move(pool), same ? std::optional<ProbeAnswers>(known->probes) : std::nullopt);
  ProbedDaemon* asked = probed.get();
  b.after_scan = [memory, setting, seen, asked](Backend&) {
    memory.keep(setting, {seen, asked->answers()});
  };
  if (probed->traits().eicar.empty()) {
    b.notices.push_back(
        std::string(several ? "No ClamAV daemon reached detects"
                            : "The ClamAV daemon does not "
                              "detect") +
        " the EICAR test file" +
        (engine_refused.empty()
             ? ""
             : ", and the engine in this process cannot be used (" + engine_refused + ")") +
        ": its answers cannot vouch for anything, and no file it answers OK for is reported "
        "clean.");
    b.scanner = std::make_unique<UnvouchedDaemon>(std::move(probed));
  } else {
    std::vector<std::string> checks = daemon_checks(probed->traits(), &b.notices);
    b.lines.insert(b.lines.end(), checks.begin(), checks.end());
    b.scanner = std::move(probed);
  }
  if (limits.max_filesize || limits.max_scansize || limits.max_files || limits.max_recursion) {
    b.lines.push_back("Limits: the daemon's own (ARCHEX_SCAN_MAX_* settings do not reach it)");
  }
  return b;
}

}  // namespace

Backend backend_from_environment(const platform::Drives& drives, const EngineLimits& limits,
                                 unsigned threads) {
  const char* daemon = std::getenv(kDaemonSetting);
  return daemon != nullptr && *daemon != '\0' ? daemon_backend(daemon, drives, limits, threads)
                                              : engine_backend(drives, limits, threads);
}

}  // namespace archex::tools
