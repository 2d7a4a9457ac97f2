#include "tools/scan/scan_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace archex::tools {

namespace {

// The progress line stays within one 80-column row so that a CR brings it back.
constexpr size_t kProgressWidth = 79;

// Control bytes from host names would reach the terminal and the report as sequences.
std::string clean_text(std::string text) {
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

std::string shown_path(const ScanItem& item) {
  if (item.host_name.empty()) return item.dos_path;
  return item.dos_path + " (" + item.host_name + ")";
}

std::string finding_line(const ScanItem& item, const ScanResult& result) {
  return finding_line(shown_path(item), result);
}

std::string finding_line(const std::string& subject, const ScanResult& result) {
  std::string what;
  switch (result.kind) {
    case ScanResult::Kind::kClean:
      what = "clean";
      break;
    case ScanResult::Kind::kInfected:
      what = "infected by " + result.detail;
      break;
    case ScanResult::Kind::kNotFullyScanned:
      what = "not fully scanned: " + result.detail;
      break;
    case ScanResult::Kind::kError:
      what = "damaged or unreadable: " + result.detail;
      break;
  }
  return clean_text(subject + ": " + what);
}

std::string summary_line(const ScanCounts& c) {
  std::string line = "Summary: " + std::to_string(c.scanned) + " files scanned, " +
                     std::to_string(c.infected) + " infected, " +
                     std::to_string(c.not_fully_scanned) + " not fully scanned, " +
                     std::to_string(c.damaged) + " damaged or unreadable";
  if (c.missing > 0) line += ", " + std::to_string(c.missing) + " targets not found";
  return line + ".";
}

ScanLog::ScanLog(std::FILE* console, bool terminal, std::FILE* report, bool bell)
    : console_(console), terminal_(terminal), report_(report), bell_(bell) {}

void ScanLog::header(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    console_line(clean_text(l));
    report_line(clean_text(l));
  }
  report_line("");
}

void ScanLog::progress(unsigned n, const std::string& dos_path) {
  std::string text = clean_text("Scanning " + std::to_string(n) + ": " + dos_path);
  if (!terminal_) {
    console_line(text);
    return;
  }
  if (text.size() > kProgressWidth) text = text.substr(0, kProgressWidth);
  text.resize(kProgressWidth, ' ');
  std::fputc('\r', console_);
  std::fputs(text.c_str(), console_);
  std::fflush(console_);
  progress_shown_ = true;
}

void ScanLog::result(const ScanItem& item, const ScanResult& result) {
  ++counts_.scanned;
  if (result.kind == ScanResult::Kind::kClean) return;
  count(result.kind);
  std::string line = finding_line(item, result);
  console_line(line);
  report_line(line);
}

void ScanLog::named(const Finding& finding) {
  if (finding.note) {
    note(finding.subject + ": " + finding.result.detail);
    return;
  }
  if (finding.result.kind == ScanResult::Kind::kClean) return;
  count(finding.result.kind);
  std::string line = finding_line(finding.subject, finding.result);
  console_line(line);
  report_line(line);
}

void ScanLog::note(const std::string& text) {
  console_line(clean_text(text));
  report_line(clean_text(text));
}

void ScanLog::count(ScanResult::Kind kind) {
  switch (kind) {
    case ScanResult::Kind::kClean:
      return;
    case ScanResult::Kind::kInfected:
      ++counts_.infected;
      if (bell_) ring_bell();
      break;
    case ScanResult::Kind::kNotFullyScanned:
      ++counts_.not_fully_scanned;
      break;
    case ScanResult::Kind::kError:
      ++counts_.damaged;
      break;
  }
}

void ScanLog::missing(const std::string& dos_path, const std::string& reason) {
  ++counts_.missing;
  std::string line = clean_text(dos_path + ": " + reason);
  console_line(line);
  report_line(line);
}

const ScanCounts& ScanLog::finish() {
  std::string line = summary_line(counts_);
  report_line("");
  report_line(line);
  console_line(line);
  return counts_;
}

void ScanLog::ring_bell() {
  if (terminal_) {
    std::fputc('\a', console_);
    return;
  }
  // The console is redirected: the bell still goes to the terminal, never into the output.
  int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  ssize_t ignored = write(tty, "\a", 1);
  (void)ignored;
  close(tty);
}

void ScanLog::console_line(const std::string& text) {
  if (progress_shown_) {
    // Blank the progress line so that the finding stands alone on its row.
    std::fputc('\r', console_);
    std::fputs(std::string(kProgressWidth, ' ').c_str(), console_);
    std::fputc('\r', console_);
    progress_shown_ = false;
  }
  std::fputs(text.c_str(), console_);
  std::fputc('\n', console_);
}

void ScanLog::report_line(const std::string& text) {
  if (report_ == nullptr) return;
  std::fputs(text.c_str(), report_);
  std::fputs("\r\n", report_);
}

}  // namespace archex::tools
