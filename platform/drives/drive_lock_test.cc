#include "platform/drives/drive_lock.h"
#include "platform/testing/host_testing.h"

#include <gtest/gtest.h>

#include <string>

namespace archex::platform {
namespace {

TEST(DriveLock, OneRunAtATimeOnADriveRoot) {
  archex::testing::TempDir tmp;
  const std::string& root = tmp.path();
  {
    DriveLock first(root);
    EXPECT_EQ(first.state(), DriveLock::State::kHeld);
    DriveLock second(root);  // another open of the folder: as another process would
    EXPECT_EQ(second.state(), DriveLock::State::kBusy);
  }
  DriveLock again(root);  // the first run has ended
  EXPECT_EQ(again.state(), DriveLock::State::kHeld);
  EXPECT_EQ(DriveLock(root + "/no-such-folder").state(), DriveLock::State::kUnavailable);
}

}  // namespace
}  // namespace archex::platform
