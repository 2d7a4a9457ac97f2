/*
 * Writes and reads back the line record of unpacking runs, and the file of raw archive bytes
 * beside it. The writer's constructor begins a run, its methods each append one escaped line
 * through write_line, and end() closes the run. The reader cuts the text into lines and fields and
 * sorts them into runs, turning whatever does not fit into a problem of its own. Both sides use
 * the same name tables, so a word written by one is known to the other.
 */
#include "tools/unzip_record/unzip_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/conditions.h"
#include "platform/host_fd.h"
#include "tools/tool_base/record_fields.h"

namespace archex::tools {

namespace {

// Indexed by the enum's value, so the order must be that of ProblemKind: kDamaged is 2 and gives
// "damaged". The words are also the file format; after a change to one, lines already written with
// it read as damaged. The same holds for the two tables below.
constexpr const char* kKindNames[] = {"not-unpacked", "partial", "damaged", "unlisted",
                                      "unreadable"};
constexpr const char* kSubjectNames[] = {"entry", "archive", "central-directory", "bytes"};
constexpr const char* kPartNames[] = {"headers",         "name",        "extra-field", "comment",
                                      "archive-comment", "stream-tail", "packed-data", "unclaimed",
                                      "directory-rest",  "zip64-data"};

// The position of the match is the enum value. The match is exact, case included, and N comes from
// the array itself, so the search ends with the table.
template <typename Enum, size_t N>
std::optional<Enum> from_name(const char* const (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// The whole text must be digits: "12x" stops early, "-5" does not start, and a number past 64 bits
// gives an error. *value may have changed even when the result is false, as "12x" leaves 12 in it,
// so callers must then drop it.
bool parse_number(std::string_view text, uint64_t* value) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

// "FIRST-LAST" of a problem about bytes.
bool parse_range(std::string_view text, uint64_t* first, uint64_t* last) {
  // Cut at the first dash; in "10-20-30" the rest, "20-30", is no number and the range is refused.
  size_t dash = text.find('-');
  return dash != std::string_view::npos && parse_number(text.substr(0, dash), first) &&
         parse_number(text.substr(dash + 1), last) && *first <= *last;
}

// The subject field of a problem line.
std::string subject_text(const UnzipProblem& p) {
  switch (p.about) {
    case ProblemSubject::kEntry:
      return p.entry;
    case ProblemSubject::kBytes:
      return std::to_string(p.first) + "-" + std::to_string(p.last);
    case ProblemSubject::kArchive:
    case ProblemSubject::kDirectory:
      break;
  }
  return "";
}

// A problem line's fields after "problem", or nothing when they do not fit the format.
std::optional<UnzipProblem> parse_problem(const std::vector<std::string>& f) {
  // Six counts the word "problem" itself. How f[3] is read depends on the subject named in f[2].
  if (f.size() != 6) return std::nullopt;
  auto kind = from_name<ProblemKind>(kKindNames, f[1]);
  auto about = from_name<ProblemSubject>(kSubjectNames, f[2]);
  if (!kind || !about) return std::nullopt;
  UnzipProblem p;
  p.kind = *kind;
  p.about = *about;
  p.file = f[4];
  p.reason = f[5];
  switch (*about) {
    case ProblemSubject::kEntry:
      p.entry = f[3];
      break;
    case ProblemSubject::kBytes:
      if (!parse_range(f[3], &p.first, &p.last)) return std::nullopt;
      break;
    case ProblemSubject::kArchive:
    case ProblemSubject::kDirectory:
      // A subject where none belongs makes the line unfit, so its text is not dropped unnoticed.
      if (!f[3].empty()) return std::nullopt;
      break;
  }
  return p;
}

std::vector<std::string> unescaped_fields(std::string_view line) {
  std::vector<std::string> fields;
  // Cutting comes before unescaping: a TAB inside a name is still written as \t at this point, and
  // the other order would split that name into two fields.
  for (std::string_view f : split_fields(line)) fields.push_back(unescape_field(f));
  return fields;
}

// A piece line's fields after "piece", or nothing when they do not fit the format.
std::optional<ArchivePiece> parse_piece(const std::vector<std::string>& f) {
  if (f.size() != 7) return std::nullopt;
  auto part = from_name<ArchivePart>(kPartNames, f[1]);
  ArchivePiece p;
  // The length is not compared with first and last, since a headers piece gathers scattered parts
  // and may be much shorter than the span it names.
  if (!part || !parse_number(f[3], &p.first) || !parse_number(f[4], &p.last) ||
      !parse_number(f[5], &p.offset) || !parse_number(f[6], &p.length) || p.first > p.last) {
    return std::nullopt;
  }
  p.part = *part;
  p.entry = f[2];
  return p;
}

// Opens the record or its bytes file for reading or appending: a regular file only, never
// through a link, never blocking on a FIFO that stands in its place. None when it is not there and
// may be missing.
platform::UniqueFd open_record(int dir_fd, int flags, const char* name, platform::HostOp op,
                               bool missing_ok = false) {
  return platform::open_host_file(name, flags,
                                  {.dir_fd = dir_fd, .op = op, .missing_ok = missing_ok});
}

}  // namespace

const char* problem_kind_name(ProblemKind kind) {
  return kKindNames[static_cast<int>(kind)];
}

std::optional<ProblemKind> problem_kind_from_name(std::string_view name) {
  return from_name<ProblemKind>(kKindNames, name);
}

const char* archive_part_name(ArchivePart part) {
  return kPartNames[static_cast<int>(part)];
}

std::optional<ArchivePart> archive_part_from_name(std::string_view name) {
  return from_name<ArchivePart>(kPartNames, name);
}

bool leaves_unexamined(ProblemKind kind) {
  return kind != ProblemKind::kUnlisted;
}

const char* problem_subject_name(ProblemSubject subject) {
  return kSubjectNames[static_cast<int>(subject)];
}

std::optional<ProblemSubject> problem_subject_from_name(std::string_view name) {
  return from_name<ProblemSubject>(kSubjectNames, name);
}

UnzipProblem UnzipProblem::about_entry(ProblemKind kind, std::string entry, std::string file,
                                       std::string reason) {
  // The subject is left at its default, kEntry.
  UnzipProblem p;
  p.kind = kind;
  p.entry = std::move(entry);
  p.file = std::move(file);
  p.reason = std::move(reason);
  return p;
}

UnzipProblem UnzipProblem::about_archive(ProblemKind kind, std::string reason) {
  UnzipProblem p;
  p.kind = kind;
  p.about = ProblemSubject::kArchive;
  p.reason = std::move(reason);
  return p;
}

UnzipProblem UnzipProblem::about_directory(ProblemKind kind, std::string reason) {
  UnzipProblem p = about_archive(kind, std::move(reason));
  p.about = ProblemSubject::kDirectory;
  return p;
}

UnzipProblem UnzipProblem::about_bytes(ProblemKind kind, uint64_t first, uint64_t last,
                                       std::string reason) {
  UnzipProblem p = about_archive(kind, std::move(reason));
  p.about = ProblemSubject::kBytes;
  p.first = first;
  p.last = last;
  return p;
}

UnzipRecordWriter::UnzipRecordWriter(int dir_fd, std::string_view archive_dos,
                                     std::string_view archive_host)
    : dir_fd_(dir_fd) {
  // O_APPEND without O_TRUNC keeps the blocks of earlier runs in the same folder.
  fd_ = open_record(dir_fd, O_WRONLY | O_APPEND | O_CREAT, kUnzipRecordName,
                    platform::HostOp::kCreateEntry);
  write_line({"begin", archive_dos, archive_host});
}

UnzipRecordWriter::~UnzipRecordWriter() = default;

void UnzipRecordWriter::piece_bytes(const uint8_t* data, size_t size) {
  // Opened on first use, so a run that hands over no bytes creates no bytes file.
  if (!bytes_fd_) {
    bytes_fd_ = open_record(dir_fd_, O_WRONLY | O_APPEND | O_CREAT, kArchiveBytesName,
                            platform::HostOp::kCreateEntry);
    // Earlier runs into the folder left their bytes before ours.
    off_t end = lseek(bytes_fd_.get(), 0, SEEK_END);
    if (end < 0) platform::throw_errno();
    // Offsets count from the start of the file, not of this run: after 500 bytes from earlier
    // runs, the first piece begins at 500.
    bytes_end_ = piece_start_ = static_cast<uint64_t>(end);
  }
  platform::write_all(bytes_fd_.get(), data, size);
  // Counted after the write has returned, so bytes of a failed write never enter a piece's length.
  bytes_end_ += size;
}

void UnzipRecordWriter::piece(ArchivePart part, std::string_view entry, uint64_t first,
                              uint64_t last) {
  // Call this after the piece_bytes calls it describes. With a start of 500 and an end of 530 the
  // line says offset 500, length 30, and the next piece begins at 530. The to_string results live
  // until write_line returns, which is as long as the views of them are needed.
  write_line({"piece", archive_part_name(part), entry, std::to_string(first), std::to_string(last),
              std::to_string(piece_start_), std::to_string(bytes_end_ - piece_start_)});
  piece_start_ = bytes_end_;
}

void UnzipRecordWriter::file(std::string_view name) {
  write_line({"file", name});
}

void UnzipRecordWriter::problem(const UnzipProblem& p) {
  write_line({"problem", problem_kind_name(p.kind), problem_subject_name(p.about), subject_text(p),
              p.file, p.reason});
}

void UnzipRecordWriter::end(uint64_t files_unpacked) {
  // Must be the last line of a run: the reader takes a file, piece or problem line after it as
  // damage.
  write_line({"end", std::to_string(files_unpacked)});
}

void UnzipRecordWriter::write_line(const std::vector<std::string_view>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back('\t');
    // Escaping each field leaves the TAB and LF added here as the only raw ones, which is what
    // lets the reader cut lines and fields blindly.
    line += escape_field(fields[i]);
  }
  line.push_back('\n');
  // One write a line, so that a line is in the record whole or not at all as far as the host
  // allows; a short write is finished off.
  platform::write_all(fd_.get(), line);
}

std::vector<UnzipRun> read_unzip_record(int dir_fd) {
  std::vector<UnzipRun> runs;
  platform::UniqueFd fd =
      open_record(dir_fd, O_RDONLY, kUnzipRecordName, platform::HostOp::kLookupDir, true);
  // No record means no runs, unlike an empty record, which gives one unfinished run below.
  if (!fd) return runs;
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; it is simply tried again.
      if (errno == EINTR) continue;
      platform::throw_errno();
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // PKUNZIP made the record but could not write even its first line (a full disk): a run began
  // and nothing says how it ended.
  if (text.find_first_not_of('\n') == std::string::npos) {
    runs.emplace_back();
    return runs;
  }

  auto damaged_line = [&] {
    // Damage before the first begin line or after an end line gets a new run without a name, so a
    // finished run is not blamed for it. That run stays open, so the lines that follow a spoiled
    // begin line collect in it.
    if (runs.empty() || runs.back().finished) runs.emplace_back();
    runs.back().problems.push_back(
        UnzipProblem::about_archive(ProblemKind::kUnreadable, "the unpacking record is damaged"));
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line cut off before its LF is still read, and start then passes the end of the text
    // and stops the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + start, nl - start);
    start = nl + 1;
    if (line.empty()) continue;
    std::vector<std::string> f = unescaped_fields(line);
    // A begin line opens a new run even when the one before has no end line; that one keeps
    // finished false, which marks it as broken off.
    if (f[0] == "begin" && f.size() == 3) {
      UnzipRun run;
      run.archive_dos = f[1];
      run.archive_host = f[2];
      runs.push_back(std::move(run));
      continue;
    }
    const bool in_run = !runs.empty() && !runs.back().finished;
    // Parsed before the branches, so a malformed problem or piece line leaves its optional empty
    // and falls through to the damage branch.
    std::optional<UnzipProblem> problem = f[0] == "problem" ? parse_problem(f) : std::nullopt;
    std::optional<ArchivePiece> piece = f[0] == "piece" ? parse_piece(f) : std::nullopt;
    if (f[0] == "file" && f.size() == 2 && in_run) {
      runs.back().files.push_back(f[1]);
    } else if (piece && in_run) {
      runs.back().pieces.push_back(std::move(*piece));
    } else if (problem && in_run) {
      runs.back().problems.push_back(std::move(*problem));
    } else if (uint64_t count = 0;
               f[0] == "end" && f.size() == 2 && in_run && parse_number(f[1], &count)) {
      // Reached when the count parsed whole; "end" with a bad number counts as damage and leaves
      // the run unfinished.
      runs.back().files_unpacked = count;
      runs.back().finished = true;
    } else {
      // Unknown kinds, wrong field counts and well-formed lines outside a run all land here.
      damaged_line();
    }
  }
  return runs;
}

platform::UniqueFd open_archive_bytes(int dir_fd) {
  return open_record(dir_fd, O_RDONLY, kArchiveBytesName, platform::HostOp::kLookupDir, true);
}

}  // namespace archex::tools
