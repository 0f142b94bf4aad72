#pragma once
// Small views many pages share: the refresh button, the turning icon button, the
// radio row, the view of an asynchronous result, the help icon, the error banner,
// the powered-by footer and the preset-password warning.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/common/reactive.h"
#include "app/common/ui_timers.h"

class QLabel;
class QRadioButton;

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

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onPressed_;
  std::shared_ptr<Reactive<bool>> spinning_;
  TurningIcon* icon_;
  int listener_ = 0;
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

// A radio row: the title, its radio at the trailing end, compact.
QWidget* getRadio(const QString& title, const std::string& value, const std::string& groupValue,
                  std::function<void(const std::string&)> onChanged, bool dense = false);

// A view of an asynchronous result: empty until a non-null result arrives, then what
// `builder` makes of it.
template <class T>
class FutureView : public QWidget {
 public:
  FutureView(QCoro::Task<std::optional<T>> result, std::function<QWidget*(const T&)> builder)
      : builder_(std::move(builder)) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    runner_.emplace(run(std::move(result), QPointer<FutureView>(this)));
  }

 private:
  static QCoro::Task<void> run(QCoro::Task<std::optional<T>> result, QPointer<FutureView> self) {
    auto value = co_await std::move(result);
    if (self && value) self->layout()->addWidget(self->builder_(*value));
  }
  std::function<QWidget*(const T&)> builder_;
  std::optional<QCoro::Task<void>> runner_;
};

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
  std::uint32_t color_;
  std::unique_ptr<UiTimer> hover_, hide_;
};

// The error banner of the account lists: hidden while loading or without an error.
class ErrorBanner : public QWidget {
 public:
  ErrorBanner(ShellContext& ctx, std::function<void()> onClose, std::shared_ptr<Reactive<std::string>> error,
              std::shared_ptr<Reactive<bool>> loading, QWidget* parent = nullptr);
  ~ErrorBanner() override;

 private:
  void refresh();
  ShellContext& ctx_;
  std::shared_ptr<Reactive<std::string>> error_;
  std::shared_ptr<Reactive<bool>> loading_;
  int errorListener_ = 0, loadingListener_ = 0;
  QLabel* text_ = nullptr;
};
QWidget* buildErrorBanner(ShellContext& ctx, std::function<void()> onClose,
                          std::shared_ptr<Reactive<std::string>> error, std::shared_ptr<Reactive<bool>> loading);

// What the network-error panel reads of the account model.
struct AccountErrorState {
  bool failureFromServerReply = false;  // the last failure was an error in the server's reply
  std::string errorText;
  std::function<void()> refreshCurrentUser;
};
// The account lists' panel: the network tip (not for a server-reported error), Retry,
// and the error text.
QWidget* netWorkErrorWidget(ShellContext& ctx, const AccountErrorState& state);

// The home page's footer; null when the build hides it. A tap opens `homepage`.
QWidget* loadPowered(ShellContext& ctx, const std::string& homepage);

// The preset-password warning as a view of the core's answer: a progress bar while
// waiting, "Error: " and the error on failure, the warning box when the answer is true.
QWidget* buildPresetPasswordWarning(ShellContext& ctx);

// The yellow warning shown while a preset password is in force; null unless the
// built-in option "remove-preset-password-warning" is exactly "N".
QWidget* buildPresetPasswordWarningBox(ShellContext& ctx);

}  // namespace tarnwick::app
