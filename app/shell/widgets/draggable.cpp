/*
 * Keeps a floating panel at a shared position inside its parent window. Drags, window resizes and
 * keyboard changes alter the position object, and place() then turns it into widget geometry.
 * checkKeyboard and checkScreenSize change the position alone and rely on relayout to place the
 * widget afterwards.
 */
#include "app/shell/widgets/draggable.h"

#include <QEvent>
#include <cmath>

namespace tarnwick::app {

void DraggableKeyPosition::tryAdjust(double width, double height, double scale, QSizeF window) {
  const double w = width * scale, h = height * scale;
  QPointF p = pos;
  if (p.x() + w > window.width()) p.setX(window.width() - w);
  // The clamp to 0 comes last and wins for a box wider than the window: width 500 in a window of
  // 400 gives -100, then 0.
  if (p.x() < 0) p.setX(0);
  if (p.y() + h > window.height()) p.setY(window.height() - h);
  if (p.y() < 0) p.setY(0);
  // A position that already fits does not reach update, which a subclass may use for saving.
  if (p != pos) update(p);
}

Draggable::Draggable(DraggableParams params, QWidget* window) : QWidget(window), params_(std::move(params)) {
  setObjectName("draggable");
  // The other methods dereference the position without a test, so it must exist from here on.
  if (!params_.position) params_.position = std::make_shared<DraggableKeyPosition>();
  content_ = params_.builder ? params_.builder([this](QPointF delta) {
    if (auto* w = parentWidget()) onPanUpdate(QSizeF(w->size()), delta);
  })
                             : nullptr;
  if (content_) content_->setParent(this);
  if (window) window->installEventFilter(this);
  relayout();
}

void Draggable::onPanUpdate(QSizeF window, QPointF delta) {
  double x = params_.position->pos.x() + delta.x();
  if (x + params_.width > window.width()) {
    x = window.width() - params_.width;
  } else if (x < 0) {
    x = 0;
  }
  double y = params_.position->pos.y() + delta.y();
  if (y + params_.height > window.height()) {
    y = window.height() - params_.height;
  } else if (y < 0) {
    y = 0;
  }
  params_.position->update({x, y});
  place();
  if (params_.setChatWindowPosition) params_.setChatWindowPosition({x, y});
}

void Draggable::checkKeyboard(QSizeF window, double inset) {
  const bool visible = inset != 0;
  auto& p = *params_.position;
  // The first call with an inset only saves y; the lift needs keyboardVisible_ from an earlier
  // call. In a window of 800 with height 300 and y 450, a second call with inset 400 moves y to
  // 100, and inset 0 brings back 450.
  if (!keyboardVisible_ && visible) savedY_ = p.pos.y();
  if (lastInset_ > 0 && inset == 0) {
    p.update({p.pos.x(), savedY_});
  } else if (keyboardVisible_ && visible && inset + params_.height + p.pos.y() > window.height()) {
    p.update({p.pos.x(), window.height() - (inset + params_.height)});
  }
  keyboardVisible_ = visible;
  lastInset_ = inset;
}

void Draggable::checkScreenSize(QSizeF window) {
  params_.position->tryAdjust(params_.width, params_.height, 1, window);
}

void Draggable::relayout(double bottomInset) {
  if (auto* w = parentWidget()) {
    const QSizeF size(w->size());
    if (params_.checkKeyboard) checkKeyboard(size, bottomInset);
    if (params_.checkScreen) checkScreenSize(size);
  }
  place();
}

void Draggable::place() {
  setGeometry(static_cast<int>(std::lround(params_.position->pos.x())),
              static_cast<int>(std::lround(params_.position->pos.y())), static_cast<int>(params_.width),
              static_cast<int>(params_.height));
  if (content_) content_->setGeometry(rect());
}

bool Draggable::eventFilter(QObject* watched, QEvent* event) {
  // Passes the last inset on, since the default of 0 would read as the keyboard closing.
  if (watched == parentWidget() && event->type() == QEvent::Resize) relayout(lastInset_);
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnwick::app
