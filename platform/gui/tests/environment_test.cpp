/*
 * Checks that putEnvironment sets a variable, removes it when the value after the equals sign is
 * empty, and refuses text with no name or no equals sign.
 */
#include <optional>

#include <gtest/gtest.h>

#include "platform/gui/environment.h"

namespace tarnwick::platform::gui {
namespace {

TEST(EnvironmentTest, AnEmptyAssignmentRemovesTheVariable) {
  ASSERT_TRUE(putEnvironment("TARNWICK_GUI_TEST=1"));
  EXPECT_EQ(environmentVariable("TARNWICK_GUI_TEST"), "1");
  ASSERT_TRUE(putEnvironment("TARNWICK_GUI_TEST="));
  EXPECT_EQ(environmentVariable("TARNWICK_GUI_TEST"), std::nullopt);
  EXPECT_FALSE(putEnvironment("=value"));
  EXPECT_FALSE(putEnvironment("no-equals"));
}

}  // namespace
}  // namespace tarnwick::platform::gui
