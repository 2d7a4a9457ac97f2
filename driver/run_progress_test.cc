#include "driver/run_progress.h"

#include <gtest/gtest.h>

namespace archex {
namespace {

TEST(ProgressTitle, NamesTheArchiveAtWorkAndHowFarTheRunIs) {
  EXPECT_EQ(progress_title(Deliverable::kArchex, 181, 1000, "C:\\ZIPS\\FOO.ZIP"),
            "ARCHEX 181/1000 C:\\ZIPS\\FOO.ZIP");
  EXPECT_EQ(progress_title(Deliverable::kArchexBatch, 2, 0, "C:\\\x8eRGER.ZIP"),
            "ARCHEX-BATCH 2 C:\\\x8eRGER.ZIP");  // no total known
  EXPECT_EQ(batch_scan_title("C:\\ZIPS", 1), "ARCHEX-BATCH SCAN C:\\ZIPS (1 archive)");
}

TEST(ListingTotal, TheCountLinesNumber) {
  struct Case {
    const char* listing;
    int total;
  } cases[] = {
      {"\r\n Volume ...\r\nFOO      ZIP  12 1-1-80 0:00a\r\n        12 file(s)     1234 bytes\r\n",
       12},
      {"        1 file(s)\r\n", 1},
      {"File not found\r\n", 0},
      {"x file(s)\r\n", 0},
      {"1234567890 file(s)\r\n", 0},  // more than a listing holds: not a count
  };
  for (const Case& c : cases) EXPECT_EQ(listing_total(c.listing), c.total) << c.listing;
}

TEST(Summary, CountsAndNamesWhatWasNotClean) {
  RunSummary run;
  run.program = Deliverable::kArchex;
  run.target_dir = "C:\\ZIPS";
  run.archive_results = {
      {"A.ZIP", "C:\\ZIPS\\A", "/z/A", "clean"},
      {"B.ZIP", "C:\\ZIPS\\B", "/z/B", "infected"},
      {"C.ZIP", "C:\\ZIPS\\C", "/z/C", "not fully examined"},
      {"D.ZIP", "", "", "not examined"},
      {"\x8e.ZIP", "C:\\ZIPS\\\x8e", "/z/\u00c4", "no virus database"},
  };
  EXPECT_EQ(summary_lines(run),
            (std::vector<std::string>{
                "C:\\ZIPS: 5 archives, 1 infected, 2 not fully examined, 1 examined with the test "
                "signatures only",
                "infected: C:\\ZIPS\\B.ZIP (report /z/B/ARX.RPT)",
                "not fully examined: C:\\ZIPS\\C.ZIP (report /z/C/ARX.RPT)",
                "not fully examined: C:\\ZIPS\\D.ZIP (SCAN gave no result for it)",
            }));

  // archex-batch: the one report in the target directory.
  run.program = Deliverable::kArchexBatch;
  run.archive_results = {{"B.ZIP", "C:\\ZIPS\\B", "/z/B", "infected"}};
  EXPECT_EQ(summary_lines(run), (std::vector<std::string>{
                                    "C:\\ZIPS: 1 archive, 1 infected, 0 not fully examined",
                                    "infected: C:\\ZIPS\\B.ZIP (report /z/ARX.RPT)",
                                }));

  // Long lists are cut; a run that took no archive has nothing to say.
  run.archive_results.clear();
  for (int i = 0; i < 25; ++i)
    run.archive_results.push_back({"N" + std::to_string(i) + ".ZIP", "", "", "not examined"});
  std::vector<std::string> lines = summary_lines(run);
  ASSERT_EQ(lines.size(), 1 + kListed + 1);
  EXPECT_EQ(lines.back(), "... and 5 more not fully examined");
  run.archive_results.clear();
  EXPECT_TRUE(summary_lines(run).empty());
}

}  // namespace
}  // namespace archex
