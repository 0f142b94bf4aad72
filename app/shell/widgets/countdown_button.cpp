/*
 * Runs two buttons that count down on one-second periodic timers from the shell context, each tick
 * lowering a counter and rewriting the caption. CountDownButton arms its timer when shown and can
 * run its action by itself at the end; TestCountDownButton arms it on a press and refuses further
 * presses until the count is over. The timer callbacks capture the widget, which holds the timer
 * in a member.
 */
#include "app/shell/widgets/countdown_button.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/dialog_button.h"

namespace tarnwick::app {

CountDownButton::CountDownButton(ShellContext& ctx, std::string label, std::function<void()> onPressed,
                                 int seconds, bool autoPress, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      label_(std::move(label)),
      onPressed_(std::move(onPressed)),
      remaining_(seconds),
      autoPress_(autoPress) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  auto action = onPressed_;
  DialogButtonOptions outlined;
  outlined.isOutline = true;
  button_ = dialogButton(ctx, label_, action ? std::function<void()>([action] { action(); }) : nullptr, outlined);
  l->addWidget(button_);
  setFocusProxy(button_);
  relabel();
}

void CountDownButton::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A dialog can be hidden and shown again; the check lets the count carry on instead of starting
  // over.
  if (!timer_) timer_ = ctx_.timers().periodic(std::chrono::seconds(1), [this] { tick(); });
}

void CountDownButton::tick() {
  // Zero stays visible for a full tick: with 3 seconds the ticks show 2, 1, 0 and the fourth one
  // acts.
  if (remaining_ > 0) {
    --remaining_;
    relabel();
    return;
  }
  timer_->cancel();
  if (autoPress_ && onPressed_) {
    // The copy keeps the callable alive if the action destroys this button and onPressed_ with it,
    // so no member may be touched after the call.
    auto action = onPressed_;
    action();  // may close the dialog that holds this button
  }
}

void CountDownButton::relabel() {
  button_->setText(QString::fromStdString(translate(ctx_, label_) + " (" + std::to_string(remaining_) + "s)"));
}

TestCountDownButton::TestCountDownButton(ShellContext& ctx, std::string label, std::function<void()> onPressed,
                                         int seconds, QWidget* parent)
    : QWidget(parent), ctx_(ctx), label_(std::move(label)), onPressed_(std::move(onPressed)), seconds_(seconds) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  button_ = new QPushButton;
  button_->setObjectName(QString::fromStdString("button-" + label_));
  l->addWidget(button_);
  QObject::connect(button_, &QPushButton::clicked, [this] { press(); });
  relabel();
}

void TestCountDownButton::press() {
  if (counting_) return;
  if (onPressed_) onPressed_();
  counting_ = true;
  remaining_ = seconds_;
  relabel();
  // Replaces the cancelled timer of the previous round.
  timer_ = ctx_.timers().periodic(std::chrono::seconds(1), [this] { tick(); });
}

void TestCountDownButton::tick() {
  if (remaining_ > 0) {
    --remaining_;
    relabel();
    return;
  }
  timer_->cancel();
  counting_ = false;
  relabel();
}

void TestCountDownButton::relabel() {
  button_->setEnabled(!counting_);
  button_->setText(counting_ ? QString::number(remaining_) + " s" : QString::fromStdString(translate(ctx_, label_)));
}

}  // namespace tarnwick::app
