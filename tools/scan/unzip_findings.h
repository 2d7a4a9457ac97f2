// What the unpacking record of a folder means for the scan: every entry PKUNZIP could not hand
// over whole becomes a finding of the report, so that nothing it left out reads as clean.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/scan/scan_targets.h"
#include "tools/scan/scanner.h"
#include "tools/unzip_record/unzip_record.h"

namespace archex::tools {

// A finding about something other than one examined file: a part of an archive, a folder. A
// note tells of something that was examined all the same (an entry the central directory does
// not list, unpacked whole): it is said, and counts as nothing.
// Its subject and its result's detail are shown text (tools/tool_base/tool_console.h).
struct Finding {
  std::string subject;  // "C:\ZIPS\FOO.ZIP entry EICAR.COM", "C:\ZIPS\FOO.ZIP"
  ScanResult result;
  bool note = false;
};

// The subject of a problem of a run: the archive, its central directory, one of its entries or a
// range of its bytes, as the problem's own field says; shown text (dir_dos is DOS text).
std::string problem_subject(const UnzipRun& run, const UnzipProblem& p, const std::string& dir_dos);

// What a piece of an archive's own bytes is, after the archive's path, as shown text: "comment
// of entry X.TXT (bytes 100-167)", "bytes 0-511 no entry claims".
std::string piece_description(const ArchivePiece& piece);

// The piece's subject: the archive (as problem_subject names it) and what of it the piece is.
std::string piece_subject(const UnzipRun& run, const ArchivePiece& piece,
                          const std::string& dir_dos);

// The findings of one recorded run of PKUNZIP in the folder dir_dos (DOS text): one per problem
// (not unpacked, partly unpacked and an unreadable archive are not fully scanned; a file kept
// although its check failed is damaged, and is scanned as a file of the folder; an unlisted entry
// unpacked whole is a note), and one when the run did not finish.
std::vector<Finding> findings_of_run(const UnzipRun& run, const std::string& dir_dos);

// The files the records of the folders walked say PKUNZIP created, held against the files the
// scan comes to: one that it does not come to (deleted or replaced since the unpacking) is
// named, never taken for clean. Told on one thread, in the order of the scan.
class UnpackedFiles {
 public:
  // A folder the walk enters, with the runs its record tells; every_file: the walk takes every
  // file of the folder (a pattern that takes only some expects nothing).
  void enter(const std::string& dos_dir, const std::string& host_dir,
             const std::vector<UnzipRun>& runs, bool every_file);
  // A file the scan came to, whatever it found.
  void examined(const ScanItem& item);
  // The files of the folder entered last that the scan did not come to, each with what it is
  // told; the folder is then done.
  std::vector<std::pair<ScanItem, ScanResult>> not_scanned();

 private:
  std::string dos_dir_;
  std::map<std::string, std::string> expected_;  // host path: host name
  std::set<std::string> before_;                 // host paths come to before any folder
  bool open_ = false;
};

}  // namespace archex::tools
