#include "tools/scan/clamav_scanner.h"

#include <gtest/gtest.h>

namespace archex::tools {
namespace {

TEST(ClamavScanner, LimitAndEncryptionAlertsAreNeverFindingsOrClean) {
  struct Case {
    const char* signature;
    ScanResult::Kind kind;
    const char* detail_start;
  } cases[] = {
      {"Heuristics.Limits.Exceeded.MaxFileSize", ScanResult::Kind::kNotFullyScanned,
       "larger than the scan size limit"},
      {"Heuristics.Limits.Exceeded.MaxRecursion", ScanResult::Kind::kNotFullyScanned,
       "archives nested deeper"},
      {"Heuristics.Limits.Exceeded.MaxSomethingNew", ScanResult::Kind::kNotFullyScanned,
       "a scan limit was reached"},
      {"Heuristics.Encrypted.Zip", ScanResult::Kind::kNotFullyScanned, "encrypted content"},
      {"Archex.Test.EICAR", ScanResult::Kind::kInfected, "Archex.Test.EICAR"},
      {"Heuristics.Phishing.Email", ScanResult::Kind::kInfected, "Heuristics.Phishing.Email"},
  };
  for (const Case& c : cases) {
    ScanResult r = classify_detection(c.signature);
    EXPECT_EQ(r.kind, c.kind) << c.signature;
    EXPECT_EQ(r.detail.rfind(c.detail_start, 0), 0u) << r.detail;
  }
}

}  // namespace
}  // namespace archex::tools
