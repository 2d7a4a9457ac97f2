// SCAN.EXE: examines files with the ClamAV engine, in the process or through the ClamAV daemon
// that ARCHEX_CLAMD names, and writes the report it is asked for. In every folder it examines it
// reads PKUNZIP's unpacking record and names what was not unpacked whole; ZIPs among the files are
// looked into for what the engine cannot decode; with ARCHEX_RESULT_FILE set it appends its
// findings for scripts (result_objects.h).
// Exit code: 0 every file clean, 1 an infected file found, 2 anything that was not examined in full
// or could not be done.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/conditions.h"
#include "platform/drives/drives.h"
#include "platform/process/run_folder.h"
#include "platform/result_file.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_env.h"
#include "tools/common/tool_usage.h"
#include "tools/scan/archive_pieces.h"
#include "tools/scan/clamav_scanner.h"
#include "tools/scan/clamd_pool.h"
#include "tools/scan/clamd_scanner.h"
#include "tools/scan/daemon_memory.h"
#include "tools/scan/daemon_probe.h"
#include "tools/scan/last_words.h"
#include "tools/scan/look_inside.h"
#include "tools/scan/resident_engine.h"
#include "tools/scan/result_objects.h"
#include "tools/scan/scan_pool.h"
#include "tools/scan/scan_processes.h"
#include "tools/scan/scan_report.h"
#include "tools/scan/scan_switches.h"
#include "tools/scan/scan_targets.h"
#include "tools/scan/unzip_findings.h"

