#include "driver/run_result.h"

#include <cstdio>

#include "platform/conditions.h"
#include "platform/cp437.h"

namespace archex {
namespace {

// How bad a verdict of SCAN's is, for the worst of several; -1 for none known.
int severity(const std::string& verdict) {
  static constexpr const char* kOrder[] = {"clean", "no virus database", "not fully examined",
                                           "infected"};
  for (int i = 0; i < 4; ++i) {
    if (verdict == kOrder[i]) return i;
  }
  return -1;
}

const char* program_name(Deliverable which) {
  return which == Deliverable::kArchex ? "archex" : "archex-batch";
}

const char* end_name(const RunSummary& run) {
  switch (run.kind) {
    case ProgramEnd::Kind::kFatal:
      return "fatal";
    case ProgramEnd::Kind::kBreak:
      return "break";
    case ProgramEnd::Kind::kNormal:
      break;
  }
  switch (run.run_end) {
    case RunEnd::kQuit:
      return "quit";
    case RunEnd::kClosing:
      return "closing";
    case RunEnd::kEmptyListingAlert:
    case RunEnd::kInvalidDirectoryAlert:
      return "alert";
    case RunEnd::kNone:
      break;
  }
  // end_program is called only by the quit, closing and alert steps, which all name their end.
  return "fatal";
}

}  // namespace

std::string archive_verdict(const std::vector<platform::JsonFields>& objects,
                            const std::string& folder_host) {
  std::string worst;
  bool infected_loose = false;
  for (const platform::JsonFields& o : objects) {
    auto field = [&](const char* key) {
      auto it = o.find(key);
      return it == o.end() ? std::string() : it->second;
    };
    std::string folder = o.count("folder_bytes")
                             ? platform::unescape_host_bytes(field("folder_bytes"))
                             : field("folder");
    if (folder_host.empty() || folder != folder_host) continue;
    std::string verdict = field("verdict");
    if (field("type") == "archive") {
      if (severity(verdict) > severity(worst)) worst = verdict;
    } else if (verdict == "infected") {
      infected_loose = true;  // the folder's files were scanned without a record of the archive
    }
  }
  if (infected_loose) return "infected";
  return worst.empty() ? "not examined" : worst;
}

RunSummary summarize_run(Deliverable which, const ProgramEnd& end, const MainRoutine& routine,
                         const platform::Drives& drives, uint64_t results_from) {
  RunSummary run;
  run.program = which;
  run.target_dir = routine.variables().target_dir;
  run.kind = end.kind;
  run.run_end = routine.run_end();
  if (end.kind == ProgramEnd::Kind::kFatal) {
    run.error = end.error;
  } else if (end.kind == ProgramEnd::Kind::kNormal &&
             run.run_end == RunEnd::kInvalidDirectoryAlert) {
    run.error = routine.engine().last_error();
  }
  run.archives = routine.archives_listed();
  std::vector<platform::JsonFields> objects;
  try {
    objects = platform::read_result_objects(results_from);
  } catch (const platform::DosFailure&) {
    // Unreadable: no archive has a verdict, and each says "not examined".
  }
  for (const HandledArchive& a : routine.archives_handled()) {
    run.archive_results.push_back(
        {a.name + ".ZIP", a.folder_dos, a.folder_host, archive_verdict(objects, a.folder_host)});
  }
  run.reason = routine.reasons().first();
  try {
    run.folder = drives.current_host_dir();
  } catch (const platform::DosFailure&) {
    // The final directory was removed during the run: the object says null.
    run.folder.clear();
  }
  return run;
}

std::string run_result_object(const RunSummary& run) {
  std::string end = end_name(run);
  platform::JsonObject o;
  o.text("type", "run")
      .text("program", program_name(run.program))
      .dos("target", run.target_dir)
      .text("end", end);
  if (end == "alert") {
    o.text("alert",
           run.run_end == RunEnd::kEmptyListingAlert ? "empty-listing" : "invalid-directory");
  } else {
    o.raw("alert", "null");
  }
  if (run.error) {
    o.number("error", run.error->number()).text("message", error_text(run.error->number()));
    if (run.error->line()) {
      o.number("line", *run.error->line());
    } else {
      o.raw("line", "null");
    }
  } else {
    o.raw("error", "null").raw("message", "null").raw("line", "null");
  }
  o.number("archives", static_cast<uint64_t>(run.archives));
  if (end == "closing" && !run.folder.empty()) {
    o.host("folder", run.folder);
  } else {
    o.raw("folder", "null");
  }
  std::vector<std::string> results;
  for (const RunSummary::ArchiveResult& a : run.archive_results) {
    platform::JsonObject r;
    r.dos("archive", a.name);
    if (a.folder_host.empty()) {
      r.raw("folder_dos", "null").raw("folder", "null");
    } else {
      r.dos("folder_dos", a.folder_dos).host("folder", a.folder_host);
    }
    results.push_back(r.text("verdict", a.verdict).str());
  }
  o.raw("archive_results", platform::json_array(results));
  if (run.reason) {
    platform::JsonObject r;
    r.text("operation", run.reason->operation)
        .text("dos", run.reason->dos)
        .text("host", run.reason->host)
        .text("error", run.reason->error)
        .text("text", run.reason->text);
    o.raw("reason", r.str());
  } else {
    o.raw("reason", "null");
  }
  return o.str();
}

void append_run_object(const RunSummary& run) {
  try {
    platform::append_result_line(run_result_object(run));
  } catch (const platform::DosFailure& f) {
    std::fprintf(stderr, "%s: the result file (ARCHEX_RESULT_FILE) could not be written: %s\n",
                 program_name(run.program), f.what());
  }
}

}  // namespace archex
