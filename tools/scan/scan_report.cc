#include "tools/scan/scan_report.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/host_fd.h"
#include "tools/tool_base/tool_console.h"

namespace archex::tools {

namespace {

// The progress line stays within one 80-column row so that a CR brings it back.
constexpr size_t kProgressWidth = 79;

// "subject: what detail", all shown text.
std::string finding_text(const std::string& subject, ScanResult::Kind kind,
                         const std::string& detail) {
  switch (kind) {
    case ScanResult::Kind::kClean:
      return subject + ": clean";
    case ScanResult::Kind::kInfected:
      return subject + ": infected by " + detail;
    case ScanResult::Kind::kNotFullyScanned:
      return subject + ": not fully scanned: " + detail;
    case ScanResult::Kind::kError:
      return subject + ": damaged or unreadable: " + detail;
  }
  return subject;
}

}  // namespace

std::string shown_path(const ScanItem& item) {
  std::string path = shown_dos(item.dos_path);
  if (item.host_name.empty()) return path;
  return path + " (" + shown_host(item.host_name) + ")";
}

std::string finding_line(const ScanItem& item, const ScanResult& result) {
  return finding_text(shown_path(item), result.kind, shown_host(result.detail));
}

std::string finding_line(const Finding& finding) {
  return finding_text(finding.subject, finding.result.kind, finding.result.detail);
}

std::string summary_line(const ScanCounts& c) {
  std::string line = "Summary: " + std::to_string(c.scanned) + " files scanned, " +
                     std::to_string(c.infected) + " infected, " +
                     std::to_string(c.not_fully_scanned) + " not fully scanned, " +
                     std::to_string(c.damaged) + " damaged or unreadable";
  if (c.missing > 0) line += ", " + std::to_string(c.missing) + " targets not found";
  return line + ".";
}

ScanReport::ScanReport(std::FILE* console, bool terminal, std::FILE* report, bool bell)
    : console_(console), terminal_(terminal), report_(report), bell_(bell) {}

void ScanReport::header(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    console_line(l);
    report_line(l);
  }
  report_line("");
}

void ScanReport::progress(unsigned n, const std::string& dos_path) {
  std::string text = "Scanning " + std::to_string(n) + ": " + shown_dos(dos_path);
  if (!terminal_) {
    console_line(text);
    return;
  }
  std::fputc('\r', console_);
  std::fputs(ConsoleCharset::of_environment().fit(text, kProgressWidth).c_str(), console_);
  std::fflush(console_);
  progress_shown_ = true;
}

void ScanReport::result(const ScanItem& item, const ScanResult& result) {
  ++counts_.scanned;
  if (result.kind == ScanResult::Kind::kClean) return;
  count(result.kind);
  std::string line = finding_line(item, result);
  console_line(line);
  report_line(line);
}

void ScanReport::named(const Finding& finding) {
  if (finding.note) {
    note(finding.subject + ": " + finding.result.detail);
    return;
  }
  if (finding.result.kind == ScanResult::Kind::kClean) return;
  count(finding.result.kind);
  std::string line = finding_line(finding);
  console_line(line);
  report_line(line);
}

void ScanReport::note(const std::string& text) {
  console_line(text);
  report_line(text);
}

void ScanReport::count(ScanResult::Kind kind) {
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

void ScanReport::missing(const std::string& dos_path, const std::string& reason) {
  ++counts_.missing;
  std::string line = shown_dos(dos_path) + ": " + reason;
  console_line(line);
  report_line(line);
}

const ScanCounts& ScanReport::finish() {
  std::string line = summary_line(counts_);
  report_line("");
  report_line(line);
  console_line(line);
  return counts_;
}

void ScanReport::ring_bell() {
  if (terminal_) {
    std::fputc('\a', console_);
    return;
  }
  // The console is redirected: the bell still goes to the terminal, never into the output.
  platform::UniqueFd tty(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (tty) platform::try_write_all(tty.get(), "\a");
}

void ScanReport::console_line(const std::string& text) {
  if (progress_shown_) {
    // Blank the progress line so that the finding stands alone on its row.
    std::fputc('\r', console_);
    std::fputs(std::string(kProgressWidth, ' ').c_str(), console_);
    std::fputc('\r', console_);
    progress_shown_ = false;
  }
  tools::console_line(console_, text);
}

void ScanReport::report_line(const std::string& text) {
  if (report_ == nullptr) return;
  std::string line = report_text(text);
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), report_);
}

}  // namespace archex::tools
