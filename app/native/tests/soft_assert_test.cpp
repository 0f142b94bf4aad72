// A broken invariant is logged with its condition and place, and the code takes its way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/native/soft_assert.h"

namespace tarnwick::app {
namespace {

int halfOf(const int* value) {
  TARNWICK_ASSERT(value != nullptr, return -1);
  return *value / 2;
}

TEST(SoftAssertTest, ABrokenInvariantIsLoggedAndTakesTheSafeWayOut) {
  const int four = 4;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(halfOf(&four), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(halfOf(nullptr), -1);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("soft assertion failed: value != nullptr at "), std::string::npos) << logged;
  EXPECT_NE(logged.find("soft_assert_test.cpp:13"), std::string::npos) << logged;

  // In a loop the action may be continue: the other items go on.
  std::vector<int> kept;
  ::testing::internal::CaptureStderr();
  for (int i : {1, 0, 3}) {
    TARNWICK_ASSERT(i != 0, continue);
    kept.push_back(i);
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("i != 0"), std::string::npos);
  EXPECT_EQ(kept, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace tarnwick::app
