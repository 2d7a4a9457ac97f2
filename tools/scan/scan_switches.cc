#include "tools/scan/scan_switches.h"

#include "tools/tool_base/tool_env.h"

namespace archex::tools {

namespace {

// Splits a word at each '/' into what stands before the first switch and the switches.
std::vector<std::string> switches_of(const std::string& word, std::string* before) {
  std::vector<std::string> out;
  size_t slash = word.find('/');
  *before = word.substr(0, slash);
  while (slash != std::string::npos) {
    size_t next = word.find('/', slash + 1);
    out.push_back(word.substr(slash + 1, next == std::string::npos ? next : next - slash - 1));
    slash = next;
  }
  return out;
}

}  // namespace

ScanRequest parse_scan_tail(std::string_view tail) {
  ScanRequest req;
  std::vector<std::string> words = split_words(tail);
  bool want_report = false;
  for (const std::string& word : words) {
    std::string before;
    std::vector<std::string> switches = switches_of(word, &before);
    if (!before.empty()) {
      if (want_report) {
        req.report = before;
        want_report = false;
      } else {
        req.targets.push_back(before);
      }
    }
    for (const std::string& sw : switches) {
      if (want_report) {
        if (req.error.empty()) req.error = "/REPORT needs a file name";
        want_report = false;
      }
      std::string name = upper(sw);
      std::string value;
      size_t eq = name.find_first_of("=:");
      if (eq != std::string::npos) {
        value = sw.substr(eq + 1);
        name.resize(eq);
      }
      if (name == "NOMEM") {
        req.no_memory = true;
      } else if (name == "A") {
        req.all_files = true;
      } else if (name == "BELL") {
        req.bell = true;
      } else if (name == "SUB") {
        req.subdirectories = true;
      } else if (name == "RPTCOR") {
        req.report_damaged = true;
      } else if (name == "REPORT") {
        if (value.empty()) {
          want_report = true;
        } else {
          req.report = value;
        }
      } else if (req.error.empty()) {
        req.error = "Invalid switch - /" + sw;
      }
    }
  }
  if (want_report && req.error.empty()) req.error = "/REPORT needs a file name";
  return req;
}

}  // namespace archex::tools
