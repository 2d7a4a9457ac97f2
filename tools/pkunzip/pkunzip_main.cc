// PKUNZIP.EXE: unpacks every file of one ZIP archive, flat, into the current directory; with -V
// lists the entries, with -T tests them, and then writes nothing. The tail names the archive as
// a DOS path; .ZIP is added when its last component has no extension.
// Exit code: 0 all unpacked, 1 entries skipped or renamed, 2 damaged data, 3 the work could not be
// done (no archive, a bad setting, a file that cannot be written).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/conditions.h"
#include "platform/drives/drives.h"
#include "platform/drives/host_dirs.h"
#include "platform/host_fd.h"
#include "platform/process/program_start.h"
#include "tools/pkunzip/extractor.h"
#include "tools/tool_base/tool_console.h"
#include "tools/tool_base/tool_env.h"
#include "tools/tool_base/tool_usage.h"

namespace archex::tools {
namespace {

constexpr int kExitClean = 0;
constexpr int kExitWarnings = 1;
constexpr int kExitDamaged = 2;
constexpr int kExitFailed = 3;

// The archive's DOS path with .ZIP added to a last component without an extension.
platform::DosPath archive_path(const platform::Drives& drives, const std::string& word) {
  platform::DosPath path = drives.absolute(word);
  if (!path.components.empty() && path.components.back().find('.') == std::string::npos) {
    path.components.back() += ".ZIP";
  }
  return path;
}

// The names in use in the current directory: host names and the DOS names they are seen under.
// The scanner's report ARX.RPT counts as in use even before it exists: archex has the report
// written into this directory right after unpacking, and a file of that name from the archive
// would be lost under it.
NameTable names_in_use(const platform::Drives& drives, const std::string& host_dir) {
  NameTable names;
  names.add("ARX.RPT");
  for (const platform::DosEntry& e : drives.list(host_dir)) {
    names.add(e.dos_name);
    names.add(e.host_name);
  }
  return names;
}

int exit_code(const UnzipCounts& counts) {
  if (counts.write_failed) return kExitFailed;
  if (counts.damaged) return kExitDamaged;
  if (counts.skipped > 0 || counts.renamed > 0 || counts.stopped || counts.not_whole > 0) {
    return kExitWarnings;
  }
  return kExitClean;
}

// The directory entry that stands at the archive's name as a symbolic link, when one does: DOS
// has no links, and one may point anywhere (outside the drive, at a device), so it is never
// followed. Looked up in the parent, since the link's target may be where DOS cannot see.
std::optional<std::string> link_at(const platform::Drives& drives, const platform::DosPath& path) {
  if (path.components.empty()) return std::nullopt;
  platform::DosPath parent = path;
  parent.components.pop_back();
  const std::string leaf = upper(path.components.back());
  try {
    std::string dir = drives.locate(parent).host_path;
    for (const platform::DosEntry& e : drives.list(dir)) {
      if (e.dos_name != leaf && upper(e.host_name) != leaf) continue;
      std::string host = platform::join_host_path(dir, e.host_name);
      struct stat st;
      if (lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return host;
    }
  } catch (const platform::DosFailure&) {
  }
  return std::nullopt;
}

// The archive, open for reading, or why it cannot be read. Only a regular file is read: a FIFO or
// a device standing as the archive would block or never end, and a link is not followed.
struct OpenedArchive {
  platform::UniqueFd fd;
  std::string host_path;  // where it is on the host, as far as that is known
  std::string refusal;    // why it cannot be read; empty when fd is open
};

OpenedArchive open_archive(const platform::Drives& drives, const platform::DosPath& path) {
  OpenedArchive a;
  platform::HostLocation where;
  try {
    where = drives.locate(path);
  } catch (const platform::DosFailure&) {
    if (std::optional<std::string> link = link_at(drives, path)) {
      a.host_path = *link;
      a.refusal = "link, not followed";
      return a;
    }
    throw;
  }
  a.host_path = where.host_path;
  if (!where.exists || where.is_dir) {
    a.refusal = "File not found";
    return a;
  }
  try {
    a.fd = platform::open_host_file(where.host_path, O_RDONLY);
  } catch (const platform::NotRegularFile&) {
    a.refusal = "not a regular file, passed over";
  } catch (const platform::DosFailure& failure) {
    a.refusal = failure.host_errno() == ELOOP ? "link, not followed"
                                              : host_error_text(failure.host_errno());
  }
  return a;
}

constexpr const char* kUsage = "Usage: PKUNZIP [-V] [-T] archive[.ZIP]";

// The command tail taken apart. A word that begins with - or / holds switches, a letter each: V
// lists the entries, T tests them; neither writes anything. Any other letter is refused, and
// nothing is done: an unpacker asked for something it does not know must not unpack.
struct UnzipRequest {
  std::string archive_word;
  bool list = false;
  bool test = false;
  std::string unknown;  // the first word with a switch not known
  std::vector<std::string> ignored;
};

UnzipRequest parse_request(const std::vector<std::string>& words) {
  UnzipRequest req;
  for (const std::string& w : words) {
    if (w[0] == '-' || w[0] == '/') {
      bool known = w.size() > 1;
      for (char c : upper(w.substr(1))) {
        if (c == 'V') {
          req.list = true;
        } else if (c == 'T') {
          req.test = true;
        } else {
          known = false;
        }
      }
      if (!known && req.unknown.empty()) req.unknown = w;
    } else if (req.archive_word.empty()) {
      req.archive_word = w;
    } else {
      req.ignored.push_back(w);
    }
  }
  return req;
}

// The last line of a run, as its mode counts.
std::string summary(UnzipMode mode, const UnzipCounts& counts) {
  const std::string damaged = counts.damaged ? "; the archive is damaged" : "";
  switch (mode) {
    case UnzipMode::kList:
      return counts.damaged ? "PKUNZIP: the archive is damaged" : "";
    case UnzipMode::kTest:
      return "PKUNZIP: " + std::to_string(counts.tested + counts.not_whole + counts.skipped) +
             " file(s): " + std::to_string(counts.tested) + " OK, " +
             std::to_string(counts.not_whole) + " damaged, " + std::to_string(counts.skipped) +
             " not tested" + damaged;
    case UnzipMode::kUnpack:
      break;
  }
  return "PKUNZIP: " + std::to_string(counts.unpacked) + " file(s) unpacked, " +
         std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.renamed) +
         " renamed" + damaged;
}

int run(int argc, char** argv) {
  UnzipRequest req = parse_request(split_words(command_tail(argc, argv)));
  if (!req.unknown.empty()) {
    console_line(stdout,
                 "PKUNZIP: unknown switch " + shown_dos(req.unknown) + "; nothing unpacked");
    console_line(stdout, kUsage);
    return kExitFailed;
  }
  for (const std::string& w : req.ignored)
    console_line(stdout, "PKUNZIP: " + shown_dos(w) + " ignored: only the archive can be named");
  const std::string& archive_word = req.archive_word;
  if (archive_word.empty()) {
    console_line(stdout, kUsage);
    return kExitFailed;
  }
  // Listing and testing write nothing: no record, no file.
  const bool writes = !req.list && !req.test;
  platform::UniqueFd dir(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int dir_fd = dir.get();
  if (!dir) {
    console_line(stdout, "PKUNZIP: current directory: " + host_error_text(errno));
    return kExitFailed;
  }
  // Whatever keeps the archive from being read (a bad setting, a path that is not there, a link,
  // a device) is found before the record is begun, and then recorded: a folder whose archive was
  // never opened must not read as one holding nothing.
  std::string archive_dos = upper(archive_word);
  std::optional<platform::Drives> drives;
  OpenedArchive archive;
  std::string bad_setting;
  UnzipLimits limits = limits_from_environment(&bad_setting);
  if (!bad_setting.empty()) {
    archive.refusal = "setting " + bad_setting + " is not a positive number of bytes";
  } else {
    try {
      drives = drives_from_environment();
      platform::DosPath path = archive_path(*drives, archive_word);
      archive_dos = path.text();
      archive = open_archive(*drives, path);
    } catch (const platform::DosFailure& failure) {
      archive.refusal = failure.what();
    }
  }
  // The record of what is not unpacked whole; a folder that cannot take it is said, and the
  // unpacking goes on (it will say what else the folder refuses).
  std::unique_ptr<UnzipRecordWriter> record;
  try {
    if (writes)
      record = std::make_unique<UnzipRecordWriter>(dir_fd, archive_dos, archive.host_path);
  } catch (const platform::DosFailure& failure) {
    console_line(stdout,
                 std::string("PKUNZIP: the unpacking record cannot be written: ") + failure.what());
  }
  if (!archive.refusal.empty()) {
    console_line(stdout, "PKUNZIP: " + shown_dos(archive_dos) + ": " + archive.refusal);
    if (record) {
      try {
        record->problem(UnzipProblem::about_archive(ProblemKind::kUnreadable, archive.refusal));
        record->end(0);
      } catch (const platform::DosFailure& failure) {
        console_line(stdout, std::string("PKUNZIP: the unpacking record cannot be written: ") +
                                 failure.what());
      }
    }
    return kExitFailed;
  }
  console_line(stdout, "Archive:  " + shown_dos(archive_dos));
  std::vector<UnzipMode> modes;
  if (req.list) modes.push_back(UnzipMode::kList);
  if (req.test) modes.push_back(UnzipMode::kTest);
  if (writes) modes.push_back(UnzipMode::kUnpack);
  int code = kExitClean;
  for (UnzipMode mode : modes) {
    // Files land in the host working directory, which the interpreter made the DOS current one.
    Extractor extractor(dir_fd, names_in_use(*drives, platform::working_directory()), limits,
                        stdout, record.get(), mode);
    UnzipCounts counts = extractor.extract(archive.fd.get());
    if (record) record->end(counts.unpacked);
    if (std::string last = summary(mode, counts); !last.empty()) console_line(stdout, last);
    code = std::max(code, exit_code(counts));
  }
  return code;
}

}  // namespace
}  // namespace archex::tools

int main(int argc, char** argv) {
  // A file size limit (ulimit -f) then refuses the write that passes it, and the files unpacked
  // so far, and the record that names them, are kept as for a full disk.
  archex::platform::ignore_file_size_signal();
  try {
    if (archex::tools::answer_help_or_version(
            argc, argv, "PKUNZIP.EXE",
            "PKUNZIP.EXE [-V] [-T] archive\n"
            "Unpacks every file of the ZIP archive (a DOS path; .ZIP is added to a name\n"
            "without an extension) into the current directory, flat, overwriting nothing.\n"
            "-V lists the entries (sizes, method, date, CRC, name) and -T tests them\n"
            "(decodes each and checks its CRC); neither writes anything.\n"
            "Exit code: 0 all unpacked (or sound), 1 entries skipped, renamed or not\n"
            "tested, 2 damaged data, 3 the work could not be done. A program of ARCHEX's\n"
            "drive Z:; see archex(1).\n"))
      return 0;
    int code = archex::tools::run(argc, argv);
    std::fflush(stdout);
    return code;
  } catch (const archex::platform::DosFailure& failure) {
    archex::tools::console_line(stdout, std::string("PKUNZIP: ") + failure.what());
    std::fflush(stdout);
    return 3;
  }
}
