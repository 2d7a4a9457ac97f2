/*
 * Sorts scan results into one group per folder and turns the groups into JSON texts, each with a
 * verdict. folder() opens a group and makes it current, and file(), not_scanned() and piece() add
 * to what was entered last, so the calls must follow the order of the walk. Files examined before
 * the first folder wait in early_ until their folder is entered, and files outside the current
 * folder go to the group loose() makes. objects() comes last: it empties early_, then writes one
 * object per archive run, or one for a group without runs.
 */
#include "tools/scan/result_objects.h"

#include <algorithm>

#include "platform/json.h"
#include "tools/tool_base/tool_console.h"

namespace archex::tools {

namespace {

using platform::json_array;
using platform::JsonObject;

constexpr const char* kClean = "clean";
constexpr const char* kInfected = "infected";
constexpr const char* kNotFullyExamined = "not fully examined";
// Clean of what the signatures in use know, and those are the test signatures alone.
constexpr const char* kNoVirusDatabase = "no virus database";

// "C:\Z\A.ZIP" gives "A.ZIP"; a name without a backslash is returned whole.
std::string leaf_of(const std::string& dos_path) {
  size_t slash = dos_path.rfind('\\');
  return slash == std::string::npos ? dos_path : dos_path.substr(slash + 1);
}

// Only the direct parent counts: "C:\Z\A\F" is in "C:\Z\A", but "C:\Z\A\SUB\F" is not. The
// comparison is exact, letter case included.
bool in_folder(const std::string& dos_path, const std::string& dos_dir) {
  size_t slash = dos_path.rfind('\\');
  if (slash == std::string::npos) return false;
  std::string parent = dos_path.substr(0, slash);
  std::string dir = dos_dir;
  // A root keeps its backslash: "C:\" must become "C:" to equal the parent cut from "C:\F.COM".
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  return parent == dir;
}

// The three lists of findings an object gives.
struct Lists {
  std::vector<std::string> infected, not_full, damaged;
  // The caller fills o with what names the file; this adds the detail and picks the list. A clean
  // result adds nothing, so empty lists mean nothing was found.
  void add(JsonObject o, const ScanResult& r) {
    switch (r.kind) {
      case ScanResult::Kind::kInfected:
        infected.push_back(o.text("signature", r.detail).str());
        break;
      case ScanResult::Kind::kNotFullyScanned:
        not_full.push_back(o.text("reason", r.detail).str());
        break;
      case ScanResult::Kind::kError:
        damaged.push_back(o.text("reason", r.detail).str());
        break;
      case ScanResult::Kind::kClean:
        break;
    }
  }
};

}  // namespace

void ResultObjects::folder(const std::string& dos_dir, const std::string& host_dir,
                           std::vector<UnzipRun> runs, std::vector<Finding> record_faults) {
  folders_.push_back({dos_dir, host_dir, std::move(runs), std::move(record_faults), 0, {}, {}});
  // Kept as an index, not a pointer: loose() may append to folders_ later and move its elements.
  current_ = static_cast<int>(folders_.size()) - 1;
  // A file examined before the walk came to its folder (the old file at the report's name)
  // belongs there.
  std::vector<FileFinding> still_early;
  for (FileFinding& ff : early_) {
    if (!in_folder(ff.item.dos_path, dos_dir)) {
      still_early.push_back(std::move(ff));
      continue;
    }
    // Counted only now, since file() merely stored it while no folder was current.
    ++folders_[current_].scanned;
    if (ff.result.kind != ScanResult::Kind::kClean) folders_[current_].findings.push_back(ff);
  }
  early_ = std::move(still_early);
}

ResultObjects::Folder& ResultObjects::loose() {
  // Made on first use, so a run without such files has no empty group. The reference returned
  // holds only until folders_ grows again.
  if (loose_ < 0) {
    folders_.push_back({});
    loose_ = static_cast<int>(folders_.size()) - 1;
  }
  return folders_[loose_];
}

void ResultObjects::file(const ScanItem& item, const ScanResult& result) {
  if (current_ < 0) {
    early_.push_back({item, result});
    return;
  }
  Folder& f = current_ >= 0 && in_folder(item.dos_path, folders_[current_].dos_dir)
                  ? folders_[current_]
                  : loose();
  ++f.scanned;
  if (result.kind != ScanResult::Kind::kClean) f.findings.push_back({item, result});
}

void ResultObjects::not_scanned(const ScanItem& item, const ScanResult& result) {
  // Unlike file(), this does not compare the item's path with the folder, and it leaves the
  // scanned count alone.
  Folder& f = current_ >= 0 ? folders_[current_] : loose();
  f.findings.push_back({item, result});
}

void ResultObjects::piece(const ScanItem& item, const ScanResult& result) {
  // Clean pieces leave no trace, not even in files_scanned, which counts files and not parts of an
  // archive.
  if (result.kind == ScanResult::Kind::kClean) return;
  Folder& f = current_ >= 0 ? folders_[current_] : loose();
  f.piece_findings.push_back({item, result});
}

std::vector<std::string> ResultObjects::objects(bool test_signatures_only,
                                                const std::vector<std::string>& caveats) {
  // What no folder took is among the files named one by one.
  for (FileFinding& ff : early_) {
    Folder& f = loose();
    ++f.scanned;
    if (ff.result.kind != ScanResult::Kind::kClean) f.findings.push_back(std::move(ff));
  }
  early_.clear();
  // json_array is given elements that are already JSON, so the plain texts are encoded first. The
  // array is the same for every object and is built once.
  std::vector<std::string> caveat_texts;
  for (const std::string& c : caveats) caveat_texts.push_back(platform::json_string(c));
  const std::string caveat_array = json_array(caveat_texts);
  std::vector<std::string> out;
  for (const Folder& f : folders_) {
    Lists lists;
    for (const FileFinding& ff : f.findings) {
      lists.add(JsonObject().dos("file", ff.item.dos_path).host("host", ff.item.host_path),
                ff.result);
    }
    // A record that cannot be read leaves the folder not fully examined, like a file that could
    // not be examined.
    for (const Finding& fault : f.record_faults) {
      lists.not_full.push_back(
          JsonObject().dos("file", fault.subject).text("reason", fault.result.detail).str());
    }
    auto common = [&](JsonObject& o, const Lists& l, bool folder_ok) {
      o.dos("folder_dos", f.dos_dir).host("folder", f.host_dir).number("files_scanned", f.scanned);
      o.raw("infected", json_array(l.infected))
          .raw("not_fully_scanned", json_array(l.not_full))
          .raw("damaged", json_array(l.damaged))
          .boolean("test_signatures_only", test_signatures_only)
          .raw("caveats", caveat_array);
      // The order of the tests sets the rank: an infection wins over an incomplete scan, and that
      // over the lack of a virus database. So one infected and one damaged file give "infected",
      // with both still listed.
      bool ok = folder_ok && l.not_full.empty() && l.damaged.empty();
      o.text("verdict", !l.infected.empty()    ? kInfected
                        : !ok                  ? kNotFullyExamined
                        : test_signatures_only ? kNoVirusDatabase
                                               : kClean);
    };
    if (f.runs.empty()) {
      for (const FileFinding& pf : f.piece_findings) {
        lists.add(JsonObject()
                      .dos("file", pf.item.dos_path)
                      .host("host", pf.item.host_path)
                      .text("part", pf.item.piece->part),
                  pf.result);
      }
      // A folder with nothing examined and nothing found gets no object. One whose only entry came
      // from not_scanned() still does, with files_scanned 0.
      if (f.scanned == 0 && f.findings.empty() && f.record_faults.empty() &&
          f.piece_findings.empty())
        continue;
      JsonObject o;
      o.text("type", "scan");
      common(o, lists, true);
      out.push_back(o.str());
      continue;
    }
    for (size_t r = 0; r < f.runs.size(); ++r) {
      const UnzipRun& run = f.runs[r];
      std::vector<std::string> problems, unlisted;
      for (const UnzipProblem& p : run.problems) {
        // Entries that leave nothing unexamined go to their own list, as anything in problems
        // keeps the run from being clean.
        if (!leaves_unexamined(p.kind)) {
          unlisted.push_back(JsonObject().text("entry", p.entry).text("file", p.file).str());
          continue;
        }
        JsonObject o;
        o.text("kind", problem_kind_name(p.kind))
            .text("about", problem_subject_name(p.about))
            .text("entry", p.entry);
        if (p.about == ProblemSubject::kBytes) o.number("first", p.first).number("last", p.last);
        problems.push_back(o.text("file", p.file).text("reason", p.reason).str());
      }
      // What was found in this archive's own bytes is this run's alone.
      Lists run_lists = lists;
      // piece->run is an index into this folder's runs, so it is compared with r: with two runs, a
      // finding with run 1 shows only in the second object, while the folder's file findings show
      // in both.
      for (const FileFinding& pf : f.piece_findings) {
        if (pf.item.piece->run != r) continue;
        run_lists.add(JsonObject()
                          .dos("file", run.archive_dos)
                          .host("host", run.archive_host)
                          .text("part", pf.item.piece->part),
                      pf.result);
      }
      JsonObject o;
      o.text("type", "archive")
          .dos("archive", leaf_of(run.archive_dos))
          .dos("archive_dos", run.archive_dos)
          .host("archive_host", run.archive_host)
          .boolean("unpacking_finished", run.finished)
          .number("files_unpacked", run.files_unpacked)
          .raw("not_unpacked", json_array(problems))
          .raw("unlisted", json_array(unlisted))
          .number("runs_in_folder", f.runs.size());
      common(o, run_lists, run.finished && problems.empty());
      out.push_back(o.str());
    }
  }
  return out;
}

// Carries the usual "verdict" key, so a script that reads only the verdict does not take a refused
// run for a clean one.
std::string ResultObjects::refused(const std::string& why) {
  return JsonObject()
      .text("type", "scan")
      .text("refused", why)
      .text("verdict", kNotFullyExamined)
      .str();
}

}  // namespace archex::tools
