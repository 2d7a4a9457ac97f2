/*
 * Learns how a ClamAV daemon behaves by scanning small files made in memory and reading its
 * verdicts. scan_bytes() carries the probes to whichever scanner is given. ProbedDaemon asks about
 * EICAR and the alerts when it is constructed, unless earlier answers are handed in, and about
 * member sizes later, as they come up. The size bounds are shared between threads under mu_, while
 * the traits stay fixed after construction.
 */
#include "tools/scan/daemon_probe.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_fd.h"
#include "tools/scan/probe_files.h"
#include "tools/tool_base/tool_env.h"

namespace archex::tools {

namespace {

// The smallest size class a member probe asks about, and the largest.
constexpr uint64_t kSmallestMemberProbe = 64 * 1024;
constexpr uint64_t kLargestMemberProbe = 1ull << 31;

// Looks anywhere in the detail, so the start of a signature is enough: "Heuristics.Encrypted" also
// fits "Heuristics.Encrypted.Zip".
bool names(const ScanResult& r, const char* signature_start) {
  return r.detail.find(signature_start) != std::string::npos;
}

// One daemon of a pool as a scanner of its own.
class PoolMember : public Scanner {
 public:
  PoolMember(ClamdPool& pool, size_t member) : pool_(pool), member_(member) {}
  ScanResult scan(int fd, const std::string& name) override {
    return pool_.scan_on(member_, fd, name);
  }

 private:
  ClamdPool& pool_;
  size_t member_;
};

}  // namespace

ScanResult scan_bytes(Scanner& scanner, const std::string& data, const std::string& name) {
  platform::UniqueFd fd(memfd_create("scan-probe", MFD_CLOEXEC));
  if (!fd) return {ScanResult::Kind::kError, host_error_text(errno)};
  if (int err = platform::try_write_all(fd.get(), data); err != 0)
    return {ScanResult::Kind::kError, host_error_text(err)};
  // Writing left the file offset at the end; a scanner that reads from the current offset would
  // otherwise see an empty file.
  lseek(fd.get(), 0, SEEK_SET);
  return scanner.scan(fd.get(), name);
}

std::string eicar_signature(Scanner& scanner) {
  ScanResult r = scan_bytes(scanner, eicar_test_file(), "probe");
  return r.kind == ScanResult::Kind::kInfected ? r.detail : "";
}

std::vector<std::string> eicar_per_daemon(ClamdPool& pool) {
  std::vector<std::string> out;
  for (size_t i = 0; i < pool.members().size(); ++i) {
    PoolMember member(pool, i);
    // An unreachable daemon still gets an entry, so that index i here and in pool.members() means
    // the same daemon.
    out.push_back(pool.members()[i].unreachable.empty() ? eicar_signature(member) : "");
  }
  return out;
}

ScanResult UnvouchedDaemon::scan(int fd, const std::string& name) {
  ScanResult r = daemon_->scan(fd, name);
  if (r.kind == ScanResult::Kind::kClean)
    r = {ScanResult::Kind::kNotFullyScanned, kUnvouchedDetail};
  return r;
}

ProbedDaemon::ProbedDaemon(std::unique_ptr<Scanner> daemon,
                           const std::optional<ProbeAnswers>& known)
    : daemon_(std::move(daemon)) {
  using Alert = DaemonTraits::Alert;
  if (known) {
    traits_ = known->traits;
    proven_whole_ = known->proven_whole;
    known_cut_ = known->known_cut;
    return;
  }
  const std::string eicar = eicar_test_file();
  // Must come before the nesting probe, which hides EICAR in the archives and proves nothing if
  // the daemon does not detect it.
  traits_.eicar = eicar_signature(*daemon_);

  ScanResult enc = scan_bytes(*daemon_, stored_zip("PROBE.TXT", "probe", true), "probe");
  if (names(enc, "Heuristics.Encrypted")) {
    traits_.encrypted = Alert::kOn;
  } else if (enc.kind == ScanResult::Kind::kClean) {
    traits_.encrypted = Alert::kOff;
  }

  // EICAR below more archives than the daemon opens: an alert, or OK when it stops in silence;
  // EICAR found means its limit lies deeper, and tells nothing.
  if (!traits_.eicar.empty()) {
    ScanResult deep = scan_bytes(*daemon_, nested_zips(eicar, kNestingProbeDepth), "probe");
    if (names(deep, "Heuristics.Limits.Exceeded")) {
      traits_.exceeds_max = Alert::kOn;
    } else if (deep.kind == ScanResult::Kind::kClean) {
      traits_.exceeds_max = Alert::kOff;
    }
  }
}

ProbeAnswers ProbedDaemon::answers() {
  std::lock_guard<std::mutex> lock(mu_);
  return {traits_, proven_whole_, known_cut_};
}

// Rounds the size up to a power of two from 64 KiB and asks about that. A size of 100000 is asked
// as 131072: if EICAR is found, proven_whole_ becomes 131072, otherwise known_cut_ does. After a
// cut at 131072, a size of 70000 rounds to the same class and is answered false without another
// probe. Sizes above 2 GiB are answered false unasked.
bool ProbedDaemon::reads_members_whole(uint64_t size) {
  if (traits_.eicar.empty()) return true;
  // Held during the probe as well, so that threads asking about the same class wait for one answer
  // instead of each sending a probe.
  std::lock_guard<std::mutex> lock(mu_);
  if (size <= proven_whole_) return true;
  if (size >= known_cut_) return false;
  uint64_t probe_size = kSmallestMemberProbe;
  while (probe_size < size) probe_size *= 2;
  if (probe_size > kLargestMemberProbe || probe_size >= known_cut_) return false;
  ScanResult r = scan_bytes(*daemon_, zip_with_eicar_at_end(probe_size), "probe");
  // EICAR sits at the member's end, so finding it shows that the daemon read that far.
  if (r.kind == ScanResult::Kind::kInfected) {
    proven_whole_ = probe_size;
    return true;
  }
  // The cut lies below the probe's size; a member between the two is decoded on its own too.
  known_cut_ = probe_size;
  return false;
}

}  // namespace archex::tools
