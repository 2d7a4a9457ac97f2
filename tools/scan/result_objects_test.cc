/*
 * Checks the verdicts and the grouping of ResultObjects by feeding it made-up runs and results and
 * searching the JSON text it returns. A table of cases covers the verdicts, each run once with a
 * virus database and once with test signatures alone. A second test follows files that lie outside
 * the folder or come before it. The helpers build the input and cut the verdict out of an object,
 * so no file is opened.
 */
#include "tools/scan/result_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace archex::tools {
namespace {

using Kind = ScanResult::Kind;

// The host path keeps only the last part of the name: "C:\Z\A.ZIP" becomes "/h/A.ZIP".
UnzipRun run(const std::string& archive, bool finished, std::vector<UnzipProblem> problems = {}) {
  UnzipRun r;
  r.archive_dos = archive;
  r.archive_host = "/h/" + archive.substr(archive.rfind('\\') + 1);
  r.finished = finished;
  r.files_unpacked = 1;
  r.problems = std::move(problems);
  return r;
}

// Drops the two characters of the drive, so dos_path must have at least two; the backslashes stay
// as they are.
ScanItem item(const std::string& dos_path) {
  return {dos_path, "/h" + dos_path.substr(2), ""};
}

// The 11 skipped characters are the searched key with its colon and opening quote; the value ends
// at the next quote. An object without a verdict gives "", which matches no expected value.
std::string verdict_of(const std::string& object) {
  size_t at = object.find("\"verdict\":\"");
  return at == std::string::npos ? "" : object.substr(at + 11, object.find('"', at + 11) - at - 11);
}

TEST(ResultObjects, VerdictsAreCleanOnlyWhenEverythingWasExamined) {
  // verdicts holds one entry per object expected: one per run, or a single one when runs is empty.
  // In files, {{}} is one default result, which counts as clean.
  struct Case {
    const char* label;
    std::vector<UnzipRun> runs;
    std::vector<Finding> record_faults;
    std::vector<ScanResult> files;  // results of the folder's files
    std::vector<std::string> verdicts;
  } cases[] = {
      {"clean", {run("C:\\Z\\A.ZIP", true)}, {}, {{}}, {"clean"}},
      {"infected file", {run("C:\\Z\\A.ZIP", true)}, {}, {{Kind::kInfected, "Sig"}}, {"infected"}},
      {"a problem of the record",
       {run("C:\\Z\\A.ZIP", true,
            {UnzipProblem::about_entry(ProblemKind::kNotUnpacked, "E.COM", "", "encrypted")})},
       {},
       {{}},
       {"not fully examined"}},
      {"an unlisted entry unpacked whole",
       {run("C:\\Z\\A.ZIP", true,
            {UnzipProblem::about_entry(ProblemKind::kUnlisted, "OLD.PY (at byte 9)", "OLD.PY",
                                       "unpacked whole")})},
       {},
       {{}},
       {"clean"}},
      {"unfinished", {run("C:\\Z\\A.ZIP", false)}, {}, {{}}, {"not fully examined"}},
      {"file not fully scanned",
       {run("C:\\Z\\A.ZIP", true)},
       {},
       {{Kind::kNotFullyScanned, "limit"}},
       {"not fully examined"}},
      {"damaged file",
       {run("C:\\Z\\A.ZIP", true)},
       {},
       {{Kind::kError, "x"}},
       {"not fully examined"}},
      {"infected beats the rest",
       {run("C:\\Z\\A.ZIP", false)},
       {},
       {{Kind::kError, "x"}, {Kind::kInfected, "Sig"}},
       {"infected"}},
      {"two runs share the folder's files",
       {run("C:\\Z\\A.ZIP", true), run("C:\\Z\\B.ZIP", true)},
       {},
       {{Kind::kInfected, "Sig"}},
       {"infected", "infected"}},
      {"a record that cannot be read",
       {},
       {{"C:\\Z\\A", {Kind::kNotFullyScanned, "denied"}}},
       {{}},
       {"not fully examined"}},
      {"no record", {}, {}, {{}}, {"clean"}},
  };
  for (const Case& c : cases) {
    ResultObjects results;
    results.folder("C:\\Z\\A", "/h/Z/A", c.runs, c.record_faults);
    // The names lie directly in the folder entered above, so each result lands in its group and
    // not among the loose files.
    for (size_t i = 0; i < c.files.size(); ++i)
      results.file(item("C:\\Z\\A\\F" + std::to_string(i)), c.files[i]);
    std::vector<std::string> verdicts, test_only_verdicts;
    for (const std::string& o : results.objects(false, {})) verdicts.push_back(verdict_of(o));
    EXPECT_EQ(verdicts, c.verdicts) << c.label;
    // With the test signatures alone, clean is "no virus database"; the rest stays.
    ResultObjects again;
    again.folder("C:\\Z\\A", "/h/Z/A", c.runs, c.record_faults);
    for (size_t i = 0; i < c.files.size(); ++i)
      again.file(item("C:\\Z\\A\\F" + std::to_string(i)), c.files[i]);
    for (const std::string& o : again.objects(true, {}))
      test_only_verdicts.push_back(verdict_of(o));
    // The expected list is derived from the first pass: only "clean" may change, so "infected" and
    // "not fully examined" must come out the same with test signatures alone.
    for (std::string& v : verdicts) {
      if (v == "clean") v = "no virus database";
    }
    EXPECT_EQ(test_only_verdicts, verdicts) << c.label;
  }
}

// Two files come before the folder and two after it, and each pair splits between the folder and
// the loose group, so both end with a count of 2.
TEST(ResultObjects, FilesOutsideTheFolderEnteredLastAreTheirOwnScan) {
  ResultObjects results;
  results.file(item("C:\\X\\LOOSE.COM"), {Kind::kInfected, "Sig"});  // named one by one
  results.file(item("C:\\Z\\A\\ARX.RPT"), {});  // the old report, before the walk
  results.folder("C:\\Z\\A", "/h/Z/A", {run("C:\\Z\\A.ZIP", true)}, {});
  results.file(item("C:\\Z\\A\\F"), {});
  // Its parent is not the current folder, so this creates the loose group, after the folder's own;
  // that is why the loose object is at index 1.
  results.file(item("C:\\Y\\OTHER.COM"), {});
  std::vector<std::string> objects = results.objects(true, {"caveat"});
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_NE(objects[1].find("\"type\":\"scan\""), std::string::npos) << objects[1];
  // LOOSE.COM, held until objects() ran, and OTHER.COM.
  EXPECT_NE(objects[1].find("\"files_scanned\":2"), std::string::npos) << objects[1];
  EXPECT_EQ(verdict_of(objects[1]), "infected");
  EXPECT_NE(objects[0].find("\"archive\":\"A.ZIP\""), std::string::npos) << objects[0];
  // ARX.RPT, taken over when its folder was entered, and F.
  EXPECT_NE(objects[0].find("\"files_scanned\":2"), std::string::npos) << objects[0];
  // The match spans two neighbouring fields, so it also depends on the order in which they are
  // written.
  EXPECT_NE(objects[0].find("\"test_signatures_only\":true,\"caveats\":[\"caveat\"]"),
            std::string::npos)
      << objects[0];
  // Clean of the test signatures alone is no virus scan.
  EXPECT_EQ(verdict_of(objects[0]), "no virus database");
}

}  // namespace
}  // namespace archex::tools
