// The record PKUNZIP leaves in the folder it unpacked into, for SCAN (and anyone who reads the
// folder later) to know what of the archive was not unpacked whole. A report that reads clean
// must mean every byte of every archive was examined; the record is how SCAN learns what the
// unpacking could not hand it.
//
// The record is the hidden host file ".PKUNZIP.REC" (hidden names have no DOS name, so DIR and
// SCAN's targets never show it and no archive entry can land under it). Each run of PKUNZIP in the
// folder appends one block: a "begin" line naming the archive, a "file" line for every file it
// creates, a line per problem, and an "end" line with the count of files unpacked. A block without
// its end line means the run did not finish (killed, crashed, or the record itself could not be
// written to the end); so does a record that is there but empty (not even its begin line could
// be written). Each line is written as soon as it is known.
//
// Format: UTF-8 text, one line per record, fields separated by TAB; a TAB, LF, CR or backslash
// inside a field is written as \t, \n, \r or \\. The first field is the kind:
//   begin     <archive DOS path> <archive host path>
//   file      <host name of a file created in the folder>
//   problem   <what> <entry> <file> <reason>
//   end       <files unpacked>
// <what> is one of the ProblemKind names below; <entry> is the entry's name as stored (shown
// printable) or a place in the archive ("bytes 100-300"), <file> the DOS name of the file left in
// the folder for it, or empty when none was left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archex::tools {

inline constexpr const char* kUnzipRecordName = ".PKUNZIP.REC";

enum class ProblemKind {
  kNotUnpacked,  // "not-unpacked": nothing of the entry is in the folder
  kPartial,      // "partial": the file holds only part of the entry (a bound, data cut short)
  kDamaged,      // "damaged": the file holds the entry's data as read, but it fails its check
  kUnlisted,     // "unlisted": data the central directory does not list
  kUnreadable,   // "unreadable": the archive itself could not be read (not a ZIP, empty ...)
};

const char* problem_kind_name(ProblemKind kind);
std::optional<ProblemKind> problem_kind_from_name(std::string_view name);

struct UnzipProblem {
  ProblemKind kind = ProblemKind::kNotUnpacked;
  std::string entry;   // the entry as stored, or a place in the archive
  std::string file;    // the DOS name of the file left for it, or empty
  std::string reason;  // the console's reason ("encrypted", "CRC error")
};

// One run of PKUNZIP as the record tells it.
struct UnzipRun {
  std::string archive_dos;   // "C:\ZIPS\FOO.ZIP"
  std::string archive_host;  // the archive's host path
  bool finished = false;     // the end line is there
  uint64_t files_unpacked = 0;
  std::vector<std::string> files;  // the host names of the files it created, in order
  std::vector<UnzipProblem> problems;
};

// Appends to the record in one directory. Each call writes its line at once; a failing write
// raises platform::DosFailure with the host's condition.
class UnzipRecordWriter {
 public:
  // dir_fd: the folder unpacked into (kept open by the caller). Opens or creates the record there
  // (never through a link, never anything but a regular file) and writes the begin line.
  UnzipRecordWriter(int dir_fd, std::string_view archive_dos, std::string_view archive_host);
  ~UnzipRecordWriter();
  UnzipRecordWriter(const UnzipRecordWriter&) = delete;
  UnzipRecordWriter& operator=(const UnzipRecordWriter&) = delete;

  // A file created in the folder, under its host name.
  void file(std::string_view name);
  void problem(const UnzipProblem& p);
  void end(uint64_t files_unpacked);

 private:
  void write_line(const std::vector<std::string_view>& fields);
  int fd_ = -1;
};

// The runs recorded in a directory, oldest first; empty when there is no record, and one run
// that did not finish (naming no archive) when the record is empty. A line that cannot be parsed
// is kept as a problem of kind kUnreadable of the run it is in, so nothing in the record is passed
// over silently. Opens only a regular file, never through a link; a host
// error raises platform::DosFailure.
std::vector<UnzipRun> read_unzip_record(int dir_fd);

// The text form of the record's fields, exposed for tests.
std::string escape_field(std::string_view field);
std::string unescape_field(std::string_view field);

}  // namespace archex::tools
