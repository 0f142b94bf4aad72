/*
 * Blocks mouse and keyboard input to a child widget while a shared flag is true, with an optional
 * dark mask on top. Entering the view starts a check through shouldBeBlocked, which is handed the
 * flag, and leaving it clears the flag. RemoteBlock listens to the flag, and follow applies each
 * value through preventMouseKeyBuilder, which can also be used alone.
 */
#include "app/shell/widgets/remote_block.h"

#include <QEnterEvent>
#include <QVBoxLayout>
#include <QVariant>

#include "app/shell/common.h"

namespace tarnwick::app {

namespace {
// Where a blocked widget keeps the focus policy it gets back when unblocked.
constexpr const char* kSavedFocusPolicy = "tarnwickBlockedFocusPolicy";
}  // namespace

QWidget* preventMouseKeyBuilder(bool blocked, QWidget* child) {
  if (!child) return child;
  // A widget transparent for the mouse takes its whole subtree out of pointer hits.
  child->setAttribute(Qt::WA_TransparentForMouseEvents, blocked);
  // Focus policy is not inherited, so it is changed widget by widget; findChildren leaves out the
  // child itself.
  auto widgets = child->findChildren<QWidget*>();
  widgets.prepend(child);
  for (auto* w : widgets) {
    const QVariant saved = w->property(kSavedFocusPolicy);
    if (blocked) {
      // A repeated block must not save again, or NoFocus would replace the real policy and
      // unblocking could not restore it.
      if (!saved.isValid()) {
        w->setProperty(kSavedFocusPolicy, static_cast<int>(w->focusPolicy()));
        w->setFocusPolicy(Qt::NoFocus);
      }
      if (w->hasFocus()) w->clearFocus();
    } else if (saved.isValid()) {
      w->setFocusPolicy(static_cast<Qt::FocusPolicy>(saved.toInt()));
      // An invalid QVariant removes the property, so the next block saves the policy afresh.
      w->setProperty(kSavedFocusPolicy, QVariant());
    }
  }
  return child;
}

RemoteBlock::RemoteBlock(ShellContext& ctx, std::shared_ptr<Reactive<bool>> block, QWidget* child, bool mask,
                         std::function<QCoro::Task<CoreResult<bool>>()> use, QWidget* parent)
    : QWidget(parent), ctx_(ctx), block_(std::move(block)), use_(std::move(use)), child_(child) {
  setObjectName("remote-block");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (child_) l->addWidget(child_);
  if (mask) {
    mask_ = new QWidget(this);
    mask_->setObjectName("remote-block-mask");
    mask_->setAttribute(Qt::WA_StyledBackground);
    mask_->setAttribute(Qt::WA_TransparentForMouseEvents);
    mask_->setStyleSheet("background: rgba(0,0,0,0.5);");  // 0x80000000
  }
  listener_ = block_->listen([this](const bool& blocked) { follow(blocked); });
  // Applies the current value, since the flag may already be true when the view is built.
  follow(block_->get());
}

// The listener captures this and the flag may outlive the view, so it has to be removed here.
RemoteBlock::~RemoteBlock() { block_->unlisten(listener_); }

void RemoteBlock::follow(bool blocked) {
  preventMouseKeyBuilder(blocked, child_);
  if (mask_) {
    // The mask is outside the layout, so its size is set by hand here and in resizeEvent.
    mask_->setGeometry(rect());
    mask_->setVisible(blocked);
    mask_->raise();
  }
}

void RemoteBlock::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // The run holds the flag and the window's context, not this view, so it may end
  // after the view has gone.
  shouldBeBlocked(ctx_, block_, use_);
}

void RemoteBlock::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  block_->set(false);
}

void RemoteBlock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (mask_) mask_->setGeometry(rect());
}

QWidget* buildRemoteBlock(ShellContext& ctx, std::shared_ptr<Reactive<bool>> block, QWidget* child, bool mask,
                          std::function<QCoro::Task<CoreResult<bool>>()> use) {
  return new RemoteBlock(ctx, std::move(block), child, mask, std::move(use));
}

}  // namespace tarnwick::app
