/*
 * Words the runs of an unpacking record as findings, and tracks which recorded files the scan has
 * yet to meet. archive_of names the archive, problem_subject and piece_subject extend that name,
 * and findings_of_run pairs each subject with a result. UnpackedFiles works by elimination: enter
 * fills the map of expected files, examined strikes out what turns up, and not_scanned reports the
 * rest, so it has to be called before the next enter discards them.
 */
#include "tools/scan/unzip_findings.h"

#include "platform/drives/dos_names.h"
#include "tools/tool_base/tool_console.h"
#include "tools/tool_base/tool_env.h"

namespace archex::tools {

namespace {

// The record holds the archive's path as DOS text, an entry's name as shown text, the file left
// and the reason as host text; findings are shown text.
std::string with_reason(const std::string& what, const std::string& reason) {
  // Only the reason is converted, so what must already be shown text; a second conversion would
  // escape the '<' of its escapes again.
  return reason.empty() ? what : what + " (" + shown_host(reason) + ")";
}

// Lines of a damaged record may stand before any archive is named.
std::string archive_of(const UnzipRun& run, const std::string& dir_dos) {
  return run.archive_dos.empty() ? "the unpacking record in " + shown_dos(dir_dos)
                                 : shown_dos(run.archive_dos);
}

}  // namespace

std::string problem_subject(const UnzipRun& run, const UnzipProblem& p,
                            const std::string& dir_dos) {
  const std::string archive = archive_of(run, dir_dos);
  switch (p.about) {
    case ProblemSubject::kEntry:
      return archive + " entry " + p.entry;
    case ProblemSubject::kDirectory:
      return archive + " central directory";
    case ProblemSubject::kBytes:
      return archive + " bytes " + std::to_string(p.first) + "-" + std::to_string(p.last);
    case ProblemSubject::kArchive:
      break;
  }
  return archive;
}

std::string piece_description(const ArchivePiece& piece) {
  const std::string bytes = std::to_string(piece.first) + "-" + std::to_string(piece.last);
  // Stays empty for a piece that belongs to no entry, so the cases below append it without a test.
  const std::string of_entry = piece.entry.empty() ? "" : " of entry " + piece.entry;
  switch (piece.part) {
    case ArchivePart::kHeaders:
      return "headers and short fields (bytes " + bytes + ")";
    case ArchivePart::kName:
      return "name" + of_entry + " (bytes " + bytes + ")";
    case ArchivePart::kExtra:
      return "extra field" + of_entry + " (bytes " + bytes + ")";
    case ArchivePart::kComment:
      return "comment" + of_entry + " (bytes " + bytes + ")";
    case ArchivePart::kArchiveComment:
      return "comment (bytes " + bytes + ")";
    case ArchivePart::kStreamTail:
      return "bytes " + bytes + " after the end of the data stream" + of_entry;
    case ArchivePart::kPackedData:
      return "packed data" + of_entry + " as it stands (bytes " + bytes + ")";
    case ArchivePart::kUnclaimed:
      return "bytes " + bytes + " no entry claims";
    case ArchivePart::kDirectoryRest:
      return "bytes " + bytes + " of the central directory after its last entry";
    case ArchivePart::kZip64Data:
      return "zip64 end record's extensible data (bytes " + bytes + ")";
  }
  return "bytes " + bytes;
}

std::string piece_subject(const UnzipRun& run, const ArchivePiece& piece,
                          const std::string& dir_dos) {
  return archive_of(run, dir_dos) + " " + piece_description(piece);
}

std::vector<Finding> findings_of_run(const UnzipRun& run, const std::string& dir_dos) {
  using Kind = ScanResult::Kind;
  std::vector<Finding> out;
  for (const UnzipProblem& p : run.problems) {
    // The folder is DOS text and the file name host text, so each half gets its own conversion
    // before they are joined. An empty result tells the cases below to leave out the "as" wording.
    std::string file = p.file.empty() ? "" : shown_dos(join_dos(dir_dos, "")) + shown_host(p.file);
    Finding f{problem_subject(run, p, dir_dos), {}, false};
    switch (p.kind) {
      case ProblemKind::kNotUnpacked:
        f.result = {Kind::kNotFullyScanned, with_reason("not unpacked", p.reason)};
        break;
      case ProblemKind::kPartial:
        // The part that was kept may scan as clean, which says nothing of the missing rest, hence
        // kNotFullyScanned.
        f.result = {
            Kind::kNotFullyScanned,
            with_reason(file.empty() ? "only part unpacked" : "only part unpacked, as " + file,
                        p.reason)};
        break;
      case ProblemKind::kDamaged:
        f.result = {Kind::kError, file.empty() ? with_reason("damaged, not kept", p.reason)
                                               : with_reason("damaged", p.reason) + ", kept as " +
                                                     file + " and scanned as it reads"};
        break;
      case ProblemKind::kUnlisted:
        // The flag tells this apart from a plain clean result, which has the same kind.
        f.note = true;
        f.result = {Kind::kClean, "not listed in the archive's central directory; unpacked whole" +
                                      (file.empty() ? std::string() : " as " + file) +
                                      ", scanned with the folder's files"};
        break;
      case ProblemKind::kUnreadable:
        f.result = {Kind::kNotFullyScanned, with_reason("the archive could not be read", p.reason)};
        break;
    }
    out.push_back(std::move(f));
  }
  // Added even when there are no problems: a run cut short may have left entries that no problem
  // mentions.
  if (!run.finished) {
    out.push_back({archive_of(run, dir_dos),
                   {Kind::kNotFullyScanned, "the unpacking did not finish"},
                   false});
  }
  return out;
}

void UnpackedFiles::enter(const std::string& dos_dir, const std::string& host_dir,
                          const std::vector<UnzipRun>& runs, bool every_file) {
  dos_dir_ = dos_dir;
  // Cleared before the early return below, so that a pattern taking only some files does not
  // inherit the previous folder's expectations.
  expected_.clear();
  open_ = true;
  if (!every_file) return;
  for (const UnzipRun& run : runs) {
    // A file named by several runs gives one entry. The key has to equal ScanItem::host_path
    // character for character, since examined erases by plain string comparison.
    for (const std::string& name : run.files) expected_.emplace(host_dir + "/" + name, name);
  }
  // Files examined before the first enter count as met. The set is never emptied, so it applies to
  // every folder entered later.
  for (const std::string& path : before_) expected_.erase(path);
}

void UnpackedFiles::examined(const ScanItem& item) {
  if (!open_) {
    before_.insert(item.host_path);
    return;
  }
  expected_.erase(item.host_path);
}

std::vector<std::pair<ScanItem, ScanResult>> UnpackedFiles::not_scanned() {
  std::vector<std::pair<ScanItem, ScanResult>> out;
  for (const auto& [path, name] : expected_) {
    // The name the file would be seen under, were it there alone.
    std::string dos_name = platform::assign_dos_names({name}).front();
    // The host name is filled in only when the DOS name differs from it, as ScanItem requires.
    ScanItem item{join_dos(dos_dir_, dos_name), path, same_spelling(name, dos_name) ? "" : name};
    out.push_back({item,
                   {ScanResult::Kind::kNotFullyScanned,
                    "not scanned: PKUNZIP unpacked it, but it is no longer there as a file"}});
  }
  // A second call before the next enter therefore returns an empty list.
  expected_.clear();
  return out;
}

}  // namespace archex::tools
