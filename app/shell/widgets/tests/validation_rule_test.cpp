/*
 * Checks the rules' translated names and their verdicts on passing and failing values.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/draggable.h"
#include "app/shell/widgets/fixed_width_button.h"
#include "app/shell/widgets/list_search_action_listener.h"
#include "app/shell/widgets/popup_menu.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/validation_rule.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

TEST(ShellValidationRules, NamesAreTranslatedAndRulesTestTheValue) {
  ShellTestEnv env;
  RegexValidationRule upper(env.ctx, "uppercase", "[A-Z]");
  DigitValidationRule digit(env.ctx);
  MinCharactersValidationRule min(env.ctx, 8);
  // The env's translation wraps a key as T(key), which shows that the name went through translate.
  EXPECT_EQ(upper.name(), "T(uppercase)");
  EXPECT_EQ(digit.name(), "T(digit)");
  EXPECT_EQ(min.name(), "T(length>=8)");
  EXPECT_FALSE(upper.validate(""));
  EXPECT_TRUE(upper.validate("abC"));
  EXPECT_TRUE(digit.validate("x9"));
  EXPECT_FALSE(digit.validate("xx"));
  // Seven é and a 1 make 8 characters in 15 bytes; the next value has 7 characters and misses the
  // minimum by one.
  EXPECT_TRUE(min.validate("ééééééé1"));  // characters, not bytes
  EXPECT_FALSE(min.validate("1234567"));
}

}  // namespace
}  // namespace tarnwick::app
