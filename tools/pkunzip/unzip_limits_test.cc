#include "tools/pkunzip/unzip_limits.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace archex::tools {
namespace {

TEST(UnzipLimits, SettingsOverrideDefaultsAndABadOneIsNamed) {
  std::string bad;
  unsetenv("ARCHEX_UNZIP_MAX_TOTAL");
  unsetenv("ARCHEX_UNZIP_MAX_ENTRY");
  unsetenv("ARCHEX_UNZIP_MAX_FILES");
  unsetenv("ARCHEX_UNZIP_MAX_RATIO");
  UnzipLimits d = limits_from_environment(&bad);
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(d.max_total, 1ull << 30);
  EXPECT_EQ(d.max_entry, 512ull << 20);
  EXPECT_EQ(d.max_files, 65536u);
  EXPECT_EQ(d.max_ratio, 200u);

  setenv("ARCHEX_UNZIP_MAX_FILES", "3", 1);
  setenv("ARCHEX_UNZIP_MAX_RATIO", "10", 1);
  UnzipLimits s = limits_from_environment(&bad);
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(s.max_files, 3u);
  EXPECT_EQ(s.max_ratio, 10u);

  setenv("ARCHEX_UNZIP_MAX_TOTAL", "lots", 1);
  limits_from_environment(&bad);
  EXPECT_EQ(bad, "ARCHEX_UNZIP_MAX_TOTAL");
  unsetenv("ARCHEX_UNZIP_MAX_TOTAL");
  unsetenv("ARCHEX_UNZIP_MAX_FILES");
  unsetenv("ARCHEX_UNZIP_MAX_RATIO");
}

}  // namespace
}  // namespace archex::tools
