/*
 * Keeps a margin of edgeSize pixels around the child and handles presses and moves there. edgeAt
 * names the edge or corner under a point; a left press passes that name to the own window's
 * startResizing call, and a move picks the cursor from the same name.
 */
#include "app/desktop/widgets/drag_to_resize_area.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/ui_instance.h"

namespace tarnwick::app {

DragToResizeArea::DragToResizeArea(UiInstance& instance, QWidget* child, int edgeSize, QWidget* parent)
    : QWidget(parent), instance_(instance), edgeSize_(edgeSize) {
  setObjectName("dragToResizeArea");
  // Without tracking, moves would arrive only while a button is held and hovering would not change
  // the cursor.
  setMouseTracking(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(edgeSize, edgeSize, edgeSize, edgeSize);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

std::string DragToResizeArea::edgeAt(const QPoint& p) const {
  // With an edge of 5 and a width of 100, x from 0 to 4 is left and from 95 on is right.
  const bool left = p.x() < edgeSize_, right = p.x() >= width() - edgeSize_;
  const bool top = p.y() < edgeSize_, bottom = p.y() >= height() - edgeSize_;
  // Corners are tested first: a corner point also lies on two sides and would otherwise be named
  // after one of them.
  if (top && left) return "topLeft";
  if (top && right) return "topRight";
  if (bottom && left) return "bottomLeft";
  if (bottom && right) return "bottomRight";
  if (left) return "left";
  if (right) return "right";
  if (top) return "top";
  if (bottom) return "bottom";
  return {};
}

void DragToResizeArea::mousePressEvent(QMouseEvent* event) {
  const std::string edge = edgeAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || edge.empty()) return QWidget::mousePressEvent(event);
  instance_.callOwnWindow("startResizing", {{engine::EncodableValue("edge"), engine::EncodableValue(edge)}});
  event->accept();
}

void DragToResizeArea::mouseMoveEvent(QMouseEvent* event) {
  const std::string edge = edgeAt(event->position().toPoint());
  if (edge == "left" || edge == "right") setCursor(Qt::SizeHorCursor);
  else if (edge == "top" || edge == "bottom") setCursor(Qt::SizeVerCursor);
  else if (edge == "topLeft" || edge == "bottomRight") setCursor(Qt::SizeFDiagCursor);
  else if (!edge.empty()) setCursor(Qt::SizeBDiagCursor);
  else unsetCursor();
  QWidget::mouseMoveEvent(event);
}

void DragToResizeArea::leaveEvent(QEvent* event) {
  unsetCursor();
  QWidget::leaveEvent(event);
}

}  // namespace tarnwick::app
