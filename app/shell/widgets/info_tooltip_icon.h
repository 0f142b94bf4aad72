#pragma once
// The help icon beside a settings option.
#include <cstdint>
#include <memory>
#include <string>

#include <QWidget>

#include "app/shell/ui_timers.h"

namespace tarnwick::app {

class ShellContext;

// A help-outline icon whose tip (translated) shows on hover and on a tap.
class InfoTooltipIcon : public QWidget {
 public:
  InfoTooltipIcon(ShellContext& ctx, const std::string& tipKey, QWidget* parent = nullptr);
  QString tip() const { return tip_; }
  bool tipShown() const { return shown_; }
  static constexpr int kHoverDelayMs = 250;
  static constexpr int kShowMs = 6000;

 protected:
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void showTip();
  ShellContext& ctx_;
  QString tip_;
  bool shown_ = false;
  std::unique_ptr<UiTimer> hover_, hide_;
};

}  // namespace tarnwick::app
