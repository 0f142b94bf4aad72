/*
 * Reports a held left-button drag as a series of horizontal steps: the press stores the global x,
 * each move passes on the difference from the last x, and the release ends it.
 */
#include "app/frame/draggable_divider.h"

#include <QMouseEvent>
#include <QPainter>

namespace tarnwick::app {

namespace {
const QColor kBarColor(0xD0, 0xD0, 0xD0);
}

DraggableDivider::DraggableDivider(Qt::Orientation, double thickness, QColor, std::function<void(double)> onDrag,
                                   int inset, QWidget* parent)
    : QWidget(parent), onDrag_(std::move(onDrag)), inset_(inset) {
  setCursor(Qt::SizeHorCursor);
  // The thickness is cut to whole pixels: 4.8 with inset 1 gives 4 + 2 = 6.
  setFixedWidth(static_cast<int>(thickness) + 2 * inset_);
}

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(inset_, inset_, 1, std::max(0, height() - 2 * inset_)), kBarColor);
}

void DraggableDivider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The widget keeps the mouse while the button is held, so moves off the bar still count.
  dragging_ = true;
  // Global x, because the divider itself may move while its columns are resized, which would
  // distort local coordinates.
  lastX_ = event->globalPosition().x();
  event->accept();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  const double x = event->globalPosition().x();
  const double dx = x - lastX_;
  lastX_ = x;
  if (dx != 0 && onDrag_) onDrag_(dx);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

}  // namespace tarnwick::app
