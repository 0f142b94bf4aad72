#pragma once
// Buttons whose icon turns by whole turns: the peer lists' refresh button and the
// home page's password refresh.
#include <functional>
#include <memory>

#include <QWidget>

#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"

namespace tarnwick::app {

class ShellContext;

// Turns a child icon by whole turns, each over 200 ms of the window's timers.
class TurningIcon : public QWidget {
 public:
  TurningIcon(ShellContext& ctx, QWidget* child, QWidget* parent = nullptr);
  // Adds one full turn to the rotation target.
  void addTurn();
  int turns() const { return target_; }
  double angle() const { return angle_; }
  bool turning() const { return static_cast<bool>(frames_); }
  std::function<void()> onTurnEnded;
  static constexpr int kTurnMs = 200;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void frame();
  ShellContext& ctx_;
  QWidget* child_;
  int target_ = 0;
  double angle_ = 0;  // in turns
  std::unique_ptr<UiTimer> frames_;
};

// A button whose icon turns once per tap, and keeps turning while `spinning` is true.
class RefreshWidget : public QWidget {
 public:
  RefreshWidget(ShellContext& ctx, std::function<void()> onPressed, QWidget* child,
                std::shared_ptr<Reactive<bool>> spinning, QWidget* parent = nullptr);
  ~RefreshWidget() override;
  int turns() const { return icon_->turns(); }
  TurningIcon* icon() const { return icon_; }
  bool hovered() const { return hovered_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ShellContext& ctx_;
  std::function<void()> onPressed_;
  std::shared_ptr<Reactive<bool>> spinning_;
  TurningIcon* icon_;
  int listener_ = 0;
  bool hovered_ = false;
};

// A button that adds one full turn per tap and reports hovering.
class AnimatedRotationWidget : public QWidget {
 public:
  AnimatedRotationWidget(ShellContext& ctx, std::function<void()> onPressed, std::function<void(bool)> onHover,
                         QWidget* child, QWidget* parent = nullptr);
  int turns() const { return icon_->turns(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  std::function<void()> onPressed_;
  std::function<void(bool)> onHover_;
  TurningIcon* icon_;
};

}  // namespace tarnwick::app
