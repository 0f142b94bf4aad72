/*
 * Holds the device-name rule against the shared tables of spellings; EXPECT rather than ASSERT
 * lets one run report every name that goes wrong.
 */
#include "base/strings/device_names.h"

#include <gtest/gtest.h>

#include "base/strings/tests/device_name_spellings.h"

namespace tarnwick::base {
namespace {

TEST(DeviceNames, EverySpellingOfADeviceIsOneAndOrdinaryNamesAreNot) {
  for (const auto name : testing::kDeviceNameSpellings) EXPECT_TRUE(isWindowsDeviceName(name)) << name;
  for (const auto name : testing::kOrdinaryNameSpellings) EXPECT_FALSE(isWindowsDeviceName(name)) << name;
}

}  // namespace
}  // namespace tarnwick::base
