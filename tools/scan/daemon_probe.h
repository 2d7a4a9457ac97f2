// What can be found out about a ClamAV daemon's settings from its answers alone, and a scanner
// that uses it. The daemon answers OK for a file it stopped examining at a limit unless
// AlertExceedsMax is on, for an encrypted archive unless AlertEncrypted is on, and for a member
// of an archive larger than its MaxFileSize in any case (it examines only the start). Small probe
// files tell which applies: the EICAR test file (does it detect EICAR at all), an encrypted ZIP,
// EICAR nested deeper than its default nesting limit, and a ZIP member holding EICAR after zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/scan/clamd_pool.h"
#include "tools/scan/scanner.h"

namespace archex::tools {

// What the daemon's answers tell of its settings.
struct DaemonTraits {
  enum class Alert { kOn, kOff, kUnknown };
  std::string eicar;  // the signature it names for the EICAR test file; empty when it finds none
  Alert encrypted = Alert::kUnknown;    // AlertEncrypted
  Alert exceeds_max = Alert::kUnknown;  // AlertExceedsMax
};

// Everything the probes found: the alerts, and the member sizes known to be examined whole or
// not (asked as members of such sizes are met).
struct ProbeAnswers {
  DaemonTraits traits;
  uint64_t proven_whole = 0;        // members up to this size are examined whole
  uint64_t known_cut = UINT64_MAX;  // members of this size or more are not
};

// The depth of the nested probe: deeper than clamd's default MaxRecursion of 17.
inline constexpr unsigned kNestingProbeDepth = 40;

// A daemon's scanner, with its settings asked at the start. Safe to call from several threads
// when the daemon's scanner is.
class ProbedDaemon : public Scanner {
 public:
  // Probes the daemon, or takes what an earlier probe of the same daemon found.
  explicit ProbedDaemon(std::unique_ptr<Scanner> daemon,
                        const std::optional<ProbeAnswers>& known = std::nullopt);

  const DaemonTraits& traits() const { return traits_; }
  // What is known now, member sizes asked so far included.
  ProbeAnswers answers();

  ScanResult scan(int fd, const std::string& name) override { return daemon_->scan(fd, name); }

  // Whether a member of this size is examined whole is asked once per size class (a ZIP with
  // EICAR at the end of such a member) and remembered. A daemon that does not detect EICAR proves
  // nothing, and every member counts as examined whole: the report says its answers cannot vouch
  // for anything.
  bool reads_members_whole(uint64_t size) override;

 private:
  std::unique_ptr<Scanner> daemon_;
  DaemonTraits traits_;
  std::mutex mu_;
  uint64_t proven_whole_ = 0;        // members up to this size are examined whole
  uint64_t known_cut_ = UINT64_MAX;  // members of this size or more are not
};

// Scans bytes held in memory as a file.
ScanResult scan_bytes(Scanner& scanner, const std::string& data, const std::string& name);

// The signature a scanner names for the EICAR test file; empty when it finds none. A daemon that
// does not detect it vouches for nothing: its answer of OK may mean it examined nothing at all.
std::string eicar_signature(Scanner& scanner);

// The EICAR signature of each daemon of the pool, asked of each one alone (empty for one that
// finds none or cannot be reached), in the order of pool.members().
std::vector<std::string> eicar_per_daemon(ClamdPool& pool);

// The detail a file is given that a daemon which vouches for nothing answered OK for.
inline constexpr const char* kUnvouchedDetail =
    "the ClamAV daemon answered OK, but it does not detect the EICAR test file";

// A daemon whose answers vouch for nothing, used where no other scanner is left: what it finds
// is told, and every file it answers OK for is not fully scanned, never clean.
class UnvouchedDaemon : public Scanner {
 public:
  explicit UnvouchedDaemon(std::unique_ptr<Scanner> daemon) : daemon_(std::move(daemon)) {}

  ScanResult scan(int fd, const std::string& name) override;
  bool reads_members_whole(uint64_t size) override { return daemon_->reads_members_whole(size); }

 private:
  std::unique_ptr<Scanner> daemon_;
};

}  // namespace archex::tools
