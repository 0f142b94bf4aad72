/*
 * Tests a string against one condition per class and gives that condition a display name. The
 * constructors translate the name once and store it, so a rule made before a change of language
 * keeps its old text. Most rules turn the UTF-8 value into a QString first, while the digit rule
 * looks at the bytes.
 */
#include "app/shell/widgets/validation_rule.h"

#include <QRegularExpression>
#include <QString>

#include "app/shell/common.h"

namespace tarnwick::app {

RegexValidationRule::RegexValidationRule(ShellContext& ctx, std::string name, std::string pattern)
    : name_(translate(ctx, name)), pattern_(std::move(pattern)) {}

bool RegexValidationRule::validate(const std::string& value) const {
  // Refused up front, since a pattern such as .* would match the empty string.
  if (value.empty()) return false;
  const QRegularExpression re(QString::fromStdString(pattern_));
  // An invalid pattern fails every value.
  return re.isValid() && re.match(QString::fromStdString(value)).hasMatch();
}

DigitValidationRule::DigitValidationRule(ShellContext& ctx) : name_(translate(ctx, "digit")) {}

bool DigitValidationRule::validate(const std::string& value) const {
  for (char c : value) {
    // Only ASCII digits count; the bytes of multi-byte UTF-8 characters lie outside this range.
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

MinCharactersValidationRule::MinCharactersValidationRule(ShellContext& ctx, int min)
    : name_(translate(ctx, "length>=" + std::to_string(min))), min_(min) {}

bool MinCharactersValidationRule::validate(const std::string& value) const {
  // size counts UTF-16 units: é is 1, a character outside the basic plane 2.
  return QString::fromStdString(value).size() >= min_;
}

LengthRangeValidationRule::LengthRangeValidationRule(ShellContext& ctx, int min, int max) : min_(min), max_(max) {
  QString n = QString::fromStdString(translate(ctx, "length %min% to %max%"));
  // The numbers go in after translation, so a translated text must keep both placeholders to show
  // them.
  n.replace("%min%", QString::number(min)).replace("%max%", QString::number(max));
  name_ = n.toStdString();
}

bool LengthRangeValidationRule::validate(const std::string& value) const {
  const auto n = QString::fromStdString(value).size();
  return n >= min_ && n <= max_;
}

// The case of one code point by the full case mapping of its one-character text, so that a
// letter outside the basic plane counts and one without case counts as neither.
UppercaseValidationRule::UppercaseValidationRule(ShellContext& ctx) : name_(translate(ctx, "uppercase")) {}

bool UppercaseValidationRule::validate(const std::string& value) const {
  for (char32_t c : QString::fromStdString(value).toUcs4()) {
    const QString one = QString::fromUcs4(&c, 1);
    // The letter A passes, as its lower case differs; the digit 1 equals both its forms and does
    // not.
    if (one.toUpper() == one && one.toLower() != one) return true;
  }
  return false;
}

LowercaseValidationRule::LowercaseValidationRule(ShellContext& ctx) : name_(translate(ctx, "lowercase")) {}

bool LowercaseValidationRule::validate(const std::string& value) const {
  for (char32_t c : QString::fromStdString(value).toUcs4()) {
    const QString one = QString::fromUcs4(&c, 1);
    // ß passes: its lower case is itself and its upper case is SS.
    if (one.toLower() == one && one.toUpper() != one) return true;
  }
  return false;
}

}  // namespace tarnwick::app
