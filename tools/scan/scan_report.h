// What SCAN tells: a progress line on the console while it works (one line updated in place on a
// terminal, plain lines otherwise), a line for every finding, and the report file in plain DOS
// text (code page 437, CR LF line ends, no end-of-text mark). The report names every infected, not
// fully scanned, damaged or unreadable file, and every part of an archive the unpacking could not
// hand over. Lines and subjects given here are shown text (tools/tool_base/tool_console.h); DOS
// paths are given as DOS text and shown here.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/scan/scan_targets.h"
#include "tools/scan/scanner.h"
#include "tools/scan/unzip_findings.h"

namespace archex::tools {

struct ScanCounts {
  unsigned scanned = 0;
  unsigned infected = 0;
  unsigned not_fully_scanned = 0;
  unsigned damaged = 0;
  unsigned missing = 0;  // targets that name nothing
};

// A file as the lines name it, as shown text: its DOS path, with the host name in parentheses
// where an alias stands for it.
std::string shown_path(const ScanItem& item);
// "C:\TEMP\FOO\EICAR.COM: infected by Eicar" and the like, as shown text; the host name follows
// the DOS path in parentheses where an alias stands for it. The result's detail is host text.
std::string finding_line(const ScanItem& item, const ScanResult& result);
// The same for a finding about something else: "C:\ZIPS\FOO.ZIP entry X: not fully scanned: ...";
// its subject and detail are shown text already.
std::string finding_line(const Finding& finding);

// "Summary: 3 files scanned, 1 infected, 0 not fully scanned, 0 damaged or unreadable."
std::string summary_line(const ScanCounts& counts);

class ScanReport {
 public:
  // console: where progress and findings go; terminal: whether it is one; report: the report
  // file or null; bell: BEL on every find.
  ScanReport(std::FILE* console, bool terminal, std::FILE* report, bool bell);

  // Lines that open the report and the console output.
  void header(const std::vector<std::string>& lines);
  // The file about to be examined, as the n-th (its DOS path as DOS text).
  void progress(unsigned n, const std::string& dos_path);
  // The result for one file; a clean one is only counted.
  void result(const ScanItem& item, const ScanResult& result);
  // A finding about a part of an archive or a folder, counted by its kind but not as a file; a
  // note is a line of its own, not counted.
  void named(const Finding& finding);
  // A line of its own on the console and in the report.
  void note(const std::string& text);
  // A target that names nothing (its DOS path as DOS text; the reason shown text).
  void missing(const std::string& dos_path, const std::string& reason);
  // The summary; returns the counts.
  const ScanCounts& finish();

 private:
  // Counts a finding of this kind (and rings for an infected one).
  void count(ScanResult::Kind kind);
  // BEL to the terminal: the console when it is one, else the controlling terminal if any.
  void ring_bell();
  // A line on the console, after blanking the progress line.
  void console_line(const std::string& text);
  // A line of the report, ended by CR LF; nothing without a report.
  void report_line(const std::string& text);

  std::FILE* console_;
  bool terminal_;
  std::FILE* report_;
  bool bell_;
  bool progress_shown_ = false;
  ScanCounts counts_;
};

}  // namespace archex::tools
