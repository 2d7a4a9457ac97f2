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
// inside a field is written as \t, \n, \r or \\. The first field is the line's kind:
//   begin     <archive DOS path> <archive host path>
//   file      <host name of a file created in the folder>
//   problem   <what> <about> <subject> <file> <reason>
//   piece     <part> <entry> <first> <last> <offset> <length>   (the archive's own bytes, below)
//   end       <files unpacked>
// <what> is one of the ProblemKind names and <about> one of the ProblemSubject names below; the
// subject is the entry's name as stored, as shown text (tools/tool_base/tool_console.h: controls
// escaped, findable again), when the problem is about an entry,
// "FIRST-LAST" (byte offsets, both included) when it is about a range of the archive's bytes, and
// empty when it is about the whole archive or its central directory. <file> is the DOS name of
// the file left in the folder for it, or empty when none was left. What a problem is about is
// said by its field alone: no entry name, however it looks, is ever taken for a place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_fd.h"

namespace archex::tools {

inline constexpr const char* kUnzipRecordName = ".PKUNZIP.REC";

enum class ProblemKind {
  kNotUnpacked,  // "not-unpacked": nothing of it is in the folder
  kPartial,      // "partial": the file holds only part of the entry (a bound, data cut short)
  kDamaged,      // "damaged": the file holds the entry's data as read, but it fails its check
  kUnlisted,     // "unlisted": an entry the central directory does not list, unpacked whole;
                 // a note, not a fault: its file is in the folder and is scanned as any other
  kUnreadable,   // "unreadable": the archive itself could not be read (not a ZIP, empty ...)
};

const char* problem_kind_name(ProblemKind kind);
std::optional<ProblemKind> problem_kind_from_name(std::string_view name);

// Whether a problem of this kind leaves something of the archive unexamined (every kind but the
// note kUnlisted).
bool leaves_unexamined(ProblemKind kind);

// What a problem is about.
enum class ProblemSubject {
  kEntry,      // "entry": one entry; the subject is its name
  kArchive,    // "archive": the archive as a whole (it could not be opened or read)
  kDirectory,  // "central-directory": the archive's central directory
  kBytes,      // "bytes": a range of the archive's bytes; the subject is "FIRST-LAST"
};

const char* problem_subject_name(ProblemSubject subject);
std::optional<ProblemSubject> problem_subject_from_name(std::string_view name);

struct UnzipProblem {
  ProblemKind kind = ProblemKind::kNotUnpacked;
  ProblemSubject about = ProblemSubject::kEntry;
  std::string entry;   // kEntry: the entry's name as stored (shown text); else empty
  uint64_t first = 0;  // kBytes: the first byte of the range
  uint64_t last = 0;   // kBytes: the last byte of the range (included)
  std::string file;    // the DOS name of the file left for it, or empty
  std::string reason;  // the console's reason ("encrypted", "CRC error")

  static UnzipProblem about_entry(ProblemKind kind, std::string entry, std::string file,
                                  std::string reason);
  static UnzipProblem about_archive(ProblemKind kind, std::string reason);
  static UnzipProblem about_directory(ProblemKind kind, std::string reason);
  static UnzipProblem about_bytes(ProblemKind kind, uint64_t first, uint64_t last,
                                  std::string reason);
};

// The archive's own bytes: what of the archive no file in the folder holds (the headers, names,
// comments and extra fields, the bytes after an entry's stream within its stated packed size,
// bytes no entry claims: a prefix, a gap, a trailer). PKUNZIP hands them to SCAN, which examines
// each piece as a file of its own, so that a report that reads clean has seen every byte of the
// archive. Their bytes are appended to the hidden file ".PKUNZIP.BYT" beside the record, and a
// record line says what each piece is and where it lies:
//   piece     <part> <entry> <first> <last> <offset> <length>
// <part> is one of the ArchivePart names below; <entry> the entry the piece belongs to (its name
// as stored, printable), or empty; <first>-<last> where it lies in the archive (byte offsets,
// both included; the headers gather short parts from all over the archive, and name the first
// and last byte they come from); <offset> and <length> where its bytes are in the bytes file.
inline constexpr const char* kArchiveBytesName = ".PKUNZIP.BYT";

enum class ArchivePart {
  kHeaders,         // "headers": the fixed fields of the headers and end records (each without
                    // its signature, which the reader checks) and every part too short to hold
                    // a file, in the archive's order
  kName,            // "name": an entry's name
  kExtra,           // "extra-field": the data of one extra field of an entry's header
  kComment,         // "comment": an entry's comment
  kArchiveComment,  // "archive-comment": the comment of the archive
  kStreamTail,      // "stream-tail": bytes of an entry's stated packed size after its stream
  kPackedData,      // "packed-data": an entry's packed data as it stands, where no file holds it
                    // decoded (a folder or link entry), or where its method cannot tell where
                    // its stream ends
  kUnclaimed,       // "unclaimed": bytes no entry, directory or end record claims
  kDirectoryRest,   // "directory-rest": bytes of the central directory after its last entry
  kZip64Data,       // "zip64-data": the zip64 end record's extensible data
};

const char* archive_part_name(ArchivePart part);
std::optional<ArchivePart> archive_part_from_name(std::string_view name);

struct ArchivePiece {
  ArchivePart part = ArchivePart::kHeaders;
  std::string entry;
  uint64_t first = 0;  // where it lies in the archive
  uint64_t last = 0;
  uint64_t offset = 0;  // where its bytes are in the bytes file
  uint64_t length = 0;
};

// One run of PKUNZIP as the record tells it.
struct UnzipRun {
  std::string archive_dos;   // "C:\ZIPS\FOO.ZIP"
  std::string archive_host;  // the archive's host path
  bool finished = false;     // the end line is there
  uint64_t files_unpacked = 0;
  std::vector<std::string> files;  // the host names of the files it created, in order
  std::vector<UnzipProblem> problems;
  std::vector<ArchivePiece> pieces;  // the archive's own bytes, handed over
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
  // Appends bytes of the archive to the bytes file (opened or created at the first call, as the
  // record is); piece() then names every byte appended since the last piece as one piece.
  void piece_bytes(const uint8_t* data, size_t size);
  void piece(ArchivePart part, std::string_view entry, uint64_t first, uint64_t last);
  void end(uint64_t files_unpacked);

 private:
  void write_line(const std::vector<std::string_view>& fields);
  int dir_fd_;
  platform::UniqueFd fd_;
  platform::UniqueFd bytes_fd_;
  uint64_t bytes_end_ = 0;    // where the next byte goes in the bytes file
  uint64_t piece_start_ = 0;  // where the bytes of the piece being appended begin
};

// The runs recorded in a directory, oldest first; empty when there is no record, and one run
// that did not finish (naming no archive) when the record is empty. A line that cannot be parsed
// is kept as a problem of kind kUnreadable about the archive of the run it is in, so nothing in
// the record is passed over silently. Opens only a regular file, never through a link; a host
// error raises platform::DosFailure.
std::vector<UnzipRun> read_unzip_record(int dir_fd);

// The bytes file of the folder, open for reading, or none when there is none. Opens only a regular
// file, never through a link; a host error raises platform::DosFailure.
platform::UniqueFd open_archive_bytes(int dir_fd);

}  // namespace archex::tools
