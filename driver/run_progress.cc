#include "driver/run_progress.h"

#include <cctype>

#include "platform/cp437.h"

namespace archex {
namespace {

Text upper_name(Deliverable which) {
  return which == Deliverable::kArchexBatch ? "ARCHEX-BATCH" : "ARCHEX";
}

// The host folder that holds a host path.
std::string parent_of(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : host.substr(0, slash);
}

}  // namespace

Text progress_title(Deliverable which, int n, int total, const Text& dos_archive) {
  Text count = std::to_string(n) + (total > 0 ? "/" + std::to_string(total) : "");
  return upper_name(which) + " " + count + " " + dos_archive;
}

Text batch_scan_title(const Text& target_dir, int archives) {
  return upper_name(Deliverable::kArchexBatch) + " SCAN " + target_dir + " (" +
         std::to_string(archives) + (archives == 1 ? " archive)" : " archives)");
}

int listing_total(std::string_view listing) {
  size_t at = listing.find(" file(s)");
  if (at == std::string_view::npos) return 0;
  size_t begin = at;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(listing[begin - 1]))) --begin;
  if (begin == at || at - begin > 9) return 0;
  return std::stoi(std::string(listing.substr(begin, at - begin)));
}

std::vector<std::string> summary_lines(const RunSummary& run) {
  std::vector<std::string> lines;
  if (run.archive_results.empty()) return lines;
  bool batch = run.program == Deliverable::kArchexBatch;
  std::string target = platform::cp437_to_utf8(run.target_dir);
  std::string prefix = target.empty() ? "" : target + "\\";

  struct Finding {
    std::string archive;
    std::string note;
  };
  std::vector<Finding> infected, partial;
  size_t no_database = 0;
  for (const RunSummary::ArchiveResult& a : run.archive_results) {
    std::string report;
    if (!a.folder_host.empty())
      report = (batch ? parent_of(a.folder_host) : a.folder_host) + "/ARX.RPT";
    Finding f{prefix + platform::cp437_to_utf8(a.name),
              report.empty() ? "" : " (report " + report + ")"};
    if (a.verdict == "infected") {
      infected.push_back(f);
    } else if (a.verdict == "no virus database") {
      ++no_database;
    } else if (a.verdict != "clean") {
      if (a.verdict == "not examined") f.note = " (SCAN gave no result for it)";
      partial.push_back(f);
    }
  }

  size_t n = run.archive_results.size();
  std::string head = (target.empty() ? std::string("the current directory") : target) + ": " +
                     std::to_string(n) + (n == 1 ? " archive, " : " archives, ") +
                     std::to_string(infected.size()) + " infected, " +
                     std::to_string(partial.size()) + " not fully examined";
  if (no_database > 0)
    head += ", " + std::to_string(no_database) + " examined with the test signatures only";
  lines.push_back(head);
  auto name_them = [&](const std::vector<Finding>& list, const std::string& what) {
    for (size_t k = 0; k < list.size() && k < kListed; ++k)
      lines.push_back(what + ": " + list[k].archive + list[k].note);
    if (list.size() > kListed)
      lines.push_back("... and " + std::to_string(list.size() - kListed) + " more " + what);
  };
  name_them(infected, "infected");
  name_them(partial, "not fully examined");
  return lines;
}

}  // namespace archex
