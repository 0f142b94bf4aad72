#pragma once
// Buttons that count seconds on the window's timers.
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "app/shell/ui_timers.h"

class QPushButton;

namespace tarnwick::app {

class ShellContext;

// The message box's button: "Label (Ns)", counting down once a second from when it is
// first shown; on the first tick that finds 0 it stops and, when auto-pressing, runs its
// action. A press runs the action at any time.
class CountDownButton : public QWidget {
 public:
  CountDownButton(ShellContext& ctx, std::string label, std::function<void()> onPressed, int seconds,
                  bool autoPress, QWidget* parent = nullptr);
  int remainingSeconds() const { return remaining_; }
  QPushButton* button() const { return button_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void tick();
  void relabel();
  ShellContext& ctx_;
  std::string label_;
  std::function<void()> onPressed_;
  int remaining_;
  bool autoPress_;
  QPushButton* button_ = nullptr;
  std::unique_ptr<UiTimer> timer_;
};

// The settings page's "Test" button: a press runs the action, then the button is
// disabled and shows "N s" counting down, enabled again at the first tick after 0.
class TestCountDownButton : public QWidget {
 public:
  TestCountDownButton(ShellContext& ctx, std::string label, std::function<void()> onPressed, int seconds = 5,
                      QWidget* parent = nullptr);
  bool counting() const { return counting_; }
  QPushButton* button() const { return button_; }

 private:
  void press();
  void tick();
  void relabel();
  ShellContext& ctx_;
  std::string label_;
  std::function<void()> onPressed_;
  int seconds_;
  int remaining_ = 0;
  bool counting_ = false;
  QPushButton* button_ = nullptr;
  std::unique_ptr<UiTimer> timer_;
};

}  // namespace tarnwick::app
