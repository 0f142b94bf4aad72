#pragma once
// The strength meter under a new password: three bars and a label (Weak, Medium, Strong).
#include <array>
#include <memory>
#include <string>

#include <QColor>
#include <QWidget>

#include "app/shell/reactive.h"

class QLabel;

namespace tarnwick::app {

class ShellContext;

// The estimated strength of a password from 0 (weakest) to 1 (strongest).
double passwordStrengthScore(const std::string& password);

class PasswordStrengthIndicator : public QWidget {
 public:
  static constexpr double kWeakBelow = 0.33;
  static constexpr double kMediumBelow = 0.67;

  PasswordStrengthIndicator(ShellContext& ctx, std::shared_ptr<Reactive<std::string>> password,
                            QWidget* parent = nullptr);
  ~PasswordStrengthIndicator() override;

  // What it shows now: the bars' colours and the (translated) label.
  const std::array<QColor, 3>& bars() const { return bars_; }
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow(const std::string& password);

  ShellContext& ctx_;
  std::shared_ptr<Reactive<std::string>> password_;
  int listener_ = 0;
  std::array<QColor, 3> bars_;
  QLabel* label_ = nullptr;
};

}  // namespace tarnwick::app
