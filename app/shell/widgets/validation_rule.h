#pragma once
// Rules that a password or identifier must pass; dialogs show each as a chip.
#include <memory>
#include <string>

namespace tarnwick::app {

class ShellContext;

class ValidationRule {
 public:
  virtual ~ValidationRule() = default;
  virtual std::string name() const = 0;
  virtual bool validate(const std::string& value) const = 0;
};

// Passes when the value is not empty and the pattern matches somewhere in it.
class RegexValidationRule : public ValidationRule {
 public:
  RegexValidationRule(ShellContext& ctx, std::string name, std::string pattern);
  std::string name() const override { return name_; }
  bool validate(const std::string& value) const override;

 private:
  std::string name_;
  std::string pattern_;
};

class DigitValidationRule : public ValidationRule {
 public:
  explicit DigitValidationRule(ShellContext& ctx);
  std::string name() const override { return name_; }
  bool validate(const std::string& value) const override;

 private:
  std::string name_;
};

class MinCharactersValidationRule : public ValidationRule {
 public:
  MinCharactersValidationRule(ShellContext& ctx, int min);
  std::string name() const override { return name_; }
  // Counts characters, not bytes.
  bool validate(const std::string& value) const override;

 private:
  std::string name_;
  int min_;
};

// Passes when the value has from `min` to `max` characters; named "length %min% to %max%".
class LengthRangeValidationRule : public ValidationRule {
 public:
  LengthRangeValidationRule(ShellContext& ctx, int min, int max);
  std::string name() const override { return name_; }
  bool validate(const std::string& value) const override;

 private:
  std::string name_;
  int min_, max_;
};

// Passes when some character is an upper-case (lower-case) letter.
class UppercaseValidationRule : public ValidationRule {
 public:
  explicit UppercaseValidationRule(ShellContext& ctx);
  std::string name() const override { return name_; }
  bool validate(const std::string& value) const override;

 private:
  std::string name_;
};

class LowercaseValidationRule : public ValidationRule {
 public:
  explicit LowercaseValidationRule(ShellContext& ctx);
  std::string name() const override { return name_; }
  bool validate(const std::string& value) const override;

 private:
  std::string name_;
};

}  // namespace tarnwick::app
