// The password and ID rules of the set-password and change-ID dialogs, and the strength meter.
#include <gtest/gtest.h>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/widgets/password_strength_indicator.h"
#include "app/shell/widgets/validation_rule.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

TEST(PasswordRulesTest, LengthRangeCountsUtf16UnitsWithinItsBounds) {
  ShellTestEnv env;
  LengthRangeValidationRule rule(env.ctx, 6, 16);
  // The test supplies the template, so the name shows the bounds put in place of %min% and %max%.
  env.core.translations["length %min% to %max%"] = "length %min% to %max%";
  EXPECT_EQ(LengthRangeValidationRule(env.ctx, 6, 16).name(), "length 6 to 16");
  // Both bounds are included: 6 and 16 letters pass, 5 and 17 fail. The emoji is four bytes but
  // two units, so abcd with it counts 6 and passes, while abc with it counts 5 and fails; counting
  // bytes would give 7 and accept it.
  struct Case {
    std::string text;
    bool met;
  } cases[] = {{"abcde", false}, {"abcdef", true}, {std::string(16, 'a'), true}, {std::string(17, 'a'), false},
               // one code point outside the basic plane is two UTF-16 units
               {"abcd\xF0\x9F\x98\x80", true}, {"abc\xF0\x9F\x98\x80", false}};
  for (const auto& c : cases) EXPECT_EQ(rule.validate(c.text), c.met) << c.text;
}

TEST(PasswordRulesTest, CaseRulesFollowTheUnicodeCaseOfEachCodePoint) {
  ShellTestEnv env;
  UppercaseValidationRule upper(env.ctx);
  LowercaseValidationRule lower(env.ctx);
  EXPECT_EQ(upper.name(), "T(uppercase)");
  EXPECT_EQ(lower.name(), "T(lowercase)");
  // Other characters do not spoil a match: ABC123 meets the uppercase rule despite its digits. The
  // texts are UTF-8, so a rule must decode whole code points; looking at single bytes or
  // surrogates would miss the four-byte capital.
  struct Case {
    const char* text;
    bool upper, lower;
  } cases[] = {
      {"ABC123", true, false},
      {"123!?-", false, false},
      {"\xC3\x84", true, false},              // A with diaeresis
      {"\xC3\xB6", false, true},              // o with diaeresis
      {"\xE4\xB8\xAD\xE6\x96\x87", false, false},  // a script without case
      {"\xF0\x90\x90\x80", true, false},      // a capital letter outside the basic plane
      {"\xC3\x9F", false, true},              // sharp s: its upper-case form differs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upper.validate(c.text), c.upper) << c.text;
    EXPECT_EQ(lower.validate(c.text), c.lower) << c.text;
  }
}

TEST(PasswordStrengthTest, TheMeterIsGreyWhenEmptyAndColouredOnceTyped) {
  ShellTestEnv env;
  // The meter follows this shared value, so each set below updates it without a call on the meter.
  auto password = std::make_shared<Reactive<std::string>>();
  PasswordStrengthIndicator meter(env.ctx, password);
  // Read from the empty meter, so the checks need no exact colour value.
  const QColor grey = meter.bars()[0];
  EXPECT_EQ(meter.bars()[1], grey);
  EXPECT_EQ(meter.bars()[2], grey);
  EXPECT_EQ(meter.label(), "");
  password->set("a");
  EXPECT_NE(meter.bars()[0], grey);
  // One letter only has to get some label; which level it reaches is left open.
  EXPECT_TRUE(meter.label() == "T(Weak)" || meter.label() == "T(Medium)" || meter.label() == "T(Strong)");
  password->set("Kq7#vLp2!xWz9@Rt");
  EXPECT_EQ(meter.label(), "T(Strong)");
  // For a strong password the last bar has the first one's colour, so it is no longer grey.
  EXPECT_EQ(meter.bars()[2], meter.bars()[0]);
  password->set("");
  EXPECT_EQ(meter.label(), "");
}

TEST(PasswordStrengthTest, TheScoreRunsFromZeroToOneWithTheThresholds) {
  EXPECT_EQ(passwordStrengthScore(""), 0);
  EXPECT_LT(passwordStrengthScore("password"), PasswordStrengthIndicator::kWeakBelow);
  EXPECT_GE(passwordStrengthScore("Kq7#vLp2!xWz9@Rt"), PasswordStrengthIndicator::kMediumBelow);
  // More length must not carry the score past 1.
  EXPECT_LE(passwordStrengthScore("Kq7#vLp2!xWz9@Rt-and-then-some-more"), 1.0);
}

}  // namespace
}  // namespace tarnwick::app
