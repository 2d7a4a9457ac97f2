// What SCAN tells: a progress line on the console while it works (one line updated in place on a
// terminal, plain lines otherwise), a line for every finding, and the report file in plain DOS
// text (CR LF line ends, no end-of-text mark). The report always names infected and
// not-fully-scanned files; damaged and unreadable files only when asked (/RPTCOR).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/scan/scan_targets.h"
#include "tools/scan/scanner.h"

namespace archex::tools {

struct ScanCounts {
  unsigned scanned = 0;
  unsigned infected = 0;
  unsigned not_fully_scanned = 0;
  unsigned damaged = 0;
  unsigned missing = 0;  // targets that name nothing
};

// "C:\TEMP\FOO\EICAR.COM: infected by Eicar" and the like; the host name follows the DOS path in
// parentheses where an alias stands for it.
std::string finding_line(const ScanItem& item, const ScanResult& result);

// "Summary: 3 files scanned, 1 infected, 0 not fully scanned, 0 damaged or unreadable."
std::string summary_line(const ScanCounts& counts);

class ScanLog {
 public:
  // console: where progress and findings go; terminal: whether it is one; report: the report
  // file or null; bell: BEL on every find; report_damaged: /RPTCOR.
  ScanLog(std::FILE* console, bool terminal, std::FILE* report, bool bell, bool report_damaged);

  // Lines that open the report and the console output.
  void header(const std::vector<std::string>& lines);
  // The file about to be examined, as the n-th.
  void progress(unsigned n, const std::string& dos_path);
  // The result for one file; a clean one is only counted.
  void result(const ScanItem& item, const ScanResult& result);
  // A target that names nothing.
  void missing(const std::string& dos_path, const std::string& reason);
  // The summary; returns the counts.
  const ScanCounts& finish();

 private:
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
  bool report_damaged_;
  bool progress_shown_ = false;
  ScanCounts counts_;
};

}  // namespace archex::tools
