/*
 * Checks which outside times are accepted and what the accepted ones turn into. One test runs a
 * table of millisecond values through the conversion and compares value or error; the other calls
 * the seconds form directly to reach nanosecond fractions that the millisecond form cannot
 * produce.
 */
#include "base/clock/outside_time.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tarnwick::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(OutsideTimeTest, AcceptsOnlyWhatTheSystemClockAndItsSpansCanHold) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // 7,258,118,400,000 ms is the first refused value at the upper end, so the table holds it and
  // its predecessor as the two sides of the border.
  constexpr std::int64_t kEndMs = kOutsideTimeEndSeconds * 1000;
  const struct {
    std::int64_t ms;
    bool accepted;
    OutsideTimeCode code;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), false, OutsideTimeCode::beforeRange},
      {-1, false, OutsideTimeCode::beforeRange},
      {0, true, {}},
      {1765000000123, true, {}},
      {kEndMs - 1, true, {}},
      {kEndMs, false, OutsideTimeCode::afterRange},
      {9223372036855, false, OutsideTimeCode::afterRange},  // past 2262, where nanoseconds wrap
      {std::int64_t{1} << 53, false, OutsideTimeCode::afterRange},
      {kMax, false, OutsideTimeCode::afterRange},
  };
  for (const auto& c : cases) {
    auto t = outsideTimeFromMillis(c.ms);
    // Stops the test on a mismatch, since the branches below read either the value or the error,
    // and only one of them exists.
    ASSERT_EQ(t.has_value(), c.accepted) << c.ms;
    if (c.accepted) {
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(t->time_since_epoch()).count(), c.ms);
      EXPECT_LT(*t, outsideTimeEnd());
    } else {
      EXPECT_EQ(t.error().code, c.code) << c.ms;
      EXPECT_EQ(t.error().message, "time value out of range");
    }
  }
}

TEST(OutsideTimeTest, SecondsKeepTheirNanosecondsAndRefuseAFractionOutOfItsSecond) {
  auto t = outsideTimeFromSeconds(1765000000, 999'999'999);
  ASSERT_TRUE(t);
  // Relies on a system clock that ticks in nanoseconds; a coarser tick would lose the last digits.
  EXPECT_EQ(t->time_since_epoch().count() % 1'000'000'000, 999'999'999);
  EXPECT_EQ(outsideTimeFromSeconds(1765000000, 1'000'000'000).error().code, OutsideTimeCode::afterRange);
  EXPECT_EQ(outsideTimeFromSeconds(1765000000, -1).error().code, OutsideTimeCode::beforeRange);
  EXPECT_EQ(outsideTimeFromSeconds(kOutsideTimeEndSeconds).error().code, OutsideTimeCode::afterRange);
  EXPECT_EQ(outsideTimeFromSeconds(std::numeric_limits<std::int64_t>::max()).error().code, OutsideTimeCode::afterRange);
}

}  // namespace
}  // namespace tarnwick::base
