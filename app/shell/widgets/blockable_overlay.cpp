/*
 * Stacks a session view: the remote picture, a blocking layer over it, and the other children on
 * top. The shared state's flag drives the layer through a listener; after applyFfi, a press on the
 * blocked layer clears the flag, which hides the layer again.
 */
#include "app/shell/widgets/blockable_overlay.h"

#include <QMouseEvent>

#include "app/shell/ffi.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

// Transparent; while blocked it takes every press that no higher entry takes.
class BlockingLayer : public QWidget {
 public:
  explicit BlockingLayer(BlockableOverlayState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName("blockingLayer");
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void setBlocked(bool blocked) {
    setAttribute(Qt::WA_TransparentForMouseEvents, !blocked);
    setVisible(blocked);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Accepting keeps the press from travelling on to the parent widget.
    event->accept();
    if (state_.onMiddleBlockedClick) state_.onMiddleBlockedClick();
  }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

 private:
  BlockableOverlayState& state_;
};

void applyFfi(BlockableOverlayState& state, ShellSession& ffi) {
  ffi.dialogManager().setOverlayState(state.overlay());
  ffi.attachChatOverlay(state);
  state.onMiddleBlockedClick = [s = &state] { s->setMiddleBlocked(false); };
}

BlockableOverlay::BlockableOverlay(QWidget* underlying, std::shared_ptr<BlockableOverlayState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), underlying_(underlying) {
  setObjectName("blockableOverlay");
  state_->overlay_ = this;
  if (underlying_) underlying_->setParent(this);
  blocker_ = new BlockingLayer(*state_, this);
  // The listener below hears of later changes, so the current flag is applied by hand first.
  blocker_->setBlocked(state_->middleBlocked());
  listener_ = state_->addMiddleBlockedListener([this](bool blocked) {
    blocker_->setBlocked(blocked);
    if (blocked) blocker_->raise();
    // Entries inserted above the layers stay above it.
    for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child != underlying_ && child != blocker_) child->raise();
    }
  });
}

// The listener captures `this`, and the shared state may outlive the widget.
BlockableOverlay::~BlockableOverlay() { state_->removeMiddleBlockedListener(listener_); }

QWidget* BlockableOverlay::blockingLayer() const { return blocker_; }

void BlockableOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (underlying_) underlying_->setGeometry(rect());
  blocker_->setGeometry(rect());
}

}  // namespace tarnwick::app
