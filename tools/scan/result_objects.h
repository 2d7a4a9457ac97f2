// The result file for scripts (ARCHEX_RESULT_FILE): SCAN appends one JSON object per line for
// every archive whose unpacking record it read, and one for every folder it examined without a
// record (SCAN run by hand), so that a script decides from one file whether a folder is clean.
//
// Fields (every object):
//   "type"                  "archive" (a run of PKUNZIP the record tells) or "scan"
//   "folder_dos", "folder"  the folder's DOS path and host path ("" for files named one by one)
//   "files_scanned"         files of the folder examined
//   "infected"              [{"file","host","signature"}]
//   "not_fully_scanned"     [{"file","host","reason"}]: files the engine could not examine in full
//   "damaged"               [{"file","host","reason"}]: files damaged or unreadable
//   "test_signatures_only"  true when only the shipped test signatures were used (no virus scan),
//                           or the daemon names no database version
//   "caveats"               [text]: what the results cannot vouch for, as the report says it
//   "verdict"               "infected" when anything is infected, else "not fully examined" when
//                           anything was not examined in full (or the scan was refused), else
//                           "no virus database" when only the test signatures were used, else
//                           "clean"
// DOS paths and names are given as the characters they show in the code page; a host path that
// is not UTF-8 also under its key + "_bytes", its other bytes escaped as %HH.
// "archive" objects add:
//   "archive", "archive_dos", "archive_host"  its name ("FOO.ZIP"), DOS path and host path
//   "unpacking_finished"    whether the record has the run's end
//   "files_unpacked"        as the record tells
//   "not_unpacked"          [{"kind","about","entry","file","reason"}]: every problem the record
//                           names that leaves something unexamined; kind is "not-unpacked",
//                           "partial", "damaged" or "unreadable"; about is "entry" (entry: its
//                           name), "archive", "central-directory" or "bytes" (with "first" and
//                           "last", the byte offsets, both included; entry ""); file is the DOS
//                           name of what was kept for it, or ""
//   "infected", "not_fully_scanned", "damaged" also name the archive's own bytes (headers,
//                           names, comments, extra fields, bytes no entry claims ...) where
//                           something was found: "file" and "host" are then the archive's, and
//                           "part" says which of its bytes
//   "unlisted"              [{"entry","file"}]: entries the central directory does not list,
//                           unpacked whole and scanned with the folder's files (no fault)
//   "runs_in_folder"        how many runs the folder's record holds (the files of a folder
//                           unpacked into more than once cannot be told apart: each run's object
//                           carries all of them)
// A refused run writes one "scan" object with "refused": why, and no other findings; a run that
// stopped before its end writes one after the objects of what it examined.
#pragma once

#include <string>
#include <vector>

#include "tools/scan/scan_targets.h"
#include "tools/scan/scanner.h"
#include "tools/scan/unzip_findings.h"
#include "tools/unzip_record/unzip_record.h"

namespace archex::tools {

// The result file's objects of one run, gathered as the files are examined (what one file was
// found to be is its ScanResult).
class ResultObjects {
 public:
  // A folder the walk enters, with the runs its record tells (none without a record) and any
  // finding about the record itself (one that cannot be read).
  void folder(const std::string& dos_dir, const std::string& host_dir, std::vector<UnzipRun> runs,
              std::vector<Finding> record_faults);
  // A file examined; it belongs to the folder entered last, or to the files named one by one
  // when it is not in that folder (one examined before any folder is entered goes to its folder
  // when the walk comes to it).
  void file(const ScanItem& item, const ScanResult& result);
  // A file of the folder entered last that the scan could not come to: a finding, not a file
  // scanned.
  void not_scanned(const ScanItem& item, const ScanResult& result);
  // A piece of an archive's own bytes, examined (item.piece says which run of the folder
  // entered last handed it over): its findings are that archive's.
  void piece(const ScanItem& item, const ScanResult& result);
  // The objects, one JSON text each; the end of the results.
  std::vector<std::string> objects(bool test_signatures_only,
                                   const std::vector<std::string>& caveats);

  // The one object of a run that examined nothing.
  static std::string refused(const std::string& why);

 private:
  struct FileFinding {
    ScanItem item;
    ScanResult result;
  };
  struct Folder {
    std::string dos_dir;
    std::string host_dir;
    std::vector<UnzipRun> runs;
    std::vector<Finding> record_faults;
    unsigned scanned = 0;
    std::vector<FileFinding> findings;
    std::vector<FileFinding> piece_findings;  // of the archives' own bytes, by run
  };
  Folder& loose();

  std::vector<Folder> folders_;
  std::vector<FileFinding> early_;  // files examined before any folder was entered
  int current_ = -1;                // index of the folder entered last
  int loose_ = -1;                  // index of the group of files named one by one
};

}  // namespace archex::tools
