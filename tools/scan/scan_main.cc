// SCAN.EXE: examines files with the ClamAV engine, in the process or through the ClamAV daemon
// that ARCHEX_CLAMD names (scan_backend.h), and writes the report it is asked for
// (report_file.h). In every folder it examines it reads PKUNZIP's unpacking record and names what
// was not unpacked whole; ZIPs among the files are looked into for what the engine cannot decode;
// with ARCHEX_RESULT_FILE set it appends its findings for scripts (result_objects.h).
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
#include <system_error>
#include <utility>

#include "platform/conditions.h"
#include "platform/drives/drives.h"
#include "platform/host_fd.h"
#include "platform/result_file.h"
#include "tools/scan/archive_pieces.h"
#include "tools/scan/last_words.h"
#include "tools/scan/look_inside.h"
#include "tools/scan/refusal.h"
#include "tools/scan/report_file.h"
#include "tools/scan/result_objects.h"
#include "tools/scan/scan_backend.h"
#include "tools/scan/scan_pool.h"
#include "tools/scan/scan_processes.h"
#include "tools/scan/scan_report.h"
#include "tools/scan/scan_switches.h"
#include "tools/scan/scan_targets.h"
#include "tools/scan/unzip_findings.h"
#include "tools/tool_base/tool_console.h"
#include "tools/tool_base/tool_env.h"
#include "tools/tool_base/tool_usage.h"

namespace archex::tools {
namespace {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitError = 2;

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
    if (!piece.fd) return {ScanResult::Kind::kNotFullyScanned, "not scanned: " + piece.missing};
    // Looked into as a file is, for what the engine does not examine inside it.
    return LookInside(scanner, limits).examine(piece.fd.get(), item.dos_path);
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
  // Opened as a regular file only, in case a link or a FIFO took its place since the look above.
  platform::UniqueFd fd;
  try {
    fd = platform::open_host_file(item.host_path, O_RDONLY);
  } catch (const platform::NotRegularFile& failure) {
    return passed_over(failure.mode());
  } catch (const platform::DosFailure& failure) {
    if (failure.host_errno() == ELOOP)
      return {ScanResult::Kind::kNotFullyScanned, "link, not followed"};
    return {ScanResult::Kind::kError, host_error_text(failure.host_errno())};
  }
  ScanResult result;
  try {
    // Looked into as well, for what the engine does not examine inside it.
    result = LookInside(scanner, limits).examine(fd.get(), item.dos_path);
  } catch (const platform::DosFailure& failure) {
    result = {ScanResult::Kind::kError, failure.what()};
  } catch (const std::bad_alloc&) {
    // Under a memory limit one file may not fit where the others do: it alone is not vouched for.
    result = {ScanResult::Kind::kNotFullyScanned, kNoMemory};
  }
  return result;
}

// A folder's unpacking record: the runs it tells, and the record itself when it cannot be read.
struct FolderRecord {
  std::vector<UnzipRun> runs;
  std::vector<Finding> faults;
};

FolderRecord read_folder_record(const std::string& dos_dir, const std::string& host_dir) {
  FolderRecord record;
  platform::UniqueFd dir(open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  try {
    if (!dir) platform::throw_errno();
    record.runs = read_unzip_record(dir.get());
  } catch (const platform::DosFailure& failure) {
    record.faults.push_back(
        {dos_dir,
         {ScanResult::Kind::kNotFullyScanned,
          std::string("the unpacking record cannot be read (") + failure.what() + ")"}});
  }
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
  report.header({kScanVersion, "Command: SCAN " + shown_dos(tail), "Started: " + now_text(), line});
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

  backend = backend_from_environment(drives, limits, threads);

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
