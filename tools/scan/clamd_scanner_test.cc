#include "tools/scan/clamd_scanner.h"

#include <gtest/gtest.h>

namespace archex::tools {
namespace {

TEST(ClamdAddress, SettingFormsAndWhatIsRefused) {
  struct Case {
    const char* setting;
    const char* text;  // as the report names it; nullptr: refused
  } cases[] = {
      {"/run/clamav/clamd.ctl", "unix:/run/clamav/clamd.ctl"},
      {"unix:/tmp/c.sock", "unix:/tmp/c.sock"},
      {"tcp:scanhost:3310", "tcp:scanhost:3310"},
      {"scanhost:3310", "tcp:scanhost:3310"},
      {"10.0.0.5:3310", "tcp:10.0.0.5:3310"},
      {"tcp:[::1]:3310", "tcp:[::1]:3310"},
      {"[fe80::1]:1", "tcp:[fe80::1]:1"},
      {"unix:relative.sock", nullptr},
      {"scanhost", nullptr},
      {"tcp:scanhost", nullptr},
      {"scanhost:0", nullptr},
      {"scanhost:65536", nullptr},
      {"scanhost:33x", nullptr},
      {":3310", nullptr},
      {"::1:3310", nullptr},  // a bare IPv6 address is ambiguous without brackets
      {"[::1]3310", nullptr},
  };
  for (const Case& c : cases) {
    std::string why;
    std::optional<ClamdAddress> a = parse_clamd_address(c.setting, &why);
    if (c.text == nullptr) {
      EXPECT_FALSE(a) << c.setting;
      EXPECT_FALSE(why.empty()) << c.setting;
    } else {
      ASSERT_TRUE(a) << c.setting << ": " << why;
      EXPECT_EQ(a->text(), c.text);
    }
  }
  std::string why;
  EXPECT_FALSE(parse_clamd_address("/" + std::string(200, 'x'), &why));
}

TEST(ClamdReply, OnlyOkIsCleanAndLimitsAreNeverFindings) {
  struct Case {
    const char* reply;
    ScanResult::Kind kind;
    const char* detail_start;
  } cases[] = {
      {"stream: OK", ScanResult::Kind::kClean, ""},
      {"stream: Eicar-Signature FOUND", ScanResult::Kind::kInfected, "Eicar-Signature"},
      {"stream: Heuristics.Limits.Exceeded.MaxFileSize FOUND", ScanResult::Kind::kNotFullyScanned,
       "larger than the scan size limit"},
      {"stream: Heuristics.Encrypted.Zip FOUND", ScanResult::Kind::kNotFullyScanned,
       "encrypted content"},
      {"INSTREAM size limit exceeded. ERROR", ScanResult::Kind::kNotFullyScanned,
       "larger than the daemon accepts"},
      {"stream: Can't create temporary file ERROR", ScanResult::Kind::kNotFullyScanned,
       "the daemon could not examine it: Can't create temporary file"},
      {"stream: OK but more", ScanResult::Kind::kNotFullyScanned, "unexpected reply"},
      {"PONG", ScanResult::Kind::kNotFullyScanned, "unexpected reply"},
      {"", ScanResult::Kind::kNotFullyScanned, "unexpected reply"},
  };
  for (const Case& c : cases) {
    ScanResult r = classify_stream_reply(c.reply);
    EXPECT_EQ(r.kind, c.kind) << c.reply;
    EXPECT_EQ(r.detail.rfind(c.detail_start, 0), 0u) << c.reply << " -> " << r.detail;
  }
}

}  // namespace
}  // namespace archex::tools