namespace archex::tools {
namespace {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitError = 2;
constexpr const char* kVersion = "ARCHEX SCAN 1.0";
constexpr const char* kOwnDatabase = "SCANDB";
constexpr const char* kSystemDatabase = "/var/lib/clamav";
// The value of ARCHEX_CLAMAV_DB that leaves the system's database out.
constexpr std::string_view kNoSystemDatabase = "none";
// The setting that names the sockets of the ClamAV daemons to scan through.
constexpr const char* kDaemonSetting = "ARCHEX_CLAMD";

// A failure that ends the run before any file is examined, its text as shown text.
// report_unusable: the fault is the report itself, so the refusal goes to the console only.
struct Refusal {
  std::string text;
  bool report_unusable = false;
};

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

// Where the report goes (its DOS path as DOS text).
struct ReportPlace {
  std::string dos_text;
  platform::HostLocation where;
};

// What stands at a host path when it is not a regular file, for the lines that name it.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a link";
  return "not a regular file";
}

ReportPlace locate_report(const platform::Drives& drives, const std::string& name) {
  ReportPlace place{name, {}};
  auto refuse = [&](const std::string& why) {
    throw Refusal{"cannot write the report " + shown_dos(place.dos_text) + ": " + why, true};
  };
  try {
    platform::DosPath path = drives.absolute(name);
    place.dos_text = path.text();
    place.where = drives.locate(path);
  } catch (const platform::DosFailure& failure) {
    refuse(failure.what());
  }
  if (place.where.is_dir) refuse("access denied");
  // Something that is not a file at the report's name is never opened: a FIFO would hold the run
  // for ever, a device would take the report.
  struct stat st;
  if (place.where.exists && lstat(place.where.host_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    refuse(kind_of(st.st_mode) + " stands at its name, not a file");
  return place;
}

// The report file, created or replaced; never through a link, never anything but a regular file.
std::FILE* create_report(const ReportPlace& place) {
  auto refuse = [&](const std::string& why) {
    throw Refusal{"cannot write the report " + shown_dos(place.dos_text) + ": " + why, true};
  };
  int fd = open(place.where.host_path.c_str(),
                O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) refuse(host_error_text(errno));
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    refuse(kind_of(st.st_mode) + " stands at its name, not a file");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ftruncate(fd, 0) == 0 ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    int err = errno;
    close(fd);
    refuse(host_error_text(err));
  }
  // Each line reaches the file as it is told, so that a process ended by a fault keeps them.
  setvbuf(file, nullptr, _IOLBF, 0);
  return file;
}

std::string now_text() {
  char buf[64];
  std::time_t t = std::time(nullptr);
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

// What the report, the console and the result file are told when the process ends by a fault.
constexpr const char* kEndedByAFault =
    "the scan ended abnormally (the engine aborted or crashed, as it may when memory runs out): "
    "the files after the last one named above were not scanned";

// What a file is told that could not be examined in full for want of memory.
constexpr const char* kNoMemory = "not enough memory to examine it in full";

// Memory set aside at the start and given back when an allocation fails, so that the report can
// still say what happened. An allocation fails for want of address space (a limit on it) or of
// commit charge (strict overcommit), and a private writable mapping takes both at once, touched or
// not: its pages are never touched, which at every start would cost more than a small folder's
// whole scan.
class MemoryReserve {
 public:
  static constexpr size_t kSize = 1 << 20;
  MemoryReserve() {
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) block_ = p;
  }
  ~MemoryReserve() { release(); }
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;
  void release() {
    if (block_ != nullptr) munmap(block_, kSize);
    block_ = nullptr;
  }

 private:
  void* block_ = nullptr;
};

// The engine that examines the files, with the lines that name it in the report.
struct Backend {
  std::unique_ptr<Scanner> scanner;  // null when no daemon can be reached; safe to call from
                                     // several threads at once
  std::vector<std::string> lines;
  std::string unreachable;  // why no daemon can be reached: the line that says so
  unsigned workers = 1;     // files examined at once
  bool test_only = false;   // only the shipped test signatures (as far as can be told)
  // What the results cannot vouch for: said in the header and again after the summary.
  std::vector<std::string> notices;
  NestedLimits limits;  // the bounds of what SCAN decodes itself inside ZIPs
  // Run once the files are examined and every worker has ended: what is left for the later SCAN
  // starts of the run.
  std::function<void(Backend&)> after_scan;
  // The engine is this process's own: several workers are processes forked from it.
  bool in_process = false;
};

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
      console_line(stdout, std::string(kVersion) + ": using the signatures loaded for the run");
      described = resident->description();
      b.scanner = std::move(resident);
    } else if (reach == ResidentEngine::Reach::kRefused) {
      run.reset();  // another engine serves the run: this one is not handed over
    }
  }
  if (!b.scanner) {
    console_line(stdout, std::string(kVersion) + ": loading signatures");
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
  b.lines = {std::string(kVersion) + " with the " + described.engine_version + " engine",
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
  console_line(stdout, std::string(kVersion) + ": connecting to the ClamAV daemon" +
                           (several ? "s" : "") + " at " + named);
  std::fflush(stdout);
  Backend b;
  // The daemons' limits are their own; what SCAN decodes itself keeps to the settings, or to
  // the engine's defaults.
  if (limits.max_filesize) b.limits.max_filesize = *limits.max_filesize;
  if (limits.max_scansize) b.limits.max_scansize = *limits.max_scansize;
  if (limits.max_files) b.limits.max_files = *limits.max_files;
  if (limits.max_recursion) b.limits.max_recursion = static_cast<uint32_t>(*limits.max_recursion);
  b.lines = {std::string(kVersion) + " with the ClamAV daemon" + (several ? "s" : "") + " at " +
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

// The lines that open the report: the backend's, what its results cannot vouch for, command and
// time. The tail is DOS text.
std::vector<std::string> header_lines(const Backend& backend, const std::string& tail) {
  std::vector<std::string> lines = backend.lines;
  lines.insert(lines.end(), backend.notices.begin(), backend.notices.end());
  lines.push_back("Command: SCAN " + shown_dos(tail));
  lines.push_back("Started: " + now_text());
  return lines;
}

// Examines a piece of an archive's own bytes as a file of its own.
ScanResult examine_piece(Scanner& scanner, const NestedLimits& limits, const ScanItem& item) {
  try {
    PieceFile piece = open_piece(item);
    if (piece.fd < 0) return {ScanResult::Kind::kNotFullyScanned, "not scanned: " + piece.missing};
    // Looked into as a file is, for what the engine does not examine inside it.
    ScanResult result = LookInside(scanner, limits).examine(piece.fd, item.dos_path);
    close(piece.fd);
    return result;
  } catch (const platform::DosFailure& failure) {
    return {ScanResult::Kind::kNotFullyScanned, std::string("not scanned: ") + failure.what()};
  }
}

// Examines one file. Only a regular file is opened: a link is not followed, and a FIFO, a device
// or a socket is passed over and named, never read (a FIFO would hold the run for ever).
ScanResult examine(Scanner& scanner, const NestedLimits& limits, const ScanItem& item) {
  if (item.piece) return examine_piece(scanner, limits, item);
  auto passed_over = [](mode_t mode) {
    return ScanResult{ScanResult::Kind::kError,
                      kind_of(mode) + ", not a regular file: passed over"};
  };
  struct stat st;
  if (lstat(item.host_path.c_str(), &st) != 0)
    return {ScanResult::Kind::kError, host_error_text(errno)};
  if (S_ISLNK(st.st_mode)) return {ScanResult::Kind::kNotFullyScanned, "link, not followed"};
  if (!S_ISREG(st.st_mode)) return passed_over(st.st_mode);
  // Non-blocking, in case a FIFO took the file's place since the look above.
  int fd = open(item.host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return {ScanResult::Kind::kNotFullyScanned, "link, not followed"};
    return {ScanResult::Kind::kError, host_error_text(errno)};
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return passed_over(st.st_mode);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ScanResult result;
  try {
    // Looked into as well, for what the engine does not examine inside it.
    result = LookInside(scanner, limits).examine(fd, item.dos_path);
  } catch (const platform::DosFailure& failure) {
    result = {ScanResult::Kind::kError, failure.what()};
  } catch (const std::bad_alloc&) {
    // Under a memory limit one file may not fit where the others do: it alone is not vouched for.
    result = {ScanResult::Kind::kNotFullyScanned, kNoMemory};
  }
  close(fd);
  return result;
}

// A folder's unpacking record: the runs it tells, and the record itself when it cannot be read.
struct FolderRecord {
  std::vector<UnzipRun> runs;
  std::vector<Finding> faults;
};

FolderRecord read_folder_record(const std::string& dos_dir, const std::string& host_dir) {
  FolderRecord record;
  int dir_fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  try {
    if (dir_fd < 0) platform::throw_errno();
    record.runs = read_unzip_record(dir_fd);
  } catch (const platform::DosFailure& failure) {
    record.faults.push_back(
        {dos_dir,
         {ScanResult::Kind::kNotFullyScanned,
          std::string("the unpacking record cannot be read (") + failure.what() + ")"}});
  }
  if (dir_fd >= 0) close(dir_fd);
  return record;
}

// The findings of a folder's unpacking record: every part of an archive PKUNZIP could not hand
// over whole, and the record itself when it cannot be read.
void tell_folder_record(const std::string& dos_dir, const std::string& host_dir, bool every_file,
                        FolderRecord record, ScanReport& report, ResultObjects& results,
                        UnpackedFiles& unpacked) {
  for (const Finding& f : record.faults) report.named({shown_dos(f.subject), f.result, f.note});
  for (const UnzipRun& run : record.runs) {
    for (const Finding& f : findings_of_run(run, dos_dir)) report.named(f);
  }
  unpacked.enter(dos_dir, host_dir, record.runs, every_file);
  results.folder(dos_dir, host_dir, std::move(record.runs), std::move(record.faults));
}

// The files the folder's record names that the scan did not come to, told as the folder is left.
void leave_folder(ScanReport& report, ResultObjects& results, UnpackedFiles& unpacked) {
  for (const auto& [item, result] : unpacked.not_scanned()) {
    report.named({shown_path(item), {result.kind, shown_host(result.detail)}});
    results.not_scanned(item, result);
  }
}

// The reason in a line "SCAN: why; nothing was scanned".
std::string refusal_reason(std::string line) {
  const std::string head = "SCAN: ", tail = "; nothing was scanned";
  if (line.rfind(head, 0) == 0) line.erase(0, head.size());
  if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
    line.resize(line.size() - tail.size());
  return line;
}

// Appends the result file's objects; a failure to write it is said and makes the run fail.
bool write_results(const std::vector<std::string>& objects) {
  try {
    for (const std::string& o : objects) platform::append_result_line(o);
  } catch (const platform::DosFailure& failure) {
    console_line(stdout, "SCAN: cannot write the result file " +
                             shown_host(std::getenv("ARCHEX_RESULT_FILE")) + ": " + failure.what());
    return false;
  }
  return true;
}

// A run that cannot start: said on the console and, where the report can be written, in a report
// that says nothing was scanned and why (never a summary, which would read clean).
int refuse(const ScanRequest& req, const std::string& tail, const Refusal& refusal) {
  std::string line = "SCAN: " + refusal.text + "; nothing was scanned";
  std::FILE* report_file = nullptr;
  std::string report_fault;
  if (!req.report.empty() && !refusal.report_unusable) {
    try {
      report_file = create_report(locate_report(drives_from_environment(), req.report));
    } catch (const Refusal& r) {
      report_fault = "SCAN: " + r.text;
    } catch (const platform::DosFailure& failure) {
      report_fault = std::string("SCAN: cannot write the report: ") + failure.what();
    }
  }
  ScanReport report(stdout, isatty(STDOUT_FILENO) != 0, report_file, false);
  report.header({kVersion, "Command: SCAN " + shown_dos(tail), "Started: " + now_text(), line});
  if (!report_fault.empty()) console_line(stdout, report_fault);
  if (report_file != nullptr && std::fclose(report_file) != 0) {
    console_line(stdout, "SCAN: cannot write the report: " + host_error_text(errno));
  }
  write_results({ResultObjects::refused(refusal.text)});
  return kExitError;
}

int scan_run(ScanRequest& req, const std::string& tail, Backend& backend, MemoryReserve& reserve) {
  if (!req.error.empty()) throw Refusal{shown_dos(req.error)};
  std::string bad;
  EngineLimits limits = engine_limits_from_environment(&bad);
  if (!bad.empty()) throw Refusal{"setting " + shown_host(bad) + " is not a positive number"};
  unsigned threads = 1;
  if (!scan_threads_from_environment(&threads, &bad)) {
    throw Refusal{"setting " + shown_host(bad) + " is not a number from 1 to " +
                  std::to_string(kMaxScanThreads)};
  }
  platform::Drives drives = drives_from_environment();

  const char* daemon = std::getenv(kDaemonSetting);
  backend = daemon != nullptr && *daemon != '\0' ? daemon_backend(daemon, drives, limits, threads)
                                                 : engine_backend(drives, limits, threads);

  // Under a memory limit only as many workers as fit.
  const unsigned asked = backend.workers;
  std::string held_back;
  backend.workers = workers_for_memory(asked, &held_back);

  // A file that stands where the report goes is examined before the report replaces it, so that
  // nothing escapes the scan by bearing the report's name.
  std::FILE* report_file = nullptr;
  ReportPlace place;
  std::optional<std::pair<ScanItem, ScanResult>> replaced;
  struct stat report_st = {};
  if (!req.report.empty()) {
    place = locate_report(drives, req.report);
    if (place.where.exists && backend.scanner) {
      ScanItem old{place.dos_text, place.where.host_path, ""};
      replaced.emplace(old, examine(*backend.scanner, backend.limits, old));
    }
    report_file = create_report(place);
    fstat(fileno(report_file), &report_st);
  }

  ScanReport report(stdout, isatty(STDOUT_FILENO) != 0, report_file, req.bell);
  std::vector<std::string> header = header_lines(backend, tail);
  if (!backend.scanner) {
    // Said once, on the console and in the report, rather than once for every file.
    header.push_back(backend.unreachable);
    report.header(header);
    if (report_file != nullptr && std::fclose(report_file) != 0) {
      console_line(stdout, "SCAN: cannot write the report " + shown_dos(place.dos_text) + ": " +
                               host_error_text(errno));
    }
    write_results({ResultObjects::refused(refusal_reason(backend.unreachable))});
    return kExitError;
  }
  Scanner& scanner = *backend.scanner;
  report.header(header);
  // The engine's library aborts where an allocation fails; what it leaves must not read as a
  // scan that ended.
  const char* result_path = std::getenv("ARCHEX_RESULT_FILE");
  arm_last_words(report_file != nullptr ? fileno(report_file) : -1,
                 std::string("SCAN: ") + kEndedByAFault, result_path != nullptr ? result_path : "",
                 ResultObjects::refused(kEndedByAFault));
  ResultObjects results;
  UnpackedFiles unpacked;
  if (replaced) {
    report.result(replaced->first, replaced->second);
    results.file(replaced->first, replaced->second);
    unpacked.examined(replaced->first);
  }

  // Files are examined on several workers; what they found is told in the order of the files,
  // each progress line just before its file's result, as one worker would tell it. What stops
  // the walk (memory running out, most likely) is told in the report, never left to abort it.
  std::string stopped;
  size_t threads_started = 0;
  std::string threads_refused;
  try {
    unsigned n = 0;
    auto here = [&](const ScanItem& item) { return examine(scanner, backend.limits, item); };
    // Several workers on the engine of this process are processes of their own, which share
    // the loaded engine: threads of one process cost more per file the more of them there are.
    std::optional<ScanProcesses> processes;
    ScanPool::StartThread start_worker;
    if (backend.in_process && backend.workers > 1) {
      processes.emplace(here, backend.workers);
      start_worker = [&](std::function<void()> body) { return processes->start(std::move(body)); };
    }
    ScanPool pool(
        backend.workers,
        [&](const ScanItem& item) { return processes ? processes->examine(item) : here(item); },
        [&](const ScanItem& item) {
          if (!item.piece) report.progress(++n, item.dos_path);
        },
        [&](const ScanItem& item, const ScanResult& result) {
          // A piece of an archive's own bytes is no file of the folder: only what it holds is
          // told.
          if (item.piece) {
            report.named({item.piece->subject, result});
            results.piece(item, result);
            return;
          }
          report.result(item, result);
          results.file(item, result);
          unpacked.examined(item);
        },
        0, start_worker);
    TargetWalker walker(
        drives, req.subdirectories,
        [&](const ScanItem& item) {
          struct stat st;
          if (report_file != nullptr && stat(item.host_path.c_str(), &st) == 0 &&
              st.st_dev == report_st.st_dev && st.st_ino == report_st.st_ino) {
            return;  // the report being written is not one of the files examined
          }
          pool.add(item);
        },
        [&](const std::string& dos_path, const std::string& reason) {
          pool.add_step([&report, dos_path, reason] { report.missing(dos_path, reason); });
        });
    // A folder's record is told in its place among the files, before the folder's own; the
    // pieces of the archives' own bytes it hands over are examined next, as files are.
    walker.on_directory(
        [&](const std::string& dos_dir, const std::string& host_dir, bool every_file) {
          auto record = std::make_shared<FolderRecord>(read_folder_record(dos_dir, host_dir));
          std::vector<ScanItem> pieces = piece_items(record->runs, dos_dir, host_dir);
          pool.add_step([&, dos_dir, host_dir, every_file, record] {
            leave_folder(report, results, unpacked);
            tell_folder_record(dos_dir, host_dir, every_file, std::move(*record), report, results,
                               unpacked);
          });
          for (ScanItem& piece : pieces) pool.add(std::move(piece));
        });
    if (req.targets.empty()) req.targets.push_back(".");
    try {
      for (const std::string& target : req.targets) walker.walk(target);
      pool.finish();
    } catch (...) {
      threads_started = pool.threads_started();
      threads_refused = pool.threads_refused();
      throw;
    }
    threads_started = pool.threads_started();
    threads_refused = pool.threads_refused();
  } catch (const std::bad_alloc&) {
    reserve.release();
    stopped = "not enough memory";
  } catch (const std::exception& e) {
    stopped = e.what();
  }
  if (!stopped.empty()) {
    report.named({"SCAN",
                  {ScanResult::Kind::kNotFullyScanned,
                   "the scan stopped early (" + stopped +
                       "): the files after the last one named above were not scanned"}});
  }
  leave_folder(report, results, unpacked);

  const ScanCounts& counts = report.finish();
  // Fewer threads change nothing of what is found, but the time it took.
  size_t working = backend.workers;
  if (!threads_refused.empty()) {
    working = std::max<size_t>(threads_started, 1);
    held_back = "the system started no more (" + threads_refused + ")";
  }
  if (working < asked) {
    report.note("SCAN examined the files on " + std::to_string(working) + " thread" +
                (working == 1 ? "" : "s") + " of the " + std::to_string(asked) +
                " asked for: " + held_back + ".");
  }
  // Last, where the eye lands: what the results cannot vouch for.
  for (const std::string& notice : backend.notices) report.note(notice);
  std::vector<std::string> objects = results.objects(backend.test_only, backend.notices);
  disarm_last_words();
  if (!stopped.empty())
    objects.push_back(ResultObjects::refused("the scan stopped early: " + stopped));
  bool written = write_results(objects);
  if (report_file != nullptr && std::fclose(report_file) != 0) {
    console_line(stdout, "SCAN: cannot write the report " + shown_dos(place.dos_text) + ": " +
                             host_error_text(errno));
    return kExitError;
  }
  if (!written) return kExitError;
  if (counts.infected > 0) return kExitFound;
  if (counts.not_fully_scanned + counts.damaged + counts.missing > 0) return kExitError;
  return kExitClean;
}

int run(const std::string& tail) {
  MemoryReserve reserve;
  ScanRequest req = parse_scan_tail(tail);
  Backend backend;
  int code = kExitError;
  try {
    code = scan_run(req, tail, backend, reserve);
  } catch (const Refusal& refusal) {
    return refuse(req, tail, refusal);
  } catch (const std::bad_alloc&) {
    // Before the first file: a run that cannot start, said as such.
    reserve.release();
    return refuse(req, tail, Refusal{"not enough memory to start"});
  } catch (const std::system_error& e) {
    return refuse(req, tail, Refusal{std::string("cannot start: ") + e.what()});
  }
  if (backend.after_scan) backend.after_scan(backend);
  return code;
}

}  // namespace
}  // namespace archex::tools

int main(int argc, char** argv) {
  if (archex::tools::answer_help_or_version(
          argc, argv, "SCAN.EXE",
          "SCAN.EXE [/SUB] [/REPORT file] [/RPTCOR] [/BELL] [/A] [/NOMEM] path...\n"
          "Examines the files named (DOS paths; a directory for its files, with /SUB\n"
          "its subdirectories too) with the ClamAV engine, archives inside included.\n"
          "/REPORT writes the report to the file, /RPTCOR names damaged files in it,\n"
          "/BELL rings on every find; /A and /NOMEM are accepted.\n"
          "Exit code: 0 clean, 1 found, 2 error. A program of ARCHEX's drive Z:; see\n"
          "archex(1).\n"))
    return 0;
  int code = 2;
  try {
    code = archex::tools::run(archex::tools::command_tail(argc, argv));
  } catch (const archex::tools::Refusal& refusal) {
    archex::tools::console_line(stdout, "SCAN: " + refusal.text);
  } catch (const archex::platform::DosFailure& failure) {
    archex::tools::console_line(stdout, std::string("SCAN: ") + failure.what());
  } catch (const std::exception& e) {
    // Never an abort: the report and the console keep what was told so far.
    archex::tools::console_line(stdout, std::string("SCAN: ") + e.what());
  }
  std::fflush(stdout);
  return code;
}
